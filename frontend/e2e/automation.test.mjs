// The Automation tab, the suggestion banner, the software-update card and the
// start-up update check, in Chromium against the real dispatcher. The updater
// is a scripted stand-in (fake-updater.js); everything else is the harness.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import {
  assertClean,
  e2eState,
  launchBrowser,
  openPage,
  programVersion,
  screenshot,
  startHarness,
  waitForData,
} from "./rig.mjs";

const fakeUpdater = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "fake-updater.js"), "utf8");

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/**
 * A fresh harness and page. `setup` (a script run before the page's own) may
 * script the fake updater or set local storage; the page is reloaded with it.
 */
async function withPage(body, { setup = "" } = {}) {
  const harness = await startHarness();
  let opened;
  try {
    opened = await openPage(browser, harness);
    await opened.page.addInitScript({ content: `${setup}\n${fakeUpdater}` });
    await opened.page.reload();
    await waitForData(opened.page);
    await body({ harness, ...opened });
  } finally {
    await opened?.context.close();
    await harness.stop();
  }
}

const settings = async (harness) => {
  const reply = await harness.invoke("get_intelligence_config");
  assert.equal(reply.ok, true);
  return reply.value;
};

/** Waits until the stored settings satisfy `ok` (each change is one round trip). */
async function storedSettings(harness, ok) {
  for (let i = 0; i < 100; i++) {
    const value = await settings(harness);
    if (ok(value)) return value;
    await new Promise((r) => setTimeout(r, 50));
  }
  return settings(harness);
}

const calls = async (page, cmd) => (await e2eState(page)).calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe("automation tab", () => {
  test("the master switch shows and hides the cards and keeps the schedule; Sun appends 0", async () => {
    await withPage(async ({ page, problems, harness }) => {
      await page.getByRole("tab", { name: "Automation" }).click();
      assert.equal(await page.getByText("Work hours", { exact: true }).count(), 0);

      await page.getByText("Enable intelligent switching", { exact: true }).click();
      await page.getByText("Work hours", { exact: true }).waitFor();
      await page.getByText("Work hours", { exact: true }).click();
      await page.getByRole("button", { name: "Sun" }).waitFor();
      await page.getByRole("button", { name: "Sun" }).click();
      await page.getByRole("button", { name: "Sun", pressed: true }).waitFor();
      await page.getByLabel("Start").fill("08:30");
      let stored = await storedSettings(harness, (s) => s.schedule.start === "08:30");
      assert.deepEqual(stored.schedule, { enabled: true, work_days: [1, 2, 3, 4, 5, 0], start: "08:30", end: "17:00" });
      await screenshot(page, "automation-on-900x640");

      await page.getByText("Enable intelligent switching", { exact: true }).click();
      await page.getByText("Work hours", { exact: true }).waitFor({ state: "detached" });
      stored = await storedSettings(harness, (s) => !s.enabled);
      assert.deepEqual(stored.schedule, { enabled: true, work_days: [1, 2, 3, 4, 5, 0], start: "08:30", end: "17:00" });

      await page.getByText("Enable intelligent switching", { exact: true }).click();
      await page.getByRole("button", { name: "Sun", pressed: true }).waitFor();
      await assertClean({ page, problems });
    });
  });

  test("network names round-trip: trimmed and split on save, joined after a reload", async () => {
    await withPage(async ({ page, problems, harness }) => {
      await page.getByRole("tab", { name: "Automation" }).click();
      await page.getByText("Enable intelligent switching", { exact: true }).click();
      await page.getByText("WiFi network", { exact: true }).click();
      await page.getByLabel("Work networks").fill("  Office 5G \n\nLab <b>2</b>\n");
      await page.getByLabel("Personal networks").fill("Home");
      await page.getByLabel("Personal networks").blur();
      const stored = await storedSettings(harness, (s) => s.network.personal_ssids.length === 1);
      assert.deepEqual(stored.network, { enabled: true, work_ssids: ["Office 5G", "Lab <b>2</b>"], personal_ssids: ["Home"] });
      assert.equal(await page.getByLabel("Work networks").inputValue(), "Office 5G\nLab <b>2</b>");

      await page.reload();
      await waitForData(page);
      await page.getByRole("tab", { name: "Automation" }).click();
      assert.equal(await page.getByLabel("Work networks").inputValue(), "Office 5G\nLab <b>2</b>");
      await screenshot(page, "automation-wifi-900x640");
      await assertClean({ page, problems });
    });
  });
});

describe("suggestion banner", () => {
  const suggest = (harness) =>
    harness.post("/__test/emit", { event: "switch-suggestion", payload: { to: "work", reason: "Your work hours have started" } });

  test('"Not today" snoozes until local midnight and the automation state moves the suggestion', async () => {
    await withPage(async ({ page, problems, harness }) => {
      await harness.post("/__test/intelligence", { pending: "work" });
      await suggest(harness);
      await page.getByText("Switch to Work mode?").waitFor();
      await page.getByText("Your work hours have started").waitFor();
      await screenshot(page, "suggestion-banner-900x640");

      const expected = await page.evaluate(() => {
        const now = new Date();
        const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
        return { now: Math.floor(now.getTime() / 1000), until: Math.floor(midnight.getTime() / 1000) };
      });
      await page.getByRole("button", { name: "Not today" }).click();
      await page.getByText("Switch to Work mode?").waitFor({ state: "detached" });
      const [{ minutes }] = await calls(page, "snooze_suggestion");
      assert.ok(Math.abs(expected.now + minutes * 60 - expected.until) <= 60, `${minutes} minutes`);

      const state = await harness.get("/__test/intelligence");
      assert.equal(state.pending, null);
      assert.equal(state.previous, "work");
      assert.ok(Math.abs(state.snoozed_until - expected.until) <= 90, JSON.stringify(state));
      await assertClean({ page, problems });
    });
  });

  test('"✕" snoozes an hour; "Switch" switches with the page', async () => {
    await withPage(async ({ page, problems, harness }) => {
      await suggest(harness);
      const before = Math.floor(Date.now() / 1000);
      await page.getByRole("button", { name: "Dismiss" }).click();
      await page.getByText("Switch to Work mode?").waitFor({ state: "detached" });
      assert.deepEqual(await calls(page, "snooze_suggestion"), [{ minutes: 60 }]);
      const { snoozed_until } = await harness.get("/__test/intelligence");
      assert.ok(snoozed_until >= before + 3600 && snoozed_until <= before + 3600 + 30, String(snoozed_until));

      await suggest(harness);
      await page.getByRole("button", { name: "Switch", exact: true }).click();
      await page.getByTestId("active-mode").filter({ hasText: "Work" }).waitFor();
      assert.deepEqual(await calls(page, "switch_mode"), [{ mode: "work" }]);
      assert.equal(await page.getByText("Switch to Work mode?").count(), 0);
      await assertClean({ page, problems });
    });
  });

  test("a tick clears the pending suggestion and leaves the snooze", async () => {
    await withPage(async ({ page, problems, harness }) => {
      await harness.post("/__test/intelligence", { pending: "personal" });
      assert.deepEqual(await harness.get("/__test/intelligence"), { snoozed_until: null, pending: "personal", previous: null });
      await harness.post("/__test/intelligence-tick");
      assert.deepEqual(await harness.get("/__test/intelligence"), { snoozed_until: null, pending: null, previous: null });
      await assertClean({ page, problems });
    });
  });
});

describe("software update", () => {
  const openCard = async (page) => {
    await page.getByRole("tab", { name: "Settings" }).click();
    await page.getByText("Software update", { exact: true }).waitFor();
  };
  const plan = (p) => `window.__FAKE_UPDATER__ = ${JSON.stringify(p)};`;

  test("available, then 50 %, then the relaunch", async () => {
    const setup = plan({
      update: { rid: 1, version: "0.2.0", body: "Faster switches.\nFewer surprises." },
      progress: [
        { event: "Started", data: { contentLength: 2000 } },
        { event: "Progress", data: { chunkLength: 1000 } },
      ],
      hold: true,
    });
    await withPage(
      async ({ page, problems }) => {
        await openCard(page);
        await page.getByText(`Version ${programVersion}`, { exact: true }).waitFor();
        await page.getByRole("button", { name: "Check for updates" }).click();
        await page.getByText("Version 0.2.0 available").waitFor();
        await page.getByText("Fewer surprises.").waitFor();
        await page.getByText("Software update", { exact: true }).scrollIntoViewIfNeeded();
        await screenshot(page, "update-available-900x640");
        await page.getByRole("button", { name: "Download & install" }).click();
        await page.getByText("Downloading… 50% — the app will relaunch.").waitFor();
        await screenshot(page, "update-progress-900x640");
        await page.evaluate(() => window.__FAKE_UPDATER__.finish());
        await page.waitForFunction(() => window.__FAKE_UPDATER__.calls.includes("process.restart"));
        assert.deepEqual(await page.evaluate(() => window.__FAKE_UPDATER__.calls), [
          "updater.check",
          "updater.download_and_install 1",
          "process.restart",
        ]);
        await assertClean({ page, problems });
      },
      { setup },
    );
  });

  test("no total shows Preparing…; a failure shows its text", async () => {
    const setup = plan({
      update: { rid: 2, version: "0.2.0" },
      progress: [
        { event: "Started", data: {} },
        { event: "Progress", data: { chunkLength: 4096 } },
      ],
      hold: true,
    });
    await withPage(
      async ({ page, problems }) => {
        await openCard(page);
        await page.getByRole("button", { name: "Check for updates" }).click();
        await page.getByRole("button", { name: "Download & install" }).click();
        await page.getByText("Preparing… — the app will relaunch.").waitFor();
        await page.evaluate(() => window.__FAKE_UPDATER__.finish("boom"));
        await page.getByText("Update failed: boom").waitFor();
        await page.getByText("Software update", { exact: true }).scrollIntoViewIfNeeded();
        await screenshot(page, "update-failed-900x640");
        assert.equal(await page.evaluate(() => window.__FAKE_UPDATER__.calls.includes("process.restart")), false);
        await assertClean({ page, problems });
      },
      { setup },
    );
  });

  test("launch check: no request without the preference; with it, the banner", async () => {
    await withPage(
      async ({ page, problems }) => {
        await page.waitForTimeout(300);
        assert.deepEqual(await page.evaluate(() => window.__FAKE_UPDATER__.calls), []);
        assert.equal(await page.getByText("Tandrel 0.2.0 is available.").count(), 0);
        await assertClean({ page, problems });
      },
      { setup: plan({ update: { rid: 3, version: "0.2.0" } }) },
    );
    await withPage(
      async ({ page, problems }) => {
        await page.getByText("Tandrel 0.2.0 is available.").waitFor();
        await screenshot(page, "update-banner-900x640");
        assert.deepEqual(await page.evaluate(() => window.__FAKE_UPDATER__.calls), ["updater.check"]);
        await page.getByRole("button", { name: "Later" }).click();
        await page.getByText("Tandrel 0.2.0 is available.").waitFor({ state: "detached" });
        await assertClean({ page, problems });
      },
      { setup: `localStorage.setItem("td.updateCheckOnLaunch", "1");\n${plan({ update: { rid: 3, version: "0.2.0" } })}` },
    );
  });
});
