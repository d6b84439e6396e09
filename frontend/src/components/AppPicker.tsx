// Chooses a list of apps: a chip per preset (pressed when selected), the
// other selected values as removable tags, and a field for anything else.
import { useState } from "react";
import { dedupe } from "../lib/profileEdits";
import { Hint, SectionLabel, TextInput } from "./formParts";

export interface AppChip {
  label: string;
  value: string;
}

export function AppPicker({
  label,
  hint,
  presets,
  selected,
  placeholder,
  onChange,
}: {
  label: string;
  hint: string;
  presets: AppChip[];
  selected: string[];
  placeholder: string;
  onChange: (values: string[]) => void;
}) {
  const [text, setText] = useState("");
  const save = (values: string[]) => onChange(dedupe(values));
  const presetValues = new Set(presets.map((p) => p.value));
  const others = selected.filter((v) => !presetValues.has(v));

  const addTyped = () => {
    const value = text.trim();
    setText("");
    if (value !== "") save([...selected, value]);
  };

  return (
    <div className="flex flex-col gap-1.5">
      <SectionLabel>{label}</SectionLabel>
      <Hint>{hint}</Hint>
      <div className="flex flex-wrap gap-1.5">
        {presets.map((p) => {
          const pressed = selected.includes(p.value);
          return (
            <button
              key={p.value}
              type="button"
              aria-pressed={pressed}
              onClick={() => save(pressed ? selected.filter((v) => v !== p.value) : [...selected, p.value])}
              className={`rounded-full border px-2.5 py-0.5 text-xs ${
                pressed ? "border-slate-900 bg-slate-900 text-white" : "border-slate-300 bg-white text-slate-700 hover:bg-slate-50"
              }`}
            >
              {p.label}
            </button>
          );
        })}
      </div>
      {others.length > 0 && (
        <div className="flex flex-wrap gap-1.5">
          {others.map((v) => (
            <span key={v} className="inline-flex max-w-full items-center gap-1 rounded bg-slate-100 px-2 py-0.5 text-xs text-slate-800">
              <span className="break-all">{v}</span>
              <button
                type="button"
                aria-label={`Remove ${v}`}
                className="text-slate-500 hover:text-slate-900"
                onClick={() => save(selected.filter((s) => s !== v))}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <TextInput
        aria-label={`${label}: add`}
        placeholder={placeholder}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            addTyped();
          }
        }}
        onBlur={addTyped}
      />
    </div>
  );
}
