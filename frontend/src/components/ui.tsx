// Small building blocks shared by every tab.
import type { ButtonHTMLAttributes, ReactNode } from "react";

export function Card({ children, className = "" }: { children: ReactNode; className?: string }) {
  return <section className={`rounded-xl border border-slate-200 bg-white p-4 shadow-sm ${className}`}>{children}</section>;
}

export function Caption({ children }: { children: ReactNode }) {
  return <h2 className="text-xs font-semibold text-slate-500">{children}</h2>;
}

type Kind = "primary" | "ghost" | "danger";

const kinds: Record<Kind, string> = {
  primary: "bg-slate-900 text-white border-slate-900",
  ghost: "bg-white text-slate-800 border-slate-300 hover:bg-slate-50",
  danger: "bg-white text-rose-700 border-rose-300 hover:bg-rose-50",
};

export function Button({
  kind = "ghost",
  className = "",
  ...props
}: ButtonHTMLAttributes<HTMLButtonElement> & { kind?: Kind }) {
  return (
    <button
      type="button"
      data-kind={kind}
      className={`rounded-lg border px-3 py-1.5 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${kinds[kind]} ${className}`}
      {...props}
    />
  );
}

export function Dot({ color, label }: { color: string; label?: string }) {
  return (
    <span
      className="inline-block h-2.5 w-2.5 shrink-0 rounded-full"
      style={{ backgroundColor: color }}
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    />
  );
}

export function ErrorBox({ text }: { text: string }) {
  return (
    <div role="alert" className="rounded-lg border border-rose-200 bg-rose-50 px-3 py-2 text-sm break-words whitespace-pre-wrap text-rose-800">
      {text}
    </div>
  );
}
