import { relativeAge } from "../lib/relativeAge";
import { syncLine } from "../lib/syncLine";
import { Dot } from "./ui";

export function SyncStatusLine({ status, at }: { status: string | null; at: string | null }) {
  const line = syncLine(status);
  if (line.kind === "never") return <p className="text-sm text-slate-500">Not yet synced</p>;
  const age = relativeAge(at);
  return (
    <p className="flex items-center gap-2 text-sm text-slate-800">
      {line.kind === "failed" ? <Dot color="#e11d48" /> : <Dot color="#16a34a" />}
      <span className="break-words">{line.kind === "failed" ? `Sync failed: ${line.reason}` : "Synced"}</span>
      {age !== null && <span className="text-slate-500">· {age}</span>}
    </p>
  );
}
