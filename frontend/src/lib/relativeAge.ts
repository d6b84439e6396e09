/**
 * How long ago a Unix-seconds time (decimal text) was, in the largest whole
 * unit: "just now", "5m ago", "2h ago", "3d ago". Nothing for an empty or
 * non-numeric text.
 */
export function relativeAge(text: string | null | undefined, nowMs: number = Date.now()): string | null {
  if (text === null || text === undefined || text.trim() === "") return null;
  const then = Number(text);
  if (!Number.isFinite(then)) return null;
  const age = nowMs / 1000 - then;
  if (age < 60) return "just now";
  if (age < 3600) return `${Math.floor(age / 60)}m ago`;
  if (age < 86400) return `${Math.floor(age / 3600)}h ago`;
  return `${Math.floor(age / 86400)}d ago`;
}
