// Checks for an update when asked, installs it with a progress line and
// relaunches; holds the preference to check when Tandrel starts.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../lib/errorText";
import { launchCheckEnabled, setLaunchCheck } from "../lib/launchCheckPreference";
import { percent } from "../lib/percent";
import { installAndRelaunch, shellUpdater, type Update, type Updater } from "../lib/updater";
import { Button, Card } from "./ui";

export type UpdateCardState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; update: Update }
  | { kind: "uptodate" }
  | { kind: "installing"; pct?: number }
  | { kind: "error"; message: string };

export function SoftwareUpdateCard({ updater = shellUpdater }: { updater?: Updater }) {
  const [state, setState] = useState<UpdateCardState>({ kind: "idle" });
  const [version, setVersion] = useState("");
  const [checkOnLaunch, setCheckOnLaunch] = useState(launchCheckEnabled);
  // A check or install may finish after the tab was left; its answer then
  // goes nowhere (the install itself keeps running).
  const mounted = useRef(true);
  const show = (next: UpdateCardState) => {
    if (mounted.current) setState(next);
  };

  useEffect(() => {
    mounted.current = true;
    void updater.getVersion().then((v) => {
      if (mounted.current) setVersion(v);
    });
    return () => {
      mounted.current = false;
    };
  }, [updater]);

  const check = async () => {
    show({ kind: "checking" });
    try {
      const update = await updater.checkForUpdate();
      show(update ? { kind: "available", update } : { kind: "uptodate" });
    } catch (e) {
      show({ kind: "error", message: errorText(e) });
    }
  };

  const install = async (update: Update) => {
    show({ kind: "installing" });
    try {
      await installAndRelaunch(updater, update, (done, total) => show({ kind: "installing", pct: percent(done, total) }));
    } catch (e) {
      show({ kind: "error", message: errorText(e) });
    }
  };

  const busy = state.kind === "checking" || state.kind === "installing";

  return (
    <Card>
      <div className="flex items-baseline justify-between gap-3">
        <h3 className="font-semibold text-slate-900">Software update</h3>
        <span className="text-xs text-slate-500">{version === "" ? "Tandrel" : `Version ${version}`}</span>
      </div>
      <p className="mt-1 text-sm text-slate-600">
        Updates are signed and verified before they install. Tandrel only checks when you ask it to.
      </p>
      <div className="mt-3 flex flex-wrap items-center gap-3">
        <Button disabled={busy} onClick={() => void check()}>
          {state.kind === "checking" ? "Checking…" : "Check for updates"}
        </Button>
        <UpdateStateLine state={state} onInstall={(u) => void install(u)} />
      </div>
      {state.kind === "available" && state.update.body && (
        <p className="mt-2 text-sm break-words whitespace-pre-wrap text-slate-700">{state.update.body}</p>
      )}
      <label className="mt-3 flex cursor-pointer items-center gap-2 text-sm text-slate-700">
        <input
          type="checkbox"
          className="h-4 w-4 accent-slate-900"
          checked={checkOnLaunch}
          onChange={(e) => {
            setLaunchCheck(e.target.checked);
            setCheckOnLaunch(e.target.checked);
          }}
        />
        Check for updates when Tandrel starts
      </label>
    </Card>
  );
}

function UpdateStateLine({ state, onInstall }: { state: UpdateCardState; onInstall: (update: Update) => void }) {
  switch (state.kind) {
    case "uptodate":
      return <span className="text-sm text-slate-600">You're up to date.</span>;
    case "available":
      return (
        <>
          <span className="text-sm text-slate-800">Version {state.update.version} available</span>
          <Button kind="primary" onClick={() => onInstall(state.update)}>
            Download &amp; install
          </Button>
        </>
      );
    case "installing":
      return (
        <span className="text-sm text-slate-600">
          {state.pct === undefined ? "Preparing…" : `Downloading… ${state.pct}%`} — the app will relaunch.
        </span>
      );
    case "error":
      return <span className="text-sm break-words text-rose-700">Update failed: {state.message}</span>;
    default:
      return null;
  }
}
