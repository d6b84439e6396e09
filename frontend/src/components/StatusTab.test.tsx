import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { AppStoreProvider } from "../storeContext";
import { deferred, fakeBackend } from "../test/fakes";
import type { ConfigStatus } from "../types";
import { StatusTab } from "./StatusTab";

function setup(overrides = {}) {
  const b = fakeBackend(overrides);
  const store = b.store();
  render(
    <AppStoreProvider store={store}>
      <StatusTab />
    </AppStoreProvider>,
  );
  return { b, store };
}

const button = (name: string) => screen.getByRole("button", { name });

describe("active-mode card", () => {
  it("before the first read: a dash, both switches enabled, the connect view, no modules", () => {
    setup();
    expect(screen.getByTestId("active-mode")).toHaveTextContent("—");
    expect(button("Switch to Personal")).toBeEnabled();
    expect(button("Switch to Work")).toBeEnabled();
    expect(screen.getByLabelText("Portal URL")).toHaveValue("http://localhost:8787");
    expect(screen.getByLabelText("Organisation id")).toHaveValue("");
    expect(screen.queryByText("Modules on this device")).toBeNull();
    expect(screen.getByText("Unmanaged · personal install · Shortcut: Ctrl+Alt+W")).toBeInTheDocument();
  });

  it.each([
    ["personal", ["In Personal", true, "primary"], ["Switch to Work", false, "ghost"]],
    ["work", ["Switch to Personal", false, "ghost"], ["In Work", true, "primary"]],
  ] as const)("with %s active", (mode, personal, work) => {
    const { store } = setup();
    act(() => store.setState({ currentMode: mode }));
    const buttons = screen.getAllByRole("button").slice(0, 2);
    expect(buttons.map((b) => [b.textContent, (b as HTMLButtonElement).disabled, b.dataset.kind])).toEqual([personal, work]);
  });

  it("disables both buttons while a switch runs, then shows the new mode", async () => {
    const pending = deferred<unknown>();
    const { store } = setup({ switch_mode: () => pending.promise });
    act(() => store.setState({ currentMode: "personal" }));
    fireEvent.click(button("Switch to Work"));
    expect(button("In Personal")).toBeDisabled();
    expect(button("Switch to Work")).toBeDisabled();
    await act(async () => pending.resolve({ from: "personal", to: "work", rolled_back: false, outcomes: [] }));
    expect(screen.getByTestId("active-mode")).toHaveTextContent("Work");
    expect(button("Switch to Personal")).toBeEnabled();
  });

  it("shows a failed switch in the red box", async () => {
    setup({
      switch_mode: () => {
        throw "profile not found: work";
      },
    });
    await act(async () => fireEvent.click(button("Switch to Work")));
    expect(screen.getByRole("alert")).toHaveTextContent("profile not found: work");
  });

  it("lists modules in the order received with their badges", () => {
    const { store } = setup();
    act(() => store.setState({ modules: [{ id: "b", name: "Dock", supported: true }, { id: "a", name: "Taskbar pins", supported: false }] }));
    const rows = screen.getAllByRole("listitem").map((li) => li.textContent);
    expect(rows).toEqual(["DockActive", "Taskbar pinsNot available"]);
  });
});

describe("managed configuration card", () => {
  const managed: ConfigStatus = {
    managed: true,
    org_name: "Acme",
    portal_url: "https://portal.example",
    org_id: "org_acme",
    pull_status: "ok: Acme (from cache)",
    pull_at: String(Math.floor(Date.now() / 1000) - 7200),
  };

  it.each([
    ["both filled", "http://x", "org", true],
    ["blanks count as text", "http://x", "   ", true],
    ["an empty organisation id", "http://x", "", false],
    ["an empty address", "", "org", false],
  ])("Connect with %s", (_, url, org, enabled) => {
    setup();
    fireEvent.change(screen.getByLabelText("Portal URL"), { target: { value: url } });
    fireEvent.change(screen.getByLabelText("Organisation id"), { target: { value: org } });
    expect(button("Connect").hasAttribute("disabled")).toBe(!enabled);
  });

  it("connects with the texts as typed and reads 'Connecting…' while busy", async () => {
    const pending = deferred<unknown>();
    const { b } = setup({ set_managed_source: () => pending.promise });
    expect(screen.getByPlaceholderText("Organisation id (e.g. org_acme)")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Organisation id"), { target: { value: " org_acme " } });
    fireEvent.click(button("Connect"));
    expect(button("Connecting…")).toBeDisabled();
    await act(async () => pending.reject("storage error: locked"));
    expect(button("Connect")).toBeEnabled();
    expect(b.calls[0]).toEqual({ cmd: "set_managed_source", args: { url: "http://localhost:8787", orgId: " org_acme " } });
    expect(screen.getByRole("alert")).toHaveTextContent("storage error: locked");
    expect(screen.getByLabelText("Organisation id")).toHaveValue(" org_acme ");
  });

  it("shows the managed view with its sync line and the managed small line", () => {
    const { store } = setup();
    act(() => store.setState({ configStatus: managed }));
    expect(screen.getAllByText("Managed by Acme")).toHaveLength(1);
    expect(screen.getByText("https://portal.example · org org_acme")).toBeInTheDocument();
    expect(screen.getByText("Synced")).toBeInTheDocument();
    expect(screen.getByText("· 2h ago")).toBeInTheDocument();
    expect(screen.getByText("Managed by Acme · Shortcut: Ctrl+Alt+W")).toBeInTheDocument();
  });

  it("without an organisation name: 'Configured' in the card, 'your organisation' below", () => {
    const { store } = setup();
    act(() => store.setState({ configStatus: { ...managed, org_name: null, pull_status: "error: timed out", pull_at: null } }));
    expect(screen.getByText("Configured")).toBeInTheDocument();
    expect(screen.getByText("Sync failed: timed out")).toBeInTheDocument();
    expect(screen.getByText("Managed by your organisation · Shortcut: Ctrl+Alt+W")).toBeInTheDocument();
  });

  it("Sync now reads 'Syncing…' and disables both buttons while busy", async () => {
    const pending = deferred<unknown>();
    const { store } = setup({ refresh_managed_config: () => pending.promise, get_config_status: () => managed });
    act(() => store.setState({ configStatus: managed }));
    fireEvent.click(button("Sync now"));
    expect(button("Syncing…")).toBeDisabled();
    expect(button("Disconnect")).toBeDisabled();
    await act(async () => pending.resolve(managed));
    expect(button("Sync now")).toBeEnabled();
  });

  it("takes start values once, from the stored source", () => {
    const b = fakeBackend();
    const store = b.store();
    store.setState({ configStatus: { ...managed, managed: false, portal_url: "https://p", org_id: "o1" } });
    render(
      <AppStoreProvider store={store}>
        <StatusTab />
      </AppStoreProvider>,
    );
    expect(screen.getByLabelText("Portal URL")).toHaveValue("https://p");
    act(() => store.setState({ configStatus: { ...managed, managed: false, portal_url: "https://later", org_id: "o2" } }));
    expect(screen.getByLabelText("Portal URL")).toHaveValue("https://p");
    expect(screen.getByLabelText("Organisation id")).toHaveValue("o1");
  });

  it("shows no sync age when never synced", () => {
    const { store } = setup();
    act(() => store.setState({ configStatus: { ...managed, pull_status: null } }));
    expect(screen.getByText("Not yet synced")).toBeInTheDocument();
    expect(screen.queryByText(/ago|just now/)).toBeNull();
  });
});
