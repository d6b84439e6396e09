import type { Mode } from "../types";

export const MODE_LABELS: Record<Mode, string> = { personal: "Personal", work: "Work" };

export const MODE_COLORS: Record<Mode, string> = { personal: "#16a34a", work: "#2563eb" };

/** The dot colour while no mode is known. */
export const NO_MODE_COLOR = "#cbd5e1";

export const MODES: readonly Mode[] = ["personal", "work"];

export function isMode(v: unknown): v is Mode {
  return v === "personal" || v === "work";
}
