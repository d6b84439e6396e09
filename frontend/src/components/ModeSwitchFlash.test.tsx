import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppStoreProvider } from "../storeContext";
import { fakeBackend } from "../test/fakes";
import type { Mode } from "../types";
import { FLASH_SAFETY_MS, ModeSwitchFlash } from "./ModeSwitchFlash";

function setup() {
  const store = fakeBackend().store();
  const { container } = render(
    <AppStoreProvider store={store}>
      <ModeSwitchFlash />
    </AppStoreProvider>,
  );
  const overlay = () => container.querySelector<HTMLElement>(".td-switch-overlay");
  const to = (mode: Mode | null) => act(() => store.setState({ currentMode: mode }));
  return { overlay, to };
}

describe("ModeSwitchFlash", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each<[string, (Mode | null)[], number | null]>([
    ["the first read", ["work"], null],
    ["a change through no mode", ["work", null, "personal"], null],
    ["the same mode again", ["personal", "personal"], null],
    ["personal → work", ["personal", "work"], 1],
    ["a second change", ["personal", "work", "personal"], 2],
  ])("%s", (_, modes, id) => {
    const { overlay, to } = setup();
    for (const m of modes) to(m);
    expect(overlay()?.dataset.flashId ?? null).toBe(id === null ? null : String(id));
  });

  it("shows the new mode's label and colours, hidden from assistive technology", () => {
    const { overlay, to } = setup();
    to("personal");
    to("work");
    const el = overlay()!;
    expect(el).toHaveTextContent("Work");
    expect(el).toHaveAttribute("aria-hidden", "true");
    expect(el.style.background).toBe("rgb(11, 11, 12)");
    expect(el.querySelector(".td-switch-label")).toHaveTextContent("Work");
    expect(el.querySelector("clipPath")!.id).toBe("td-ov-hex");
  });

  it("a new change during a flash replaces it with a new element", () => {
    const { overlay, to } = setup();
    to("personal");
    to("work");
    const first = overlay();
    to("personal");
    expect(overlay()).not.toBe(first);
    expect(overlay()).toHaveTextContent("Personal");
    // The replaced flash's end does not remove the new one.
    fireEvent.animationEnd(first!);
    expect(overlay()).not.toBeNull();
  });

  it("is removed when its own animation ends, not the inner column's", () => {
    const { overlay, to } = setup();
    to("personal");
    to("work");
    fireEvent.animationEnd(overlay()!.querySelector(".td-switch-inner")!);
    expect(overlay()).not.toBeNull();
    fireEvent.animationEnd(overlay()!);
    expect(overlay()).toBeNull();
  });

  it("is removed by the safety timer when no animationend arrives", () => {
    const { overlay, to } = setup();
    to("personal");
    to("work");
    act(() => vi.advanceTimersByTime(FLASH_SAFETY_MS - 1));
    expect(overlay()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(overlay()).toBeNull();
  });
});
