import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { AppStoreProvider } from "../storeContext";
import { fakeBackend } from "../test/fakes";
import type { DetectedBrowser, Profile, ProfileConfig } from "../types";
import { ProfileEditor } from "./ProfileEditor";

function setup(config: ProfileConfig = {}, browsers: DetectedBrowser[] = []) {
  const b = fakeBackend();
  const store = b.store();
  const work: Profile = { mode: "work", name: "Work", config: { web_filter: { block_domains: ["a.example"] }, ...config } };
  store.setState({ profiles: [work], browsers });
  const Editor = () => {
    const p = store((s) => s.profiles[0]);
    return <ProfileEditor profile={p} />;
  };
  render(
    <AppStoreProvider store={store}>
      <Editor />
    </AppStoreProvider>,
  );
  const saved = () => b.calls.filter((c) => c.cmd === "update_profile").map((c) => (c.args.profile as Profile).config);
  return { b, store, saved };
}

const flush = () => act(async () => {});

describe("ProfileEditor", () => {
  it("shows the default colour without saving, and switching to url keeps the colour text", async () => {
    const { saved } = setup();
    expect(screen.getByLabelText("Colour")).toHaveValue("#1e293b");
    expect(saved()).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Url" }));
    await flush();
    expect(saved()).toEqual([{ web_filter: { block_domains: ["a.example"] }, wallpaper: { source: "url", value: "#1e293b" } }]);
    expect(screen.getByPlaceholderText("https://…/wallpaper.jpg")).toHaveValue("#1e293b");
  });

  it("keeps a colour typed as a name, with the picker and preview on their fallbacks", async () => {
    setup({ wallpaper: { source: "color", value: "red" } });
    expect(screen.getByLabelText("Pick a colour")).toHaveValue("#1e293b");
    expect(screen.getByTestId("wallpaper-preview")).toHaveStyle({ backgroundColor: "#e2e8f0" });
  });

  it("theme: No change removes the section", async () => {
    const { saved } = setup({ theme: { appearance: "dark" } });
    expect(screen.getByRole("button", { name: "Dark" })).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(screen.getByRole("button", { name: "No change" }));
    await flush();
    expect(saved()).toEqual([{ web_filter: { block_domains: ["a.example"] } }]);
    expect(screen.getByRole("button", { name: "No change" })).toHaveAttribute("aria-pressed", "true");
  });

  it.each([
    ["", 0],
    ["1.5", 1500],
    ["-1", undefined],
  ])("launch delay %j saves %s", async (text, ms) => {
    const { saved } = setup({ app_launch_delay_ms: 3000 });
    const field = screen.getByRole("spinbutton");
    expect(field).toHaveValue(3);
    fireEvent.change(field, { target: { value: text } });
    await flush();
    expect(saved()[0].app_launch_delay_ms).toBe(ms);
    if (ms === undefined) expect(field).toHaveValue(2);
  });

  it("a new shortcut is saved only once name and address are filled; its icon comes from the favicon service", async () => {
    const { saved } = setup();
    fireEvent.click(screen.getByRole("button", { name: "+ Add app" }));
    expect(saved()).toEqual([]);
    fireEvent.change(screen.getByLabelText("Shortcut name"), { target: { value: "CRM" } });
    await flush();
    expect(saved()[0].desktop_shortcuts).toBeUndefined();
    fireEvent.change(screen.getByLabelText("Shortcut address"), { target: { value: "crm.example.com" } });
    await flush();
    expect(saved().at(-1)!.desktop_shortcuts).toEqual([{ name: "CRM", url: "crm.example.com" }]);
    expect(within(screen.getByTestId("site-icon")).getByRole("presentation", { hidden: true })).toHaveAttribute(
      "src",
      `${__FAVICON_BASE__}/ip3/crm.example.com.ico`,
    );
    fireEvent.click(screen.getByRole("button", { name: "Remove shortcut" }));
    await flush();
    expect("desktop_shortcuts" in saved().at(-1)!).toBe(false);
  });

  it("a favourite without a path is kept on screen but not saved", async () => {
    const { saved } = setup({ explorer_favourites: [{ name: "W", path: "/w" }] });
    fireEvent.click(screen.getByRole("button", { name: "+ Add favourite" }));
    fireEvent.change(screen.getAllByLabelText("Favourite name")[1], { target: { value: "half" } });
    await flush();
    expect(saved().at(-1)!.explorer_favourites).toEqual([{ name: "W", path: "/w" }]);
    expect(screen.getAllByLabelText("Favourite name")[1]).toHaveValue("half");
  });

  it("with no browser detected offers the four fallbacks and a text field for the profile", async () => {
    const { saved } = setup();
    const select = screen.getByLabelText("Browser");
    expect(within(select).getAllByRole("option").map((o) => o.textContent)).toEqual([
      "No browser",
      "Google Chrome",
      "Microsoft Edge",
      "Brave",
      "Mozilla Firefox",
    ]);
    expect(screen.getByPlaceholderText("Profile 1 / Work")).toBeDisabled();
    expect(screen.getByText("No browsers detected here — profile name entered manually · Windows only")).toBeInTheDocument();
    fireEvent.change(select, { target: { value: "brave" } });
    await flush();
    expect(saved().at(-1)!.browser).toEqual({ browser: "brave", profile: "" });
  });

  it("a detected browser with profiles offers them in a second selector", async () => {
    const chrome = { id: "chrome", name: "Google Chrome", profiles: [{ id: "Profile 1", name: "Work (Ada)" }] };
    const { saved } = setup({ browser: { browser: "chrome", profile: "" } }, [chrome]);
    const second = screen.getByRole("combobox", { name: "Browser profile" });
    expect(within(second).getAllByRole("option").map((o) => o.textContent)).toEqual(["Select profile…", "Work (Ada)"]);
    fireEvent.change(second, { target: { value: "Profile 1" } });
    await flush();
    expect(saved().at(-1)!.browser).toEqual({ browser: "chrome", profile: "Profile 1" });
    expect(screen.getByText("Detected on this device · opens this profile on switch")).toBeInTheDocument();
  });
});

describe("AppPicker", () => {
  const silence = () => screen.getByText("Silence notifications").parentElement!;

  it("pressing a chip twice leaves the selection as it was", async () => {
    const { saved } = setup({ notifications: { suppress_apps: ["Zoom"] } });
    const slack = within(silence()).getByRole("button", { name: "Slack" });
    fireEvent.click(slack);
    await flush();
    expect(saved().at(-1)!.notifications).toEqual({ suppress_apps: ["Zoom", "Slack"] });
    fireEvent.click(within(silence()).getByRole("button", { name: "Slack" }));
    await flush();
    expect(saved().at(-1)!.notifications).toEqual({ suppress_apps: ["Zoom"] });
  });

  it("typed entries: Enter and blur append trimmed, a preset's value presses its chip, duplicates fold", async () => {
    const { saved } = setup({ notifications: { suppress_apps: ["Zoom"] } });
    const field = within(silence()).getByPlaceholderText("Add an app by name…");
    fireEvent.change(field, { target: { value: "  Notes " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(saved().at(-1)!.notifications).toEqual({ suppress_apps: ["Zoom", "Notes"] });
    expect(field).toHaveValue("");
    fireEvent.change(field, { target: { value: "Zoom" } });
    fireEvent.blur(field);
    await flush();
    expect(saved().at(-1)!.notifications).toEqual({ suppress_apps: ["Zoom", "Notes"] });
    fireEvent.change(field, { target: { value: "Discord" } });
    fireEvent.blur(field);
    await flush();
    expect(within(silence()).getByRole("button", { name: "Discord" })).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(within(silence()).getByRole("button", { name: "Remove Notes" }));
    await flush();
    expect(saved().at(-1)!.notifications).toEqual({ suppress_apps: ["Zoom", "Discord"] });
  });

  it("launch chips carry the link; minimise rewrites close entries", async () => {
    const { saved } = setup({ auto_close: [{ match: "Steam", action: "close" }] });
    const launch = screen.getByText("Launch on entering this mode").parentElement!;
    expect(within(launch).getAllByRole("button").map((b) => b.textContent)).toEqual(["Microsoft Teams", "Outlook", "Slack", "Steam", "Spotify"]);
    fireEvent.click(within(launch).getByRole("button", { name: "Steam" }));
    await flush();
    expect(saved().at(-1)!.auto_launch).toEqual(["steam:"]);
    const minimise = screen.getByText("Minimise on entering this mode").parentElement!;
    fireEvent.click(within(minimise).getByRole("button", { name: "Zoom" }));
    await flush();
    expect(saved().at(-1)!.auto_close).toEqual([
      { match: "Steam", action: "minimise" },
      { match: "Zoom", action: "minimise" },
    ]);
  });
});
