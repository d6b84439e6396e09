// Header row and badge used by the organisation and device cards.
import type { ReactNode } from "react";
import { MODE_COLORS } from "../lib/modes";

export function CardHeader({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-2">
      <h3 className="font-semibold text-slate-900">{title}</h3>
      {children}
    </div>
  );
}

const tones = {
  work: "",
  green: "bg-green-100 text-green-800",
  amber: "bg-amber-100 text-amber-800",
  rose: "bg-rose-100 text-rose-800",
  grey: "bg-slate-100 text-slate-600",
} as const;

export type Tone = keyof typeof tones;

export function Badge({ tone, children }: { tone: Tone; children: ReactNode }) {
  const style = tone === "work" ? { backgroundColor: `${MODE_COLORS.work}1a`, color: MODE_COLORS.work } : undefined;
  return (
    <span className={`shrink-0 rounded-full px-2 py-0.5 text-xs font-medium ${tones[tone]}`} style={style}>
      {children}
    </span>
  );
}

export const workButton = "rounded-lg px-3 py-1 text-sm font-medium text-white disabled:opacity-50";
export const workStyle = { backgroundColor: MODE_COLORS.work };
