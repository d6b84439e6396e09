// Offers a switch that the automation suggested, or puts it off.
import { minutesUntilMidnight } from "../lib/minutesUntilMidnight";
import { MODE_LABELS } from "../lib/modes";
import { useAppStore } from "../storeContext";
import { Button } from "./ui";

export function SuggestionBanner() {
  const suggestion = useAppStore((s) => s.suggestion);
  const applySuggestion = useAppStore((s) => s.applySuggestion);
  const snooze = useAppStore((s) => s.snooze);
  if (!suggestion) return null;

  return (
    <div
      role="region"
      aria-label="Suggestion"
      className="flex flex-wrap items-center justify-between gap-3 rounded-xl border border-[#2563eb]/30 bg-[#2563eb]/10 px-4 py-3"
    >
      <div className="min-w-0">
        <p className="text-sm font-medium text-slate-900">Switch to {MODE_LABELS[suggestion.to]} mode?</p>
        <p className="text-xs break-words whitespace-pre-wrap text-slate-600">{suggestion.reason}</p>
      </div>
      <div className="flex items-center gap-1.5">
        <Button kind="primary" onClick={() => void applySuggestion()}>
          Switch
        </Button>
        <Button onClick={() => void snooze(60)}>1h</Button>
        <Button onClick={() => void snooze(minutesUntilMidnight())}>Not today</Button>
        <Button aria-label="Dismiss" onClick={() => void snooze(60)}>
          ✕
        </Button>
      </div>
    </div>
  );
}
