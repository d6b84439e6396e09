// A setting that is on or off: label and hint on the left, a checkbox on the
// right. The whole row is the checkbox's label, so a click anywhere toggles
// it once.
import { useId } from "react";

export function ToggleRow({
  label,
  hint,
  checked,
  onChange,
}: {
  label: string;
  hint?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  const hintId = useId();
  return (
    <label className="flex cursor-pointer items-start justify-between gap-4">
      <span className="flex flex-col gap-0.5">
        <span className="text-sm font-medium text-slate-900">{label}</span>
        {hint !== undefined && (
          <span id={hintId} className="text-xs text-slate-500">
            {hint}
          </span>
        )}
      </span>
      <input
        type="checkbox"
        className="mt-1 h-4 w-4 shrink-0 accent-slate-900"
        checked={checked}
        aria-describedby={hint !== undefined ? hintId : undefined}
        onChange={(e) => onChange(e.target.checked)}
      />
    </label>
  );
}
