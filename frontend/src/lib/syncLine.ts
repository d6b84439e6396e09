export type SyncLine = { kind: "never" } | { kind: "failed"; reason: string } | { kind: "synced" };

/** What the sync line shows for a stored pull status. */
export function syncLine(status: string | null | undefined): SyncLine {
  if (status === null || status === undefined || status === "") return { kind: "never" };
  if (status.startsWith("error:")) return { kind: "failed", reason: status.slice("error:".length).trimStart() };
  return { kind: "synced" };
}
