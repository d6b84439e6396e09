import { describe, expect, it } from "vitest";
import { ssidsFromText, ssidsToText, toggleWeekday } from "./intelligence";
import { minutesUntilMidnight } from "./minutesUntilMidnight";
import { percent } from "./percent";

// The npm script runs Vitest with TZ=Europe/Berlin.
describe("minutesUntilMidnight", () => {
  const at = (text: string) => minutesUntilMidnight(new Date(text));
  it("runs in Berlin time", () => {
    expect(new Date("2026-01-15T12:00:00Z").getTimezoneOffset()).toBe(-60);
  });
  it.each([
    ["an ordinary noon", "2026-01-15T12:00:00+01:00", 720],
    ["local midnight itself", "2026-01-15T00:00:00+01:00", 1440],
    ["20 s before midnight", "2026-01-15T23:59:40+01:00", 1],
    ["half a minute before midnight", "2026-01-15T23:59:30+01:00", 1],
    ["a minute and a half before", "2026-01-15T23:58:30+01:00", 2],
    ["89.4 s before", "2026-01-15T23:58:30.600+01:00", 1],
    ["the spring-forward day starts (23 h)", "2026-03-29T00:00:00+01:00", 1380],
    ["after the clocks went forward", "2026-03-29T03:00:00+02:00", 1260],
    ["before the clocks go forward", "2026-03-29T01:30:00+01:00", 1290],
    ["the fall-back day starts (25 h)", "2026-10-25T00:00:00+02:00", 1500],
    ["in the first 02:30 of that day", "2026-10-25T02:30:00+02:00", 1350],
    ["in the repeated 02:30", "2026-10-25T02:30:00+01:00", 1290],
  ])("%s", (_name, when, minutes) => {
    expect(at(when)).toBe(minutes);
  });
});

describe("toggleWeekday", () => {
  it.each([
    ["appends Sunday after the default days", [1, 2, 3, 4, 5], 0, [1, 2, 3, 4, 5, 0]],
    ["appends, never sorts", [5, 1], 3, [5, 1, 3]],
    ["removes a day, keeping the order", [5, 1, 3], 1, [5, 3]],
    ["removes every copy of a repeated day", [1, 2, 1], 1, [2]],
    ["adds to an empty list", [], 6, [6]],
  ])("%s", (_name, days, day, expected) => {
    expect(toggleWeekday(days, day)).toEqual(expected);
  });
});

describe("network names", () => {
  it.each([
    ["", []],
    ["Office", ["Office"]],
    ["  Office  \n\nHome Wi-Fi \r\nCafé\n", ["Office", "Home Wi-Fi", "Café"]],
    ["\n \n", []],
    ["a\na", ["a", "a"]],
  ])("%j", (text, ssids) => {
    expect(ssidsFromText(text)).toEqual(ssids);
  });
  it("shows a list one name per line", () => {
    expect(ssidsToText(["Office", "Lab 2"])).toBe("Office\nLab 2");
    expect(ssidsToText([])).toBe("");
  });
});

describe("percent", () => {
  it.each([
    [0, 100, 0],
    [50, 100, 50],
    [1, 200, 1], // 0.5 rounds up
    [1, 300, 0],
    [2, 3, 67],
    [100, 100, 100],
    [5, undefined, undefined],
    [5, 0, undefined],
  ])("%d of %s", (done, total, expected) => {
    expect(percent(done, total)).toBe(expected);
  });
});
