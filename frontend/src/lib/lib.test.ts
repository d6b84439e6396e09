import { describe, expect, it } from "vitest";
import { errorText } from "./errorText";
import { relativeAge } from "./relativeAge";
import { syncLine } from "./syncLine";

describe("relativeAge", () => {
  const now = 1_700_000_000_000; // ms
  const ago = (s: number) => String(now / 1000 - s);
  it.each([
    [null, null],
    ["", null],
    ["   ", null],
    ["12abc", null],
    ["abc", null],
    [ago(0), "just now"],
    [ago(59.9), "just now"],
    [ago(-500), "just now"],
    [ago(60), "1m ago"],
    [ago(90), "1m ago"],
    [ago(3599), "59m ago"],
    [ago(3600), "1h ago"],
    [ago(7200), "2h ago"],
    [ago(86399), "23h ago"],
    [ago(86400), "1d ago"],
    [ago(3 * 86400), "3d ago"],
  ])("%s → %s", (text, expected) => {
    expect(relativeAge(text, now)).toBe(expected);
  });
});

describe("syncLine", () => {
  it.each([
    [null, { kind: "never" }],
    ["", { kind: "never" }],
    ["ok: Acme (from cache)", { kind: "synced" }],
    ["anything else", { kind: "synced" }],
    ["error:   invalid configuration: config fetch failed: timeout", { kind: "failed", reason: "invalid configuration: config fetch failed: timeout" }],
    ["error:", { kind: "failed", reason: "" }],
    ["Error: capital E is not a failure", { kind: "synced" }],
  ])("%j", (status, expected) => {
    expect(syncLine(status)).toEqual(expected);
  });
});

describe("errorText", () => {
  it.each([
    ["state lock poisoned", "state lock poisoned"],
    [new Error("update failed"), "update failed"],
    [{ message: "bad signature" }, "bad signature"],
    [{ code: 3 }, '{"code":3}'],
    [undefined, "unknown error"],
  ])("%j", (e, expected) => {
    expect(errorText(e)).toBe(expected);
  });
});
