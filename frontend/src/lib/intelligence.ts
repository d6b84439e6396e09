// Edits of the automation settings: each gives the whole new document with
// one field changed, as the page saves it.
import type { IntelligenceConfig, NetworkTriggerConfig, ScheduleConfig } from "../types";

/** The day chips, Monday first; 0 is Sunday. */
export const WEEKDAYS: readonly { label: string; day: number }[] = [
  { label: "Mon", day: 1 },
  { label: "Tue", day: 2 },
  { label: "Wed", day: 3 },
  { label: "Thu", day: 4 },
  { label: "Fri", day: 5 },
  { label: "Sat", day: 6 },
  { label: "Sun", day: 0 },
];

/**
 * Removes the day when it is there (every copy of it, should the stored list
 * repeat it), else appends it at the end. Never sorts: the order is the
 * user's.
 */
export function toggleWeekday(days: readonly number[], day: number): number[] {
  return days.includes(day) ? days.filter((d) => d !== day) : [...days, day];
}

/** The network names of a text area: one per line, trimmed, blank lines dropped. */
export function ssidsFromText(text: string): string[] {
  return text
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export function ssidsToText(ssids: readonly string[]): string {
  return ssids.join("\n");
}

export function withSchedule(config: IntelligenceConfig, change: Partial<ScheduleConfig>): IntelligenceConfig {
  return { ...config, schedule: { ...config.schedule, ...change } };
}

export function withNetwork(config: IntelligenceConfig, change: Partial<NetworkTriggerConfig>): IntelligenceConfig {
  return { ...config, network: { ...config.network, ...change } };
}
