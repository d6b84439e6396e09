// The one module that touches the host's bridge object. The desktop shell
// injects `window.__TANDREL_IPC__` before the page's script runs (the browser
// tests inject an equivalent over HTTP); everything else in the page goes
// through the functions below.

/** A progress message of a shell call, such as the updater's download. */
export interface ShellEvent {
  event: string;
  data?: unknown;
}

export interface HostBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  call(service: string, args?: Record<string, unknown>, onEvent?: (e: ShellEvent) => void): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __TANDREL_IPC__?: HostBridge;
  }
}

function host(): HostBridge {
  const bridge = window.__TANDREL_IPC__;
  if (!bridge) throw new Error("the host bridge is not available");
  return bridge;
}

/** Runs one of the program's commands; rejects with the error text. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return host().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Subscribes to an event; resolves to the function that unsubscribes. */
export function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  try {
    return host().listen(event, (payload) => handler(payload as T));
  } catch (e) {
    return Promise.reject(e);
  }
}

function call<T>(service: string, args: Record<string, unknown> = {}, onEvent?: (e: ShellEvent) => void): Promise<T> {
  try {
    return host().call(service, args, onEvent) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** The program's version, or "" when the shell cannot tell. */
export async function getVersion(): Promise<string> {
  try {
    const v = await call<unknown>("app.version");
    return typeof v === "string" ? v : "";
  } catch {
    return "";
  }
}

/** An update the shell's updater found. `rid` identifies it to the shell. */
export interface Update {
  rid: number | string;
  version: string;
  body?: string | null;
  date?: string | null;
}

/** Asks the updater for a newer release; resolves to it or to null. */
export async function checkForUpdate(): Promise<Update | null> {
  const found = await call<Update | null>("updater.check");
  return found ?? null;
}

/**
 * Downloads, verifies and installs an update the updater found, reporting
 * progress as (bytes so far, total bytes or undefined). The page hands back
 * only what the updater itself gave it.
 */
export async function installUpdate(
  update: Update,
  onProgress?: (done: number, total: number | undefined) => void,
): Promise<void> {
  let done = 0;
  let total: number | undefined;
  await call<unknown>("updater.download_and_install", { rid: update.rid }, (e) => {
    const data = (e.data ?? {}) as { contentLength?: number | null; chunkLength?: number };
    if (e.event === "Started") {
      total = typeof data.contentLength === "number" ? data.contentLength : undefined;
      onProgress?.(0, total);
    } else if (e.event === "Progress") {
      done += typeof data.chunkLength === "number" ? data.chunkLength : 0;
      onProgress?.(done, total);
    }
  });
}

/** Restarts the program (after an installed update). */
export async function relaunch(): Promise<void> {
  await call<unknown>("process.restart");
}
