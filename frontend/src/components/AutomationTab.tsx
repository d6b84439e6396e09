// The automation settings: the master switch, automatic switching, and the
// work-hours and Wi-Fi triggers. Every change saves the whole document.
import { useState } from "react";
import { ssidsFromText, ssidsToText, toggleWeekday, WEEKDAYS, withNetwork, withSchedule } from "../lib/intelligence";
import { useAppStore } from "../storeContext";
import type { IntelligenceConfig } from "../types";
import { ToggleRow } from "./ToggleRow";
import { Card } from "./ui";

export function AutomationTab() {
  const intelligence = useAppStore((s) => s.intelligence);
  const saveIntelligence = useAppStore((s) => s.saveIntelligence);
  if (intelligence === null) return <p className="text-sm text-slate-500">Loading…</p>;

  const save = (config: IntelligenceConfig) => void saveIntelligence(config);
  const { schedule, network } = intelligence;

  return (
    <div className="flex flex-col gap-4">
      <Card>
        <ToggleRow
          label="Enable intelligent switching"
          hint="Suggest (or automatically make) mode switches based on triggers below."
          checked={intelligence.enabled}
          onChange={(enabled) => save({ ...intelligence, enabled })}
        />
        {intelligence.enabled && (
          <div className="mt-3 border-t border-slate-200 pt-3">
            <ToggleRow
              label="Switch automatically"
              hint={
                intelligence.auto_switch
                  ? "Switches happen without asking."
                  : "You'll be asked before each switch (recommended)."
              }
              checked={intelligence.auto_switch}
              onChange={(auto_switch) => save({ ...intelligence, auto_switch })}
            />
          </div>
        )}
      </Card>

      {intelligence.enabled && (
        <>
          <Card>
            <ToggleRow
              label="Work hours"
              hint="Suggest Work during these hours on work days, Personal otherwise."
              checked={schedule.enabled}
              onChange={(enabled) => save(withSchedule(intelligence, { enabled }))}
            />
            {schedule.enabled && (
              <div className="mt-3 flex flex-col gap-3">
                <div className="flex flex-wrap gap-1.5" role="group" aria-label="Work days">
                  {WEEKDAYS.map(({ label, day }) => {
                    const on = schedule.work_days.includes(day);
                    return (
                      <button
                        key={day}
                        type="button"
                        aria-pressed={on}
                        className={`rounded-md border px-2.5 py-1 text-xs font-medium ${
                          on ? "border-slate-900 bg-slate-900 text-white" : "border-slate-300 bg-white text-slate-700 hover:bg-slate-50"
                        }`}
                        onClick={() => save(withSchedule(intelligence, { work_days: toggleWeekday(schedule.work_days, day) }))}
                      >
                        {label}
                      </button>
                    );
                  })}
                </div>
                <div className="flex flex-wrap gap-4">
                  <TimeField label="Start" value={schedule.start} onChange={(start) => save(withSchedule(intelligence, { start }))} />
                  <TimeField label="End" value={schedule.end} onChange={(end) => save(withSchedule(intelligence, { end }))} />
                </div>
              </div>
            )}
          </Card>

          <Card>
            <ToggleRow
              label="WiFi network"
              hint="Suggest a mode based on the WiFi network you're connected to."
              checked={network.enabled}
              onChange={(enabled) => save(withNetwork(intelligence, { enabled }))}
            />
            {network.enabled && (
              <div className="mt-3 grid grid-cols-1 gap-3 sm:grid-cols-2">
                <SsidList
                  label="Work networks"
                  ssids={network.work_ssids}
                  onChange={(work_ssids) => save(withNetwork(intelligence, { work_ssids }))}
                />
                <SsidList
                  label="Personal networks"
                  ssids={network.personal_ssids}
                  onChange={(personal_ssids) => save(withNetwork(intelligence, { personal_ssids }))}
                />
              </div>
            )}
          </Card>

          <p className="text-xs text-slate-500">
            Calendar-aware switching (meetings) is coming later. Triggers work on Windows; you can always override manually.
          </p>
        </>
      )}
    </div>
  );
}

function TimeField({ label, value, onChange }: { label: string; value: string; onChange: (value: string) => void }) {
  return (
    <label className="flex flex-col gap-1 text-xs font-medium text-slate-600">
      {label}
      <input
        type="time"
        className="rounded-md border border-slate-300 px-2 py-1 text-sm text-slate-900"
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}

/**
 * One network name per line. While the field has focus it keeps the text as
 * typed (a trailing line break or blank would otherwise vanish at once);
 * every change saves the trimmed, non-blank lines, and leaving the field
 * shows the saved list again.
 */
function SsidList({ label, ssids, onChange }: { label: string; ssids: string[]; onChange: (ssids: string[]) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <label className="flex flex-col gap-1 text-xs font-medium text-slate-600">
      {label}
      <textarea
        rows={4}
        className="rounded-md border border-slate-300 px-2 py-1 font-mono text-sm text-slate-900"
        placeholder="One SSID per line"
        value={draft ?? ssidsToText(ssids)}
        onFocus={() => setDraft(ssidsToText(ssids))}
        onBlur={() => setDraft(null)}
        onChange={(e) => {
          setDraft(e.target.value);
          onChange(ssidsFromText(e.target.value));
        }}
      />
    </label>
  );
}
