// Notices and reminders sent by the organisation. Their texts come from
// outside and are shown only as text.
import { useState } from "react";
import { localDate, useCardData } from "../hooks/useCardData";
import { MODE_COLORS } from "../lib/modes";
import type { CommsView } from "../types";
import { Badge, CardHeader, workButton, workStyle } from "./cardParts";
import { Card, Dot } from "./ui";

export function NoticesCard() {
  const { data, reload, api } = useCardData<CommsView[]>((a) => a.getComms(), []);
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  if (!data || data.length === 0) return null;
  const fresh = data.filter((c) => c.action_needed).length;

  const toggle = async (c: CommsView) => {
    if (open.has(c.id)) {
      setOpen((s) => without(s, c.id));
      return;
    }
    if (!c.read) {
      try {
        await api.markCommRead(c.id);
      } catch {
        // Opening still works; the mark is retried the next time.
      }
      await reload();
    }
    setOpen((s) => new Set(s).add(c.id));
  };

  const acknowledge = async (id: string) => {
    try {
      await api.acknowledgeComm(id);
    } catch {
      // Nothing changes on screen; the button stays.
    }
    await reload();
  };

  return (
    <Card>
      <CardHeader title="From your organisation">{fresh > 0 && <Badge tone="work">{`${fresh} new`}</Badge>}</CardHeader>
      <p className="mt-1 text-sm text-slate-600">Notices and reminders from your IT team. Opening one records that you saw it — nothing else.</p>
      <ul className="mt-3 flex flex-col divide-y divide-slate-100">
        {data.map((c) => {
          const isOpen = open.has(c.id);
          return (
            <li key={c.id} className="py-2">
              <button type="button" aria-expanded={isOpen} className="flex w-full items-center gap-2 text-left" onClick={() => void toggle(c)}>
                {!c.read && <Dot color={MODE_COLORS.work} label="unread" />}
                <span className={`min-w-0 flex-1 break-words text-sm text-slate-900 ${c.read ? "" : "font-semibold"}`}>{c.title}</span>
                <span className="shrink-0 text-xs text-slate-500">{isOpen ? "Hide" : "Read"}</span>
              </button>
              {isOpen && (
                <div className="mt-2 flex flex-col gap-2 pl-4">
                  <p className="text-sm break-words whitespace-pre-line text-slate-700">{c.body}</p>
                  {c.requires_ack && !c.acknowledged ? (
                    <button type="button" className={`${workButton} self-start`} style={workStyle} onClick={() => void acknowledge(c.id)}>
                      I acknowledge
                    </button>
                  ) : c.acknowledged ? (
                    <span className="text-xs text-green-700">✓ Acknowledged</span>
                  ) : (
                    <span className="text-xs text-slate-500">{c.read_at ? `Read ${localDate(c.read_at)}` : "Read"}</span>
                  )}
                </div>
              )}
            </li>
          );
        })}
      </ul>
    </Card>
  );
}

function without(set: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(set);
  next.delete(id);
  return next;
}
