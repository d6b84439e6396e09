// What the update card, the update banner and the launch check need of the
// shell's updater. Components take it as a prop so tests can script it.
import { checkForUpdate, getVersion, installUpdate, relaunch, type Update } from "../shell/bridge";

export type { Update };

export interface Updater {
  getVersion(): Promise<string>;
  checkForUpdate(): Promise<Update | null>;
  installUpdate(update: Update, onProgress?: (done: number, total: number | undefined) => void): Promise<void>;
  relaunch(): Promise<void>;
}

export const shellUpdater: Updater = { getVersion, checkForUpdate, installUpdate, relaunch };

/** Installs the update, then restarts the program into it. */
export async function installAndRelaunch(
  updater: Updater,
  update: Update,
  onProgress?: (done: number, total: number | undefined) => void,
): Promise<void> {
  await updater.installUpdate(update, onProgress);
  await updater.relaunch();
}
