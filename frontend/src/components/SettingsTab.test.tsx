import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ApiProvider } from "../apiContext";
import { AppStoreProvider } from "../storeContext";
import { fakeBackend } from "../test/fakes";
import type { Profile } from "../types";
import { SettingsTab } from "./SettingsTab";

describe("SettingsTab", () => {
  it("shows only the loading text until the profiles are read, then the cards in order", async () => {
    const b = fakeBackend({
      get_comms: () => [],
      get_attestations: () => [],
      get_posture: () => [],
      get_distractions: () => [],
      get_privacy_summary: () => ({ assurance_enabled: false, org_name: null, shared_signals: [], attestations: 0, comms: 0 }),
    });
    const store = b.store();
    render(
      <ApiProvider api={b.api}>
        <AppStoreProvider store={store}>
          <SettingsTab />
        </AppStoreProvider>
      </ApiProvider>,
    );
    expect(screen.getByText("Loading profiles…")).toBeInTheDocument();
    await act(async () => store.getState().refresh());
    expect(screen.getAllByRole("heading", { level: 3 }).map((h) => h.textContent)).toEqual([
      "Device health",
      "What Tandrel can & can't see",
      "Help me focus",
      "Personal",
      "Work",
      "Software update",
    ]);
  });

  it("after a focus change the Work editor saves the block list the backend wrote, not its old copy", async () => {
    const work: Profile = { mode: "work", name: "Work", config: {} };
    const b = fakeBackend({
      get_profiles: () => [{ mode: "personal", name: "Personal", config: {} }, structuredClone(work)],
      get_distractions: () => [{ id: "social", label: "Social media", blocked: false }],
      set_distractions: () => {
        work.config = { web_filter: { block_domains: ["social.example"] } };
        return null;
      },
      ensure_blocker_access: () => true,
    });
    const store = b.store();
    await store.getState().refresh();
    render(
      <ApiProvider api={b.api}>
        <AppStoreProvider store={store}>
          <SettingsTab />
        </AppStoreProvider>
      </ApiProvider>,
    );
    await act(async () => {});
    fireEvent.click(screen.getByRole("button", { name: /^Social media/ }));
    await act(async () => {});
    const workCard = screen.getByRole("heading", { name: "Work" }).closest("section")!;
    fireEvent.click(within(workCard).getByRole("button", { name: "Dark" }));
    await act(async () => {});
    const saved = b.calls.filter((c) => c.cmd === "update_profile").map((c) => (c.args.profile as Profile).config);
    expect(saved).toEqual([{ web_filter: { block_domains: ["social.example"] }, theme: { appearance: "dark" } }]);
  });
});
