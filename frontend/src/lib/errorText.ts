/**
 * The text to show for a rejection: commands reject with their message as a
 * plain string; shell and updater failures may be Error objects or records
 * with a message.
 */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  if (e === undefined || e === null) return "unknown error";
  try {
    return JSON.stringify(e);
  } catch {
    return "unknown error";
  }
}
