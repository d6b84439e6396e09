// The page-wide store: what the page believes about the backend, and the
// actions that read and change it. A failed action leaves its text in
// `error`, which the Status tab shows.
import { create } from "zustand";
import { api as defaultApi, type Api } from "./api";
import { errorText } from "./lib/errorText";
import { isMode } from "./lib/modes";
import { listen as bridgeListen } from "./shell/bridge";
import type {
  ConfigStatus,
  DetectedBrowser,
  IntelligenceConfig,
  Mode,
  ModuleInfo,
  Profile,
  Suggestion,
} from "./types";

export type Listen = <T>(event: string, handler: (payload: T) => void) => Promise<() => void>;

export interface AppData {
  currentMode: Mode | null;
  onboarded: boolean;
  profiles: Profile[];
  configStatus: ConfigStatus | null;
  modules: ModuleInfo[];
  browsers: DetectedBrowser[];
  intelligence: IntelligenceConfig | null;
  suggestion: Suggestion | null;
  switching: boolean;
  error: string | null;
}

export interface AppActions {
  /** Reads everything, then follows the backend's events; resolves to the function that stops following. */
  init(): Promise<() => void>;
  refresh(): Promise<void>;
  switchTo(mode: Mode): Promise<void>;
  saveProfile(profile: Profile): Promise<void>;
  /** Reads the profiles again after the backend changed one itself; a failure keeps the old ones, silently. */
  reloadProfiles(): Promise<void>;
  saveIntelligence(config: IntelligenceConfig): Promise<void>;
  applySuggestion(): Promise<void>;
  snooze(minutes: number): Promise<void>;
  connectManaged(url: string, orgId: string): Promise<void>;
  refreshManaged(): Promise<void>;
  disconnectManaged(): Promise<void>;
}

export type AppStore = AppData & AppActions;

export const initialData: AppData = {
  currentMode: null,
  onboarded: false,
  profiles: [],
  configStatus: null,
  modules: [],
  browsers: [],
  intelligence: null,
  suggestion: null,
  switching: false,
  error: null,
};

interface ModeChanged {
  to?: unknown;
  rolled_back?: unknown;
}

interface SuggestionPayload {
  to?: unknown;
  reason?: unknown;
}

export function createAppStore(api: Api, listen: Listen) {
  return create<AppStore>()((set, get) => {
    const fail = (e: unknown) => set({ error: errorText(e) });
    // Runs the steps in order; the first failure stops them and the read.
    const thenRefresh = async (steps: () => Promise<void>) => {
      try {
        await steps();
      } catch (e) {
        fail(e);
        return;
      }
      await get().refresh();
    };

    return {
      ...initialData,

      async init() {
        await get().refresh();
        const subscriptions = await Promise.allSettled([
          listen<ModeChanged>("mode-changed", (report) => {
            if (report?.rolled_back !== true && isMode(report?.to)) set({ currentMode: report.to });
          }),
          listen<SuggestionPayload>("switch-suggestion", (s) => {
            if (isMode(s?.to)) set({ suggestion: { to: s.to, reason: typeof s.reason === "string" ? s.reason : "" } });
          }),
          listen<SuggestionPayload>("intelligence-switched", (s) => {
            if (isMode(s?.to)) set({ currentMode: s.to, suggestion: null });
          }),
        ]);
        const unlisten: (() => void)[] = [];
        for (const s of subscriptions) {
          if (s.status === "fulfilled") unlisten.push(s.value);
          else fail(s.reason);
        }
        return () => {
          for (const stop of unlisten.splice(0)) stop();
        };
      },

      async refresh() {
        try {
          const [status, profiles, configStatus, modules, browsers, intelligence] = await Promise.all([
            api.getStatus(),
            api.getProfiles(),
            api.getConfigStatus(),
            api.getModules(),
            api.getBrowsers(),
            api.getIntelligenceConfig(),
          ]);
          set({
            currentMode: isMode(status.current_mode) ? status.current_mode : null,
            onboarded: status.onboarded,
            profiles,
            configStatus,
            modules,
            browsers,
            intelligence,
            error: null,
          });
        } catch (e) {
          fail(e);
        }
      },

      async switchTo(mode) {
        set({ switching: true, error: null });
        try {
          const report = await api.switchMode(mode);
          if (!report.rolled_back) set({ currentMode: report.to });
        } catch (e) {
          fail(e);
        } finally {
          set({ switching: false });
        }
      },

      async saveProfile(profile) {
        try {
          await api.updateProfile(profile);
          set({ profiles: get().profiles.map((p) => (p.mode === profile.mode ? profile : p)), error: null });
        } catch (e) {
          fail(e);
        }
      },

      async reloadProfiles() {
        try {
          set({ profiles: await api.getProfiles() });
        } catch {
          // The editors keep showing what they had; nothing to report.
        }
      },

      // Shown at once, so a second change made while this save runs builds
      // on this one instead of on the document before it. A failed save puts
      // the previous document back unless a later change replaced it.
      async saveIntelligence(config) {
        const before = get().intelligence;
        set({ intelligence: config });
        try {
          await api.updateIntelligenceConfig(config);
          set({ error: null });
        } catch (e) {
          if (get().intelligence === config) set({ intelligence: before });
          fail(e);
        }
      },

      async applySuggestion() {
        const suggestion = get().suggestion;
        if (!suggestion) return;
        set({ suggestion: null });
        await get().switchTo(suggestion.to);
      },

      async snooze(minutes) {
        try {
          await api.snoozeSuggestion(minutes);
        } catch {
          // A failed snooze only means the suggestion may come back.
        }
        set({ suggestion: null });
      },

      connectManaged: (url, orgId) =>
        thenRefresh(async () => {
          await api.setManagedSource(url, orgId);
          await api.refreshManagedConfig();
        }),

      refreshManaged: () => thenRefresh(() => api.refreshManagedConfig()),

      disconnectManaged: () => thenRefresh(() => api.setManagedSource("", "")),
    };
  });
}

export const useAppStore = createAppStore(defaultApi, bridgeListen);
