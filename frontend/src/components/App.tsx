// The page's root: header with the tab bar, banners, the open tab, footer,
// the About dialog and the mode-switch flash.
import { useCallback, useEffect, useState } from "react";
import { useLaunchUpdateCheck } from "../hooks/useLaunchUpdateCheck";
import { shellUpdater, type Update, type Updater } from "../lib/updater";
import { getVersion, listen } from "../shell/bridge";
import { useAppStore } from "../storeContext";
import { AboutDialog } from "./AboutDialog";
import { AutomationTab } from "./AutomationTab";
import { ModeSwitchFlash } from "./ModeSwitchFlash";
import { SettingsTab } from "./SettingsTab";
import { StatusTab } from "./StatusTab";
import { SuggestionBanner } from "./SuggestionBanner";
import { UpdateBanner } from "./UpdateBanner";

export type Tab = "status" | "settings" | "automation";

const TABS: { value: Tab; label: string }[] = [
  { value: "status", label: "Status" },
  { value: "settings", label: "Settings" },
  { value: "automation", label: "Automation" },
];

/**
 * Runs a subscription for the life of the component. `listen` resolves
 * later, so an unmount before that still removes the subscription once it
 * exists.
 */
function useSubscription(subscribe: () => Promise<() => void>) {
  useEffect(() => {
    let gone = false;
    let stop: (() => void) | undefined;
    subscribe().then(
      (unsubscribe) => {
        if (gone) unsubscribe();
        else stop = unsubscribe;
      },
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [subscribe]);
}

export function App({ updater = shellUpdater }: { updater?: Updater }) {
  const init = useAppStore((s) => s.init);
  const [tab, setTab] = useState<Tab>("status");
  const [aboutOpen, setAboutOpen] = useState(false);
  const [version, setVersion] = useState("");
  const [launchUpdate, setLaunchUpdate] = useState<Update | null>(null);

  useLaunchUpdateCheck(updater, setLaunchUpdate);

  useSubscription(init);
  useSubscription(useCallback(() => listen("show-about", () => setAboutOpen(true)), []));

  useEffect(() => {
    let gone = false;
    getVersion().then((v) => {
      if (!gone) setVersion(v);
    });
    return () => {
      gone = true;
    };
  }, []);

  const closeAbout = useCallback(() => setAboutOpen(false), []);

  return (
    <>
      <ModeSwitchFlash />
      <div className="mx-auto flex min-h-full max-w-[42rem] flex-col gap-4 px-5 py-5">
        <header className="flex flex-wrap items-start justify-between gap-3">
          <div>
            <h1 className="text-xl font-semibold tracking-tight text-slate-900">Tandrel</h1>
            <p className="text-sm text-slate-500">One device. Two mindsets.</p>
          </div>
          <nav role="tablist" aria-label="Sections" className="flex gap-1 rounded-lg bg-slate-100 p-1">
            {TABS.map((t) => (
              <button
                key={t.value}
                type="button"
                role="tab"
                value={t.value}
                aria-selected={tab === t.value}
                className={`rounded-md px-3 py-1 text-sm font-medium ${
                  tab === t.value ? "bg-white text-slate-900 shadow-sm" : "text-slate-600 hover:text-slate-900"
                }`}
                onClick={() => setTab(t.value)}
              >
                {t.label}
              </button>
            ))}
          </nav>
        </header>

        {launchUpdate && <UpdateBanner update={launchUpdate} updater={updater} onLater={() => setLaunchUpdate(null)} />}
        <SuggestionBanner />

        <main className="flex-1">
          {tab === "status" && <StatusTab />}
          {tab === "settings" && <SettingsTab />}
          {tab === "automation" && <AutomationTab />}
        </main>

        <footer className="flex items-center justify-between border-t border-slate-200 pt-3 text-xs text-slate-500">
          <span>Keep work &amp; life separate.</span>
          <button type="button" className="rounded px-2 py-1 font-medium text-slate-700 hover:bg-slate-100" onClick={() => setAboutOpen(true)}>
            About
          </button>
        </footer>
      </div>
      <AboutDialog open={aboutOpen} version={version} onClose={closeAbout} />
    </>
  );
}
