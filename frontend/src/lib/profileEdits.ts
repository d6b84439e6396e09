// Each control of the profile editor changes exactly one section of a
// profile. These builders return the whole new profile: same mode and name,
// that one section replaced or removed (its key deleted), every other
// section passed through as it came, including those the editor never shows.
import type { Profile, ProfileConfig } from "../types";

type Section = keyof ProfileConfig;

export function withSection<K extends Section>(profile: Profile, key: K, value: ProfileConfig[K] | undefined): Profile {
  const config: ProfileConfig = { ...profile.config };
  if (value === undefined) delete config[key];
  else config[key] = value;
  return { mode: profile.mode, name: profile.name, config };
}

/** The values in their first-seen order, each once. */
export function dedupe(values: string[]): string[] {
  return [...new Set(values)];
}

export const setTheme = (p: Profile, appearance: "light" | "dark" | null) =>
  withSection(p, "theme", appearance ? { appearance } : undefined);

export type FolderKey = "desktop" | "documents" | "downloads";
const FOLDER_KEYS: FolderKey[] = ["desktop", "documents", "downloads"];

export function setFolder(p: Profile, key: FolderKey, text: string): Profile {
  const current = p.config.folder_redirect ?? {};
  const next: Record<string, string> = {};
  for (const k of FOLDER_KEYS) {
    const value = k === key ? text : current[k];
    if (typeof value === "string" && value !== "") next[k] = value;
  }
  return withSection(p, "folder_redirect", Object.keys(next).length > 0 ? next : undefined);
}

export interface FavouriteRow {
  name: string;
  path: string;
}

export function setFavourites(p: Profile, rows: FavouriteRow[]): Profile {
  const kept = rows.filter((r) => r.path.trim() !== "").map((r) => ({ name: r.name, path: r.path }));
  return withSection(p, "explorer_favourites", kept.length > 0 ? kept : undefined);
}

export function setShortcutsFolder(p: Profile, text: string): Profile {
  const name = text.trim();
  return withSection(p, "desktop_shortcuts_folder", name !== "" ? name : undefined);
}

export interface ShortcutRow {
  name: string;
  url: string;
  icon?: string;
}

export function setShortcuts(p: Profile, rows: ShortcutRow[]): Profile {
  const kept = rows
    .filter((r) => r.name.trim() !== "" && r.url.trim() !== "")
    // The backend refuses an empty icon: leave the key out instead.
    .map((r) => (r.icon ? { name: r.name, url: r.url, icon: r.icon } : { name: r.name, url: r.url }));
  return withSection(p, "desktop_shortcuts", kept.length > 0 ? kept : undefined);
}

export function setSuppressApps(p: Profile, apps: string[]): Profile {
  const list = dedupe(apps);
  return withSection(p, "notifications", list.length > 0 ? { suppress_apps: list } : undefined);
}

export function setAutoLaunch(p: Profile, targets: string[]): Profile {
  const list = dedupe(targets);
  return withSection(p, "auto_launch", list.length > 0 ? list : undefined);
}

/** Every entry is written to minimise, also those that asked to close. */
export function setMinimise(p: Profile, matches: string[]): Profile {
  const list = dedupe(matches).map((match) => ({ match, action: "minimise" as const }));
  return withSection(p, "auto_close", list.length > 0 ? list : undefined);
}

/** Seconds as typed: "" is 0; a finite value ≥ 0 becomes whole milliseconds
 * (halves upward); anything else removes the key. */
export function setLaunchDelay(p: Profile, text: string): Profile {
  const seconds = Number(text);
  const ms = Number.isFinite(seconds) && seconds >= 0 ? Math.floor(seconds * 1000 + 0.5) : undefined;
  return withSection(p, "app_launch_delay_ms", ms);
}

export type NetworkKey = "vpn_connect" | "default_printer" | "proxy";

/** The section stays while the VPN or printer is set, or a proxy is present
 * at all (an empty proxy turns the proxy off and comes from the organisation). */
export function setNetwork(p: Profile, key: NetworkKey, text: string): Profile {
  const current = p.config.network ?? {};
  const next: Record<string, string> = {};
  for (const k of ["vpn_connect", "default_printer", "proxy"] as const) {
    const value = k === key ? (text === "" ? undefined : text) : current[k];
    if (typeof value === "string") next[k] = value;
  }
  const keep = !!next.vpn_connect || !!next.default_printer || next.proxy !== undefined;
  return withSection(p, "network", keep ? next : undefined);
}

/** Choosing a browser keeps the profile text as it is; "" removes the section. */
export function setBrowser(p: Profile, browser: string): Profile {
  if (browser === "") return withSection(p, "browser", undefined);
  return withSection(p, "browser", { browser, profile: p.config.browser?.profile ?? "" });
}

export function setBrowserProfile(p: Profile, profile: string): Profile {
  return withSection(p, "browser", { browser: p.config.browser?.browser ?? "", profile });
}

/** The picture for a desktop shortcut: its own icon, else the favicon of its
 * address's host, else none. */
export function shortcutIconUrl(row: { url: string; icon?: string }, faviconBase: string): string | null {
  const icon = row.icon?.trim() ?? "";
  if (icon !== "") return icon;
  const address = row.url.trim();
  if (address === "") return null;
  try {
    const host = new URL(address.startsWith("http") ? address : `https://${address}`).hostname;
    if (host === "") return null;
    return `${faviconBase}/ip3/${host}.ico`;
  } catch {
    return null;
  }
}
