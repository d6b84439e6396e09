// The automation settings: work hours and Wi-Fi triggers.
import { useAppStore } from "../storeContext";

export function AutomationTab() {
  const intelligence = useAppStore((s) => s.intelligence);
  if (intelligence === null) return <p className="text-sm text-slate-500">Loading…</p>;
  return <div className="flex flex-col gap-4" />;
}
