import { describe, expect, it } from "vitest";
import type { Profile, ProfileConfig } from "../types";
import * as edit from "./profileEdits";

// Sections the editor never shows ride along with every edit.
const hidden: ProfileConfig = {
  taskbar_pins: [{ kind: "app", path: "/Applications/Mail.app" }],
  web_filter: { block_domains: ["news.example"] },
};
const profile = (config: ProfileConfig = {}): Profile => ({ mode: "work", name: "Work", config: { ...hidden, ...config } });

describe("edit builders", () => {
  it.each<[string, Profile, ProfileConfig]>([
    ["theme dark", edit.setTheme(profile(), "dark"), { theme: { appearance: "dark" } }],
    ["theme no change", edit.setTheme(profile({ theme: { appearance: "light" } }), null), {}],
    ["folder set", edit.setFolder(profile(), "desktop", "D:\\Desk"), { folder_redirect: { desktop: "D:\\Desk" } }],
    ["folder kept untrimmed", edit.setFolder(profile({ folder_redirect: { documents: "x" } }), "desktop", " a "), { folder_redirect: { desktop: " a ", documents: "x" } }],
    ["last folder emptied", edit.setFolder(profile({ folder_redirect: { downloads: "x" } }), "downloads", ""), {}],
    ["favourites: blank paths dropped", edit.setFavourites(profile(), [{ name: "", path: " /w " }, { name: "n", path: "  " }]), { explorer_favourites: [{ name: "", path: " /w " }] }],
    ["favourites: none left", edit.setFavourites(profile({ explorer_favourites: [{ name: "a", path: "b" }] }), []), {}],
    ["folder name trimmed", edit.setShortcutsFolder(profile(), "  Work Apps "), { desktop_shortcuts_folder: "Work Apps" }],
    ["folder name emptied", edit.setShortcutsFolder(profile({ desktop_shortcuts_folder: "A" }), "  "), {}],
    [
      "shortcuts: incomplete rows dropped, no empty icon",
      edit.setShortcuts(profile(), [
        { name: "CRM", url: "crm.example", icon: "" },
        { name: " ", url: "x.example" },
        { name: "Mail", url: "" },
        { name: "Docs", url: "https://docs.example", icon: "https://i.example/d.png" },
      ]),
      { desktop_shortcuts: [{ name: "CRM", url: "crm.example" }, { name: "Docs", url: "https://docs.example", icon: "https://i.example/d.png" }] },
    ],
    ["shortcuts: none left", edit.setShortcuts(profile({ desktop_shortcuts: [{ name: "a", url: "b" }] }), [{ name: "a", url: "" }]), {}],
    ["silence, de-duplicated", edit.setSuppressApps(profile(), ["Slack", "Zoom", "Slack"]), { notifications: { suppress_apps: ["Slack", "Zoom"] } }],
    ["silence emptied", edit.setSuppressApps(profile({ notifications: { suppress_apps: ["Slack"] } }), []), {}],
    ["launch list", edit.setAutoLaunch(profile(), ["slack:", "ms-teams:", "slack:"]), { auto_launch: ["slack:", "ms-teams:"] }],
    ["launch emptied", edit.setAutoLaunch(profile({ auto_launch: ["slack:"] }), []), {}],
    [
      "minimise rewrites close entries",
      edit.setMinimise(profile({ auto_close: [{ match: "Steam", action: "close" }] }), ["Steam", "Zoom"]),
      { auto_close: [{ match: "Steam", action: "minimise" }, { match: "Zoom", action: "minimise" }] },
    ],
    ["minimise emptied", edit.setMinimise(profile({ auto_close: [{ match: "Zoom", action: "minimise" }] }), []), {}],
    ["delay empty is 0", edit.setLaunchDelay(profile(), ""), { app_launch_delay_ms: 0 }],
    ["delay 1.5 s", edit.setLaunchDelay(profile(), "1.5"), { app_launch_delay_ms: 1500 }],
    ["delay rounds halves up", edit.setLaunchDelay(profile(), "0.0005"), { app_launch_delay_ms: 1 }],
    ["delay fraction of a ms", edit.setLaunchDelay(profile(), "2.0004"), { app_launch_delay_ms: 2000 }],
    ["delay negative removes", edit.setLaunchDelay(profile({ app_launch_delay_ms: 500 }), "-1"), {}],
    ["delay not a number removes", edit.setLaunchDelay(profile({ app_launch_delay_ms: 500 }), "abc"), {}],
    ["vpn set", edit.setNetwork(profile(), "vpn_connect", "AcmeVPN"), { network: { vpn_connect: "AcmeVPN" } }],
    ["vpn emptied removes section", edit.setNetwork(profile({ network: { vpn_connect: "A" } }), "vpn_connect", ""), {}],
    ["empty proxy keeps section", edit.setNetwork(profile({ network: { vpn_connect: "A", proxy: "" } }), "vpn_connect", ""), { network: { proxy: "" } }],
    ["proxy emptied by the user removes it", edit.setNetwork(profile({ network: { proxy: "p:8080" } }), "proxy", ""), {}],
    ["browser chosen keeps the profile text", edit.setBrowser(profile({ browser: { browser: "edge", profile: "Default" } }), "chrome"), { browser: { browser: "chrome", profile: "Default" } }],
    ["browser chosen without a profile", edit.setBrowser(profile(), "firefox"), { browser: { browser: "firefox", profile: "" } }],
    ["no browser", edit.setBrowser(profile({ browser: { browser: "edge", profile: "" } }), ""), {}],
    ["browser profile", edit.setBrowserProfile(profile({ browser: { browser: "chrome", profile: "" } }), "Profile 1"), { browser: { browser: "chrome", profile: "Profile 1" } }],
    ["wallpaper", edit.withSection(profile(), "wallpaper", { source: "url", value: "#1e293b" }), { wallpaper: { source: "url", value: "#1e293b" } }],
  ])("%s", (_name, result, expected) => {
    expect(result).toEqual({ mode: "work", name: "Work", config: { ...hidden, ...expected } });
  });

  it("removes a section by deleting its key, never writing null", () => {
    const p = edit.setTheme(profile({ theme: { appearance: "dark" } }), null);
    expect("theme" in p.config).toBe(false);
    expect(JSON.stringify(p.config)).not.toContain("null");
  });

  it("leaves the profile it was given untouched", () => {
    const p = profile({ theme: { appearance: "dark" } });
    const before = structuredClone(p);
    edit.setTheme(p, null);
    edit.setNetwork(p, "proxy", "x");
    expect(p).toEqual(before);
  });

  it("keeps every key of every other section as it came", () => {
    const rich = profile({ wallpaper: { source: "color", value: "red" }, app_launch_delay_ms: 7, auto_close: [{ match: "Steam", action: "close" }] });
    expect(edit.setTheme(rich, "light").config).toEqual({ ...rich.config, theme: { appearance: "light" } });
  });
});

describe("shortcutIconUrl", () => {
  const base = "https://icons.example";
  it.each([
    [{ url: "x", icon: "  https://i.example/a.png " }, "https://i.example/a.png"],
    [{ url: "   ", icon: " " }, null],
    [{ url: "crm.example.com/login" }, "https://icons.example/ip3/crm.example.com.ico"],
    [{ url: "http://intranet.local:8080/x" }, "https://icons.example/ip3/intranet.local.ico"],
    [{ url: "https://Docs.Example.com" }, "https://icons.example/ip3/docs.example.com.ico"],
    [{ url: "http//broken" }, null],
    [{ url: "a b" }, null],
  ])("%o → %s", (row, expected) => {
    expect(edit.shortcutIconUrl(row, base)).toBe(expected);
  });
});
