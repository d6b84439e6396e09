import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { AppStoreProvider } from "../storeContext";
import { defaultIntelligence, fakeBackend } from "../test/fakes";
import type { IntelligenceConfig } from "../types";
import { AutomationTab } from "./AutomationTab";
import { SuggestionBanner } from "./SuggestionBanner";

const everythingOn: IntelligenceConfig = {
  enabled: true,
  auto_switch: false,
  schedule: { ...defaultIntelligence.schedule, enabled: true },
  network: { enabled: true, work_ssids: ["Office"], personal_ssids: [] },
};

async function setup(intelligence: IntelligenceConfig | null, overrides = {}) {
  const b = fakeBackend(overrides);
  const store = b.store();
  store.setState({ intelligence });
  render(
    <AppStoreProvider store={store}>
      <AutomationTab />
    </AppStoreProvider>,
  );
  return { b, store, saved: () => b.calls.filter((c) => c.cmd === "update_intelligence_config").map((c) => c.args.config) };
}

const checkbox = (name: string) => screen.getByRole("checkbox", { name: new RegExp(`^${name}`) });

describe("AutomationTab", () => {
  it("shows Loading… until the settings are read", async () => {
    await setup(null);
    expect(screen.getByText("Loading…")).toBeInTheDocument();
  });

  it("the master switch shows and hides the cards and saves only its own key", async () => {
    const { saved } = await setup({ ...everythingOn, enabled: false });
    expect(screen.queryByText("Work hours")).toBeNull();
    expect(screen.queryByText("Switch automatically")).toBeNull();

    await act(async () => fireEvent.click(screen.getByText("Enable intelligent switching")));
    expect(saved()).toEqual([everythingOn]);
    expect(checkbox("Work hours")).toBeChecked();
    expect(screen.getByText("You'll be asked before each switch (recommended).")).toBeInTheDocument();
    expect(
      screen.getByText("Calendar-aware switching (meetings) is coming later. Triggers work on Windows; you can always override manually."),
    ).toBeInTheDocument();

    await act(async () => fireEvent.click(checkbox("Switch automatically")));
    expect(saved()[1]).toEqual({ ...everythingOn, auto_switch: true });
    expect(screen.getByText("Switches happen without asking.")).toBeInTheDocument();

    await act(async () => fireEvent.click(checkbox("Enable intelligent switching")));
    expect(saved()[2]).toEqual({ ...everythingOn, auto_switch: true, enabled: false });
    expect(screen.queryByText("Work hours")).toBeNull();
  });

  it("a click anywhere on a row toggles it once", async () => {
    const { saved } = await setup(everythingOn);
    await act(async () => fireEvent.click(screen.getByText("Suggest Work during these hours on work days, Personal otherwise.")));
    expect(saved()).toEqual([{ ...everythingOn, schedule: { ...everythingOn.schedule, enabled: false } }]);
  });

  it("day chips in their order; a click appends or removes, never sorts", async () => {
    const { saved } = await setup(everythingOn);
    const chips = screen.getAllByRole("button");
    expect(chips.map((c) => [c.textContent, c.getAttribute("aria-pressed")])).toEqual([
      ["Mon", "true"],
      ["Tue", "true"],
      ["Wed", "true"],
      ["Thu", "true"],
      ["Fri", "true"],
      ["Sat", "false"],
      ["Sun", "false"],
    ]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sun" })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Tue" })));
    expect(saved().map((c) => (c as IntelligenceConfig).schedule.work_days)).toEqual([
      [1, 2, 3, 4, 5, 0],
      [1, 3, 4, 5, 0],
    ]);
    expect(screen.getByRole("button", { name: "Sun" })).toHaveAttribute("aria-pressed", "true");
  });

  it("time fields save their text, empty when cleared", async () => {
    const { saved } = await setup(everythingOn);
    await act(async () => fireEvent.change(screen.getByLabelText("Start"), { target: { value: "08:30" } }));
    await act(async () => fireEvent.change(screen.getByLabelText("End"), { target: { value: "" } }));
    expect(saved().map((c) => [(c as IntelligenceConfig).schedule.start, (c as IntelligenceConfig).schedule.end])).toEqual([
      ["08:30", "17:00"],
      ["08:30", ""],
    ]);
  });

  it("network names: split and trimmed on save, joined on show, the draft kept while typing", async () => {
    const { saved } = await setup(everythingOn);
    const work = screen.getByLabelText("Work networks");
    expect(work).toHaveValue("Office");
    expect(work).toHaveAttribute("placeholder", "One SSID per line");

    fireEvent.focus(work);
    await act(async () => fireEvent.change(work, { target: { value: "Office\n  Lab 2 \n\n" } }));
    expect(work).toHaveValue("Office\n  Lab 2 \n\n");
    fireEvent.blur(work);
    expect(work).toHaveValue("Office\nLab 2");

    await act(async () => fireEvent.change(screen.getByLabelText("Personal networks"), { target: { value: " Home " } }));
    expect(saved().map((c) => (c as IntelligenceConfig).network)).toEqual([
      { enabled: true, work_ssids: ["Office", "Lab 2"], personal_ssids: [] },
      { enabled: true, work_ssids: ["Office", "Lab 2"], personal_ssids: ["Home"] },
    ]);
  });

  it("a failed save leaves the shown settings and sets the error", async () => {
    const { store } = await setup(everythingOn, {
      update_intelligence_config: () => {
        throw "state lock poisoned";
      },
    });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sat" })));
    expect(screen.getByRole("button", { name: "Sat" })).toHaveAttribute("aria-pressed", "false");
    expect(store.getState().error).toBe("state lock poisoned");
  });
});

describe("SuggestionBanner", () => {
  async function banner(overrides = {}) {
    const b = fakeBackend(overrides);
    const store = b.store();
    render(
      <AppStoreProvider store={store}>
        <SuggestionBanner />
      </AppStoreProvider>,
    );
    act(() => store.setState({ currentMode: "personal", suggestion: { to: "work", reason: "Work hours <b>started</b>" } }));
    return { b, store };
  }

  it("hidden without a suggestion", () => {
    const b = fakeBackend();
    render(
      <AppStoreProvider store={b.store()}>
        <SuggestionBanner />
      </AppStoreProvider>,
    );
    expect(screen.queryByRole("region")).toBeNull();
  });

  it("asks with the mode's name, shows the reason as text, buttons in order", async () => {
    await banner();
    expect(screen.getByText("Switch to Work mode?")).toBeInTheDocument();
    expect(screen.getByText("Work hours <b>started</b>")).toBeInTheDocument();
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label") ?? b.textContent)).toEqual([
      "Switch",
      "1h",
      "Not today",
      "Dismiss",
    ]);
    expect(screen.getByRole("button", { name: "Dismiss" })).toHaveTextContent("✕");
  });

  it("Switch clears the suggestion first, then switches", async () => {
    const { b, store } = await banner();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Switch" })));
    expect(b.calls.filter((c) => c.cmd === "switch_mode").map((c) => c.args)).toEqual([{ mode: "work" }]);
    expect(store.getState().suggestion).toBeNull();
    expect(store.getState().currentMode).toBe("work");
  });

  it.each([
    ["1h", 60],
    ["Dismiss", 60],
    ["Not today", 241], // 19:59:30 local
  ])("%s snoozes %d minutes and hides the banner, even when the snooze fails", async (name, minutes) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-06-01T19:59:30+02:00"));
    try {
      const { b, store } = await banner({
        snooze_suggestion: () => {
          throw "boom";
        },
      });
      await act(async () => fireEvent.click(screen.getByRole("button", { name })));
      expect(b.calls.filter((c) => c.cmd === "snooze_suggestion").map((c) => c.args)).toEqual([{ minutes }]);
      expect(screen.queryByRole("region")).toBeNull();
      expect(store.getState().error).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
