import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { AppStoreProvider } from "../storeContext";
import { fakeBackend } from "../test/fakes";
import { AboutDialog } from "./AboutDialog";
import { App } from "./App";

async function renderApp(version: () => unknown = () => "0.1.0") {
  const b = fakeBackend();
  b.installBridge({ "app.version": version });
  const store = b.store();
  const view = render(
    <AppStoreProvider store={store}>
      <App />
    </AppStoreProvider>,
  );
  await act(async () => {});
  return { b, store, view };
}

describe("App", () => {
  it("reads once, subscribes, and removes every subscription when it goes away", async () => {
    const { b, view } = await renderApp();
    expect(b.commands().filter((c) => c === "get_status")).toHaveLength(1);
    expect(["mode-changed", "switch-suggestion", "intelligence-switched", "show-about"].map(b.listenerCount)).toEqual([1, 1, 1, 1]);
    view.unmount();
    expect(["mode-changed", "switch-suggestion", "intelligence-switched", "show-about"].map(b.listenerCount)).toEqual([0, 0, 0, 0]);
  });

  it("switches tabs; the open one is selected", async () => {
    const { store } = await renderApp();
    expect(screen.getAllByRole("tab").map((t) => [t.textContent, (t as HTMLButtonElement).value])).toEqual([
      ["Status", "status"],
      ["Settings", "settings"],
      ["Automation", "automation"],
    ]);
    expect(screen.getByRole("tab", { selected: true })).toHaveTextContent("Status");
    fireEvent.click(screen.getByRole("tab", { name: "Automation" }));
    expect(screen.getByRole("tab", { selected: true })).toHaveTextContent("Automation");
    act(() => store.setState({ intelligence: null }));
    expect(screen.getByText("Loading…")).toBeInTheDocument();
  });

  it("opens About from the footer and on show-about, over any tab", async () => {
    const { b } = await renderApp();
    fireEvent.click(screen.getByRole("button", { name: "About" }));
    expect(screen.getByRole("dialog", { name: "About Tandrel" })).toBeInTheDocument();
    expect(screen.getByText("Version 0.1.0")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.click(screen.getByRole("tab", { name: "Automation" }));
    act(() => b.emit("show-about", null));
    expect(screen.getByRole("dialog", { name: "About Tandrel" })).toHaveAttribute("aria-modal", "true");
  });

  it("shows 'Tandrel' in place of the version when the call fails", async () => {
    await renderApp(() => {
      throw new Error("no");
    });
    fireEvent.click(screen.getByRole("button", { name: "About" }));
    expect(screen.getByText("Tandrel", { selector: "span" })).toBeInTheDocument();
    expect(screen.queryByText(/^Version/)).toBeNull();
  });
});

describe("AboutDialog close paths", () => {
  function setup() {
    let closed = 0;
    render(<AboutDialog open version="0.1.0" onClose={() => closed++} />);
    return () => closed;
  }

  it.each([
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" }), 1],
    ["another key", () => fireEvent.keyDown(document, { key: "Enter" }), 0],
    ["the backdrop", () => fireEvent.click(screen.getByTestId("about-backdrop")), 1],
    ["inside the card", () => fireEvent.click(screen.getByRole("dialog")), 0],
    ["the heading", () => fireEvent.click(screen.getByRole("heading", { name: "Tandrel" })), 0],
    ["✕", () => fireEvent.click(screen.getByRole("button", { name: "Close" })), 1],
  ])("%s", (_, act, expected) => {
    const closed = setup();
    act();
    expect(closed()).toBe(expected);
  });

  it("holds the texts and its own clip id", () => {
    setup();
    const dialog = screen.getByRole("dialog");
    for (const text of [
      "One device. Two mindsets.",
      "Keep work & life separate.",
      "A behavioural nudge for BYOD — not an MDM. Always revertible, and it uninstalls without a trace.",
    ]) {
      expect(dialog).toHaveTextContent(text);
    }
    expect(screen.getByRole("button", { name: "Close" })).toHaveTextContent("✕");
    expect(dialog.querySelector("clipPath")!.id).toBe("td-about-hex");
  });
});
