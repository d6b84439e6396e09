// Statements the organisation asks the user to confirm from time to time.
import { useState } from "react";
import { localDate, useCardData } from "../hooks/useCardData";
import type { AttestationView } from "../types";
import { Badge, CardHeader, workButton, workStyle } from "./cardParts";
import { Card } from "./ui";

export function AttestationsCard() {
  const { data, reload, api } = useCardData<AttestationView[]>((a) => a.getAttestations(), []);
  const [saving, setSaving] = useState<ReadonlySet<string>>(new Set());
  if (!data || data.length === 0) return null;
  const due = data.filter((a) => a.due).length;

  const confirm = async (id: string) => {
    setSaving((s) => new Set(s).add(id));
    try {
      await api.acknowledgeAttestation(id);
      await reload();
    } catch {
      // Not reported; the row stays as it was.
    } finally {
      setSaving((s) => {
        const next = new Set(s);
        next.delete(id);
        return next;
      });
    }
  };

  return (
    <Card>
      <CardHeader title="Attestations">{due > 0 && <Badge tone="amber">{`${due} to confirm`}</Badge>}</CardHeader>
      <p className="mt-1 text-sm text-slate-600">
        Your organisation asks you to confirm these from time to time. Your confirmation and its date are recorded — nothing else.
      </p>
      <ul className="mt-3 flex flex-col divide-y divide-slate-100">
        {data.map((a) => (
          <li key={a.id} className="flex items-start justify-between gap-3 py-2">
            <div className="min-w-0">
              <p className="text-sm break-words whitespace-pre-line text-slate-900">{a.text}</p>
              {a.acknowledged && !a.due && (
                <p className="text-xs text-slate-500">{a.acknowledged_at ? `Confirmed ${localDate(a.acknowledged_at)}` : "Confirmed"}</p>
              )}
              {a.acknowledged && a.due && <p className="text-xs text-amber-700">Due again — please re-confirm</p>}
            </div>
            {a.due ? (
              <button type="button" className={`${workButton} shrink-0`} style={workStyle} disabled={saving.has(a.id)} onClick={() => void confirm(a.id)}>
                {saving.has(a.id) ? "Saving…" : "I confirm"}
              </button>
            ) : (
              <span className="shrink-0 text-xs text-green-700">✓ Confirmed</span>
            )}
          </li>
        ))}
      </ul>
    </Card>
  );
}
