import { describe, expect, it } from "vitest";
import { deferred, defaultIntelligence, fakeBackend, modules, profiles, unmanaged } from "./test/fakes";

describe("refresh", () => {
  it("sets all seven fields together and clears the error", async () => {
    const b = fakeBackend();
    const store = b.store();
    store.setState({ error: "old" });
    await store.getState().refresh();
    expect(store.getState()).toMatchObject({
      currentMode: "personal",
      onboarded: true,
      profiles,
      configStatus: unmanaged,
      modules,
      browsers: [],
      intelligence: defaultIntelligence,
      error: null,
    });
    expect(b.commands().sort()).toEqual(
      ["get_browsers", "get_config_status", "get_intelligence_config", "get_modules", "get_profiles", "get_status"].sort(),
    );
  });

  it.each(["get_status", "get_profiles", "get_config_status", "get_modules", "get_browsers", "get_intelligence_config"])(
    "changes nothing but the error when %s fails",
    async (failing) => {
      const b = fakeBackend({
        [failing]: () => {
          throw "state lock poisoned";
        },
      });
      const store = b.store();
      store.setState({ currentMode: "work", modules: [] });
      await store.getState().refresh();
      expect(store.getState()).toMatchObject({
        currentMode: "work",
        onboarded: false,
        profiles: [],
        configStatus: null,
        modules: [],
        intelligence: null,
        error: "state lock poisoned",
      });
    },
  );

  it("reads an unknown stored mode as no mode", async () => {
    const b = fakeBackend({ get_status: () => ({ current_mode: null, onboarded: true }) });
    const store = b.store();
    await store.getState().refresh();
    expect(store.getState().currentMode).toBeNull();
  });
});

describe("switchTo", () => {
  it("sets switching while the call runs and takes the report's mode", async () => {
    const pending = deferred<unknown>();
    const b = fakeBackend({ switch_mode: () => pending.promise });
    const store = b.store();
    store.setState({ currentMode: "personal", error: "old" });
    const done = store.getState().switchTo("work");
    expect(store.getState()).toMatchObject({ switching: true, error: null });
    pending.resolve({ from: "personal", to: "work", rolled_back: false, outcomes: [] });
    await done;
    expect(store.getState()).toMatchObject({ switching: false, currentMode: "work" });
    expect(b.calls).toEqual([{ cmd: "switch_mode", args: { mode: "work" } }]);
  });

  it.each([
    ["a rolled-back report", () => ({ from: "personal", to: "work", rolled_back: true, outcomes: [] }), null],
    [
      "a failure",
      () => {
        throw "profile not found: work";
      },
      "profile not found: work",
    ],
  ])("leaves the mode alone after %s", async (_, handler, error) => {
    const b = fakeBackend({ switch_mode: handler });
    const store = b.store();
    store.setState({ currentMode: "personal" });
    await store.getState().switchTo("work");
    expect(store.getState()).toMatchObject({ currentMode: "personal", switching: false, error });
  });

  it("re-reads nothing", async () => {
    const b = fakeBackend();
    const store = b.store();
    await store.getState().switchTo("work");
    expect(b.commands()).toEqual(["switch_mode"]);
  });
});

describe("saveProfile and saveIntelligence", () => {
  const edited = { mode: "work" as const, name: "Work", config: { theme: { appearance: "dark" as const } } };

  it("replaces the profile of the same mode on success", async () => {
    const b = fakeBackend();
    const store = b.store();
    store.setState({ profiles, error: "old" });
    await store.getState().saveProfile(edited);
    expect(store.getState().profiles).toEqual([profiles[0], edited]);
    expect(store.getState().error).toBeNull();
    expect(b.calls).toEqual([{ cmd: "update_profile", args: { profile: edited } }]);
  });

  it("keeps the old profile on failure", async () => {
    const b = fakeBackend({
      update_profile: () => {
        throw "storage error: disk full";
      },
    });
    const store = b.store();
    store.setState({ profiles });
    await store.getState().saveProfile(edited);
    expect(store.getState()).toMatchObject({ profiles, error: "storage error: disk full" });
  });

  it("keeps the document sent, not a read-back", async () => {
    const b = fakeBackend();
    const store = b.store();
    const config = { ...defaultIntelligence, enabled: true };
    await store.getState().saveIntelligence(config);
    expect(store.getState().intelligence).toBe(config);
    expect(b.commands()).toEqual(["update_intelligence_config"]);
  });

  it("shows an automation change at once, so the next change made during the save keeps it", async () => {
    const first = deferred<unknown>();
    const sent: unknown[] = [];
    const b = fakeBackend({
      update_intelligence_config: (a) => {
        sent.push(a);
        return sent.length === 1 ? first.promise : null;
      },
    });
    const store = b.store();
    store.setState({ intelligence: defaultIntelligence });
    const work = { ...defaultIntelligence, network: { ...defaultIntelligence.network, work_ssids: ["Office"] } };
    const saving = store.getState().saveIntelligence(work);
    expect(store.getState().intelligence).toBe(work);
    const current = store.getState().intelligence!;
    const both = { ...current, network: { ...current.network, personal_ssids: ["Home"] } };
    await store.getState().saveIntelligence(both);
    first.resolve(null);
    await saving;
    expect(store.getState().intelligence).toBe(both);
    expect(sent).toEqual([{ config: work }, { config: both }]);
  });

  it("sets the error when the automation save fails", async () => {
    const b = fakeBackend({
      update_intelligence_config: () => {
        throw "state lock poisoned";
      },
    });
    const store = b.store();
    const shown = { ...defaultIntelligence, enabled: true };
    store.setState({ intelligence: shown });
    await store.getState().saveIntelligence(defaultIntelligence);
    expect(store.getState()).toMatchObject({ intelligence: shown, error: "state lock poisoned" });
  });
});

describe("suggestions", () => {
  it("applySuggestion clears the suggestion before switching", async () => {
    const seen: unknown[] = [];
    const b = fakeBackend({
      switch_mode: (a) => {
        seen.push(store.getState().suggestion);
        return { from: "personal", to: a.mode, rolled_back: false, outcomes: [] };
      },
    });
    const store = b.store();
    store.setState({ suggestion: { to: "work", reason: "Work hours" } });
    await store.getState().applySuggestion();
    expect(seen).toEqual([null]);
    expect(store.getState().currentMode).toBe("work");
  });

  it("applySuggestion without a suggestion does nothing", async () => {
    const b = fakeBackend();
    await b.store().getState().applySuggestion();
    expect(b.calls).toEqual([]);
  });

  it.each([
    ["succeeds", () => null],
    [
      "fails",
      () => {
        throw "invalid args";
      },
    ],
  ])("snooze clears the suggestion when the call %s and never sets the error", async (_, handler) => {
    const b = fakeBackend({ snooze_suggestion: handler });
    const store = b.store();
    store.setState({ suggestion: { to: "work", reason: "r" } });
    await store.getState().snooze(60);
    expect(store.getState()).toMatchObject({ suggestion: null, error: null });
    expect(b.calls).toEqual([{ cmd: "snooze_suggestion", args: { minutes: 60 } }]);
  });
});

describe("managed source", () => {
  const refreshCalls = ["get_status", "get_profiles", "get_config_status", "get_modules", "get_browsers", "get_intelligence_config"];
  const fail = (text: string) => () => {
    throw text;
  };

  it.each([
    ["all succeed", {}, ["set_managed_source", "refresh_managed_config", ...refreshCalls], null],
    ["the source is refused", { set_managed_source: fail("storage error: x") }, ["set_managed_source"], "storage error: x"],
    [
      "the portal cannot be reached",
      { refresh_managed_config: fail("invalid configuration: config fetch failed: refused") },
      ["set_managed_source", "refresh_managed_config"],
      "invalid configuration: config fetch failed: refused",
    ],
  ])("connectManaged when %s", async (_, overrides, expected, error) => {
    const b = fakeBackend(overrides);
    const store = b.store();
    await store.getState().connectManaged(" http://x ", "org");
    expect(b.commands()).toEqual(expected);
    expect(b.calls[0].args).toEqual({ url: " http://x ", orgId: "org" });
    expect(store.getState().error).toBe(error);
  });

  it("refreshManaged syncs then re-reads; a failure stops before the read", async () => {
    const ok = fakeBackend();
    await ok.store().getState().refreshManaged();
    expect(ok.commands()).toEqual(["refresh_managed_config", ...refreshCalls]);

    const bad = fakeBackend({ refresh_managed_config: fail("state lock poisoned") });
    const store = bad.store();
    await store.getState().refreshManaged();
    expect(bad.commands()).toEqual(["refresh_managed_config"]);
    expect(store.getState().error).toBe("state lock poisoned");
  });

  it("disconnectManaged stores empty texts then re-reads", async () => {
    const b = fakeBackend();
    await b.store().getState().disconnectManaged();
    expect(b.calls[0]).toEqual({ cmd: "set_managed_source", args: { url: "", orgId: "" } });
    expect(b.commands().slice(1)).toEqual(refreshCalls);
  });
});

describe("init and events", () => {
  const events = ["mode-changed", "switch-suggestion", "intelligence-switched"];

  it("subscribes to the three events after a failed read, and its function removes them all", async () => {
    const b = fakeBackend({
      get_status: () => {
        throw "state lock poisoned";
      },
    });
    const store = b.store();
    const stop = await store.getState().init();
    expect(store.getState().error).toBe("state lock poisoned");
    expect(events.map(b.listenerCount)).toEqual([1, 1, 1]);
    expect(b.listenerCount("show-about")).toBe(0);
    expect(b.listenerCount("managed-config-refreshed")).toBe(0);

    b.emit("mode-changed", { from: "personal", to: "work", rolled_back: false, outcomes: [] });
    expect(store.getState().currentMode).toBe("work");

    stop();
    expect(events.map(b.listenerCount)).toEqual([0, 0, 0]);
  });

  it.each([
    ["mode-changed", { to: "work", rolled_back: false }, { currentMode: "work", suggestion: { to: "personal", reason: "r" } }],
    ["mode-changed", { to: "work", rolled_back: true }, { currentMode: "personal" }],
    ["switch-suggestion", { to: "work", reason: "Work hours" }, { currentMode: "personal", suggestion: { to: "work", reason: "Work hours" } }],
    ["intelligence-switched", { to: "work" }, { currentMode: "work", suggestion: null }],
    ["mode-changed", { to: "Work" }, { currentMode: "personal" }],
  ])("%s %j", async (event, payload, expected) => {
    const b = fakeBackend();
    const store = b.store();
    await store.getState().init();
    store.setState({ suggestion: { to: "personal", reason: "r" } });
    b.emit(event, payload);
    expect(store.getState()).toMatchObject(expected);
  });
});
