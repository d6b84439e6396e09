/**
 * Whole minutes from `now` to the next local midnight, halves rounded up and
 * at least 1. Counted on the calendar, not as 24 hours, so the short and long
 * days of a daylight-saving change come out right.
 */
export function minutesUntilMidnight(now: Date = new Date()): number {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  const minutes = Math.floor((midnight.getTime() - now.getTime()) / 60_000 + 0.5);
  return Math.max(1, minutes);
}
