// A scripted backend for page tests: answers commands from a table of
// handlers, records every call, and delivers events to listeners.
import { createApi } from "../api";
import { createAppStore, type Listen } from "../store";
import type { AppStatus, ConfigStatus, IntelligenceConfig, ModuleInfo, Profile } from "../types";

export type Handler = (args: Record<string, unknown>) => unknown;

export const defaultIntelligence: IntelligenceConfig = {
  enabled: false,
  auto_switch: false,
  schedule: { enabled: false, work_days: [1, 2, 3, 4, 5], start: "09:00", end: "17:00" },
  network: { enabled: false, work_ssids: [], personal_ssids: [] },
};

export const unmanaged: ConfigStatus = {
  managed: false,
  org_name: null,
  portal_url: null,
  org_id: null,
  pull_status: null,
  pull_at: null,
};

export const profiles: Profile[] = [
  { mode: "personal", name: "Personal", config: {} },
  { mode: "work", name: "Work", config: {} },
];

export const modules: ModuleInfo[] = [
  { id: "wallpaper", name: "Wallpaper", supported: true },
  { id: "taskbar", name: "Taskbar pins", supported: false },
];

export function fakeBackend(overrides: Record<string, Handler> = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const status: AppStatus = { current_mode: "personal", onboarded: true };
  const handlers: Record<string, Handler> = {
    get_status: () => status,
    get_profiles: () => profiles,
    get_config_status: () => unmanaged,
    get_modules: () => modules,
    get_browsers: () => [],
    get_intelligence_config: () => defaultIntelligence,
    switch_mode: (a) => ({ from: status.current_mode, to: a.mode, rolled_back: false, outcomes: [] }),
    update_profile: () => null,
    update_intelligence_config: () => null,
    snooze_suggestion: () => null,
    set_managed_source: () => null,
    refresh_managed_config: () => unmanaged,
    ...overrides,
  };

  const invoke = async <T,>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    calls.push({ cmd, args });
    const handler = handlers[cmd];
    if (!handler) throw `Command ${cmd} not found`;
    return (await handler(args)) as T;
  };

  const listen: Listen = async (event, handler) => {
    const set = listeners.get(event) ?? new Set();
    listeners.set(event, set);
    const h = handler as (payload: unknown) => void;
    set.add(h);
    return () => set.delete(h);
  };

  const emit = (event: string, payload: unknown) => {
    for (const h of listeners.get(event) ?? []) h(payload);
  };

  const api = createApi(invoke);
  return {
    calls,
    commands: () => calls.map((c) => c.cmd),
    handlers,
    status,
    invoke,
    listen,
    emit,
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    api,
    store: () => createAppStore(api, listen),
    /** Installs the host bridge object the page's shell module reads. */
    installBridge(shell: Record<string, Handler> = {}) {
      window.__TANDREL_IPC__ = {
        invoke: (cmd, args) => invoke(cmd, args),
        listen: (event, h) => listen(event, h),
        call: async (service, args = {}) => {
          const handler = shell[service];
          if (!handler) throw new Error(`shell call \`${service}\` is not allowed`);
          return handler(args);
        },
      };
    },
  };
}

/** A promise with its resolve and reject exposed, to hold a call open. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
