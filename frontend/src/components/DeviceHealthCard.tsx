// The device's posture readings. They stay on the device from here.
import { useState } from "react";
import { useCardData } from "../hooks/useCardData";
import type { PostureSignal } from "../types";
import { Badge, CardHeader, type Tone } from "./cardParts";
import { Button, Card } from "./ui";

const BADGES: Record<PostureSignal["status"], [string, Tone]> = {
  ok: ["Good", "green"],
  warn: ["Check", "amber"],
  fail: ["Off", "rose"],
  not_assessed: ["N/A", "grey"],
};

export function DeviceHealthCard() {
  const [checking, setChecking] = useState(true);
  const { data, reload } = useCardData<PostureSignal[]>(async (a) => {
    setChecking(true);
    try {
      return await a.getPosture();
    } finally {
      setChecking(false);
    }
  }, []);
  if (!data) return null;
  const assessed = data.some((s) => s.status !== "not_assessed");
  return (
    <Card>
      <CardHeader title="Device health">
        <Button disabled={checking} onClick={() => void reload()}>
          {checking ? "Checking…" : "Re-check"}
        </Button>
      </CardHeader>
      <p className="mt-1 text-sm text-slate-600">A quick look at your device's basic protections. This stays on your device — nothing here is shared.</p>
      {assessed ? (
        <ul className="mt-3 flex flex-col divide-y divide-slate-100">
          {data.map((s) => {
            const [text, tone] = BADGES[s.status] ?? BADGES.not_assessed;
            return (
              <li key={s.name} className="flex items-center justify-between gap-3 py-2">
                <span className="min-w-0">
                  <span className="block text-sm text-slate-900">{s.label}</span>
                  {s.detail && <span className="block text-xs break-words text-slate-500">{s.detail}</span>}
                </span>
                <Badge tone={tone}>{text}</Badge>
              </li>
            );
          })}
        </ul>
      ) : (
        <p className="mt-3 text-sm text-slate-500">No health checks are available on this device.</p>
      )}
      <p className="mt-3 text-xs text-slate-500">
        These are honest, on-device readings — not a security guarantee. Tandrel shows your posture and nudges; it never enforces or locks anything.
      </p>
    </Card>
  );
}
