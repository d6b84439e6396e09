// Labels, hints and text fields shared by the profile editor's sections.
import type { InputHTMLAttributes, ReactNode } from "react";

export const inputClass =
  "w-full min-w-0 rounded-md border border-slate-300 bg-white px-2 py-1 text-sm text-slate-900 placeholder:text-slate-400 focus:border-slate-500 focus:outline-none disabled:bg-slate-100";

export function SectionLabel({ children }: { children: ReactNode }) {
  return <h4 className="text-sm font-medium text-slate-900">{children}</h4>;
}

export function Hint({ children }: { children: ReactNode }) {
  return <p className="text-xs text-slate-500">{children}</p>;
}

export function TextInput({ className = "", ...props }: InputHTMLAttributes<HTMLInputElement>) {
  return <input type="text" className={`${inputClass} ${className}`} {...props} />;
}

export function Section({ children }: { children: ReactNode }) {
  return <div className="flex flex-col gap-1.5 border-t border-slate-100 pt-3">{children}</div>;
}
