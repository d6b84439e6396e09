// Distraction categories to block while in Work mode.
import { useState } from "react";
import { useCardData } from "../hooks/useCardData";
import { MODE_COLORS } from "../lib/modes";
import type { DistractionChoice } from "../types";
import { CardHeader } from "./cardParts";
import { Card } from "./ui";

/** `onSaved` runs after the choice was stored: the backend has then rewritten
 * the Work profile's block list, which the Work editor must not overwrite
 * with its older copy. */
export function FocusCard({ onSaved }: { onSaved?: () => void }) {
  const { data, setData, reload, api } = useCardData<DistractionChoice[]>((a) => a.getDistractions(), []);
  const [saving, setSaving] = useState(false);
  const [access, setAccess] = useState<boolean | null>(null);
  if (!data) return null;

  const flip = async (id: string) => {
    const list = data.map((d) => (d.id === id ? { ...d, blocked: !d.blocked } : d));
    const turnedOn = list.find((d) => d.id === id)?.blocked === true;
    setData(list);
    setSaving(true);
    try {
      await api.setDistractions(list.filter((d) => d.blocked).map((d) => d.id));
      onSaved?.();
      if (turnedOn) setAccess(await api.ensureBlockerAccess());
    } catch {
      await reload();
    } finally {
      setSaving(false);
    }
  };

  return (
    <Card>
      <CardHeader title="Help me focus">{saving && <span className="text-xs text-slate-500">Saving…</span>}</CardHeader>
      <p className="mt-1 text-sm text-slate-600">What should we help you ignore while you're in Work mode? We'll gently get these out of your way.</p>
      {data.length > 0 && (
        <div className="mt-3 grid grid-cols-2 gap-2 sm:grid-cols-4">
          {data.map((d) => (
            <button
              key={d.id}
              type="button"
              aria-pressed={d.blocked}
              onClick={() => void flip(d.id)}
              className={`rounded-lg border p-2 text-left ${d.blocked ? "" : "border-slate-200 bg-white hover:bg-slate-50"}`}
              style={d.blocked ? { borderColor: `${MODE_COLORS.work}4d`, backgroundColor: `${MODE_COLORS.work}1a` } : undefined}
            >
              <span className="block text-sm font-medium break-words text-slate-900">{d.label}</span>
              <span className="block text-xs" style={{ color: d.blocked ? MODE_COLORS.work : "#64748b" }}>
                {d.blocked ? "Blocked in Work" : "Allowed"}
              </span>
            </button>
          ))}
        </div>
      )}
      {access === false && (
        <p className="mt-3 rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-800">
          Your picks are saved, but we couldn't get permission to block sites on this device — so they won't take effect. (An admin install grants this
          automatically.)
        </p>
      )}
      <p className="mt-3 text-xs text-slate-500">A gentle nudge, not a lock — it just adds friction. Applies next time you switch to Work.</p>
    </Card>
  );
}
