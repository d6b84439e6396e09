// What this install shares, and what it never collects.
import { useCardData } from "../hooks/useCardData";
import type { PrivacySummary } from "../types";
import { CardHeader } from "./cardParts";
import { Card } from "./ui";

export const NEVER_COLLECTED = [
  "Files, folders, or their contents",
  "Browsing history or the sites you visit",
  "Your location",
  "The list of apps you have installed",
  "Keystrokes or anything you type",
  "Screen contents or screenshots",
  "Messages, email, or personal accounts",
];

export function PrivacyCard() {
  const { data } = useCardData<PrivacySummary | null>((a) => a.getPrivacySummary(), null);
  if (!data) return null;
  const on = data.assurance_enabled;
  return (
    <Card>
      <CardHeader title="What Tandrel can & can't see" />
      {on ? (
        <div className="mt-2 rounded-lg bg-slate-100 p-3 text-sm text-slate-800">
          <p className="font-medium break-words">{`This is a managed device${data.org_name ? ` (${data.org_name})` : ""}.`}</p>
          <p className="mt-1 text-slate-600">
            It shares the device-health signals below with your organisation, under an <b>opaque enrolment ID</b> — your organisation, not Tandrel, holds
            the link between that ID and you. It's evidence of a managed process, never enforcement.
          </p>
        </div>
      ) : (
        <div className="mt-2 rounded-lg bg-green-50 p-3 text-sm text-green-900">
          <p className="font-medium">Nothing leaves this device.</p>
          <p className="mt-1">You're running Tandrel unmanaged. It works entirely on your machine and reports nothing to anyone — no account, no server, no telemetry.</p>
        </div>
      )}
      <div className="mt-3 grid grid-cols-2 gap-4 text-sm">
        <div>
          <h4 className="text-xs font-semibold text-slate-500">{on ? "Shared with your organisation" : "Collected"}</h4>
          <ul className="mt-1 flex flex-col gap-1 text-slate-800">
            {on ? (
              <>
                {data.shared_signals.map((label, i) => (
                  <Item key={i} mark="•">
                    {label} <span className="text-slate-400">(on / off)</span>
                  </Item>
                ))}
                {data.attestations > 0 && <Item mark="•">{`Your acknowledgement of ${data.attestations} polic${data.attestations === 1 ? "y" : "ies"}`}</Item>}
                {data.comms > 0 && <Item mark="•">{`Whether you've read ${data.comms} notice${data.comms === 1 ? "" : "s"} from your org`}</Item>}
              </>
            ) : (
              <Item mark="•">Nothing. All your settings stay on this device.</Item>
            )}
          </ul>
        </div>
        <div>
          <h4 className="text-xs font-semibold text-slate-500">Never — on any install</h4>
          <ul className="mt-1 flex flex-col gap-1 text-slate-800">
            {NEVER_COLLECTED.map((t) => (
              <Item key={t} mark="✕" rose>
                {t}
              </Item>
            ))}
          </ul>
        </div>
      </div>
      <p className="mt-3 text-xs text-slate-500">
        Tandrel is a productivity tool, not a security or monitoring product. These signals are self-reported by your device and can be changed by anyone
        with admin rights — they evidence a managed process, they don't prove anything.
      </p>
    </Card>
  );
}

function Item({ mark, rose = false, children }: { mark: string; rose?: boolean; children: React.ReactNode }) {
  return (
    <li className="flex gap-1.5 break-words">
      <span className={rose ? "text-rose-500" : "text-slate-400"} aria-hidden>
        {mark}
      </span>
      <span className="min-w-0">{children}</span>
    </li>
  );
}
