// Offers the update that the start-up check found, on every tab.
import { useState } from "react";
import { errorText } from "../lib/errorText";
import { installAndRelaunch, type Update, type Updater } from "../lib/updater";
import { Button } from "./ui";

export function UpdateBanner({ update, updater, onLater }: { update: Update; updater: Updater; onLater: () => void }) {
  const [installing, setInstalling] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const install = async () => {
    setFailure(null);
    setInstalling(true);
    try {
      await installAndRelaunch(updater, update);
    } catch (e) {
      setFailure(errorText(e));
    }
    setInstalling(false);
  };

  return (
    <div
      role="region"
      aria-label="Update"
      className="flex flex-wrap items-center justify-between gap-3 rounded-xl border border-slate-200 bg-white px-4 py-3 shadow-sm"
    >
      <p className={`min-w-0 text-sm break-words ${failure === null ? "text-slate-900" : "text-rose-700"}`}>
        {failure === null ? `Tandrel ${update.version} is available.` : `Update failed: ${failure}`}
      </p>
      <div className="flex items-center gap-1.5">
        <Button kind="primary" disabled={installing} onClick={() => void install()}>
          {installing ? "Installing…" : "Install & relaunch"}
        </Button>
        <Button onClick={onLater}>Later</Button>
      </div>
    </div>
  );
}
