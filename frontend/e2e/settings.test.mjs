// The Settings tab in Debian's Chromium against the real dispatcher
// (tandrel-harness serve): what the profile editor saves is what the
// backend's readers accept and give back, the focus card's calls, the
// connect errors, and organisation text shown as text.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { SMALL, WIDE, assertClean, e2eState, launchBrowser, openPage, screenshot, startHarness, waitForData } from "./rig.mjs";

const PIXEL = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** A fresh harness, `seed(harness)` run on it, then the page on its Settings tab. */
async function withSettings(body, { seed } = {}) {
  const harness = await startHarness();
  let opened;
  try {
    await seed?.(harness);
    opened = await openPage(browser, harness);
    // Pictures from https: (the favicon service, icon addresses) are
    // answered here, so the tests stay off the network.
    const pictures = [];
    await opened.context.route(/^https:/, (route) => {
      pictures.push(route.request().url());
      return route.fulfill({ contentType: "image/png", body: Buffer.from(PIXEL, "base64") });
    });
    opened.pictures = pictures;
    await waitForData(opened.page);
    await opened.page.getByRole("tab", { name: "Settings" }).click();
    await opened.page.getByText("Launch delay (seconds)").first().waitFor();
    await body({ harness, ...opened });
    await assertClean(opened);
  } finally {
    await opened?.context.close();
    await harness.stop();
  }
}

/** A command's value through the real dispatcher; a rejection fails the test. */
async function value(harness, cmd, args) {
  const reply = await harness.invoke(cmd, args);
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value;
}
const profileOf = async (harness, mode) => (await value(harness, "get_profiles")).find((p) => p.mode === mode);
/** The Work editor: the second profile card. */
const work = (page) => page.locator("section").filter({ has: page.getByRole("heading", { name: "Work", exact: true }) });
/** Polls until the stored Work profile satisfies `check`. */
async function until(harness, check) {
  for (let i = 0; i < 100; i++) {
    const p = await profileOf(harness, "work");
    if (check(p.config)) return p.config;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail("the Work profile never reached the expected state");
}

/** A Work profile with every section, including two the editor does not show. */
const RICH_WORK = {
  wallpaper: { source: "color", value: "#112233" },
  taskbar_pins: [{ name: "Mail", path: "/Applications/Mail.app" }],
  explorer_favourites: [{ name: "", path: "/srv/work" }],
  browser: { browser: "firefox", profile: "work" },
  auto_launch: ["slack:", "C:\\Tools\\crm.exe"],
  auto_close: [{ match: "Steam", action: "close" }],
  app_launch_delay_ms: 2500,
  notifications: { suppress_apps: ["Discord"] },
  network: { vpn_connect: "AcmeVPN", proxy: "" },
  folder_redirect: { documents: "%USERPROFILE%\\Docs" },
  web_filter: { block_domains: ["news.example"] },
  desktop_shortcuts: [{ name: "CRM", url: "https://crm.example.com", icon: "https://crm.example.com/i.png" }],
  desktop_shortcuts_folder: "Work Apps",
};

describe("settings", () => {
  test("theme and No change round-trip, every other section byte-identical", async () => {
    const seed = async (harness) => value(harness, "update_profile", { profile: { mode: "work", name: "Work", config: RICH_WORK } });
    await withSettings(async ({ harness, page }) => {
      const before = await profileOf(harness, "work");
      await work(page).getByRole("button", { name: "Dark" }).click();
      await until(harness, (c) => c.theme?.appearance === "dark");
      await work(page).getByRole("button", { name: "No change" }).click();
      const after = await until(harness, (c) => !("theme" in c));
      assert.equal(JSON.stringify(after), JSON.stringify(before.config));
      assert.deepEqual(after, RICH_WORK);
      for (const [size, viewport] of [
        ["900x640", WIDE],
        ["720x520", SMALL],
      ]) {
        await page.setViewportSize(viewport);
        await screenshot(page, `settings-${size}`);
      }
    }, { seed });
  });

  test('launch delay: "" → 0, "1.5" → 1500, "-1" → key absent', async () => {
    await withSettings(async ({ harness, page }) => {
      const field = work(page).getByRole("spinbutton");
      for (const [text, check] of [
        ["", (c) => c.app_launch_delay_ms === 0],
        ["1.5", (c) => c.app_launch_delay_ms === 1500],
        ["-1", (c) => !("app_launch_delay_ms" in c)],
      ]) {
        await field.fill(text);
        await until(harness, check);
      }
      assert.equal(await field.inputValue(), "2");
    });
  });

  test("shortcuts: a name alone is not saved, no icon key, favicon address", async () => {
    await withSettings(async ({ harness, page, pictures }) => {
      const w = work(page);
      await w.getByRole("button", { name: "+ Add app" }).click();
      await w.getByLabel("Shortcut name").fill("CRM");
      await page.waitForTimeout(300);
      assert.equal("desktop_shortcuts" in (await profileOf(harness, "work")).config, false);
      await w.getByLabel("Shortcut address").fill("crm.example.com");
      const c = await until(harness, (c) => c.desktop_shortcuts?.length === 1);
      assert.deepEqual(c.desktop_shortcuts, [{ name: "CRM", url: "crm.example.com" }]);
      const icon = w.getByTestId("site-icon").locator("img");
      await icon.waitFor();
      const src = await icon.getAttribute("src");
      assert.match(src, /^https:\/\/[^/]+\/ip3\/crm\.example\.com\.ico$/);
      assert.ok(pictures.includes(src), `the icon was fetched from ${src}`);
      assert.equal(await icon.evaluate((img) => img.naturalWidth), 1);
    });
  });

  test("browser choice with none detected; the two app pickers", async () => {
    await withSettings(async ({ harness, page }) => {
      const w = work(page);
      await w.getByText("No browsers detected here — profile name entered manually · Windows only").waitFor();
      await w.getByLabel("Browser", { exact: true }).selectOption("firefox");
      await until(harness, (c) => c.browser?.browser === "firefox" && c.browser.profile === "");
      await w.getByPlaceholder("Profile 1 / Work").fill("work");
      await until(harness, (c) => c.browser?.profile === "work");
      const launch = w.locator("div").filter({ has: page.getByText("Launch on entering this mode", { exact: true }) }).last();
      await launch.getByRole("button", { name: "Slack" }).click();
      await until(harness, (c) => JSON.stringify(c.auto_launch) === '["slack:"]');
      const minimise = w.locator("div").filter({ has: page.getByText("Minimise on entering this mode", { exact: true }) }).last();
      await minimise.getByPlaceholder("Add an app by window/process name…").fill("Zoom");
      await minimise.getByPlaceholder("Add an app by window/process name…").press("Enter");
      await until(harness, (c) => JSON.stringify(c.auto_close) === '[{"match":"Zoom","action":"minimise"}]');
      // The chip shows the saved selection once the save has come back.
      await minimise.getByRole("button", { name: "Zoom", pressed: true }).waitFor();
    });
  });

  test("the focus card saves the blocked ids and the Work block list", async () => {
    await withSettings(async ({ harness, page }) => {
      const tile = page.getByRole("button", { name: /Allowed$/ }).first();
      const label = (await tile.locator("span").first().textContent()).trim();
      await tile.click();
      await page.getByRole("button", { name: new RegExp(`^${label}.*Blocked in Work$`) }).waitFor();
      await until(harness, (c) => (c.web_filter?.block_domains.length ?? 0) > 0);
      const stored = await value(harness, "get_distractions");
      const chosen = stored.find((d) => d.label === label);
      assert.equal(chosen.blocked, true);

      // Turning a category off saves again but never asks for blocker access.
      await page.getByRole("button", { name: new RegExp(`^${label}.*Blocked in Work$`) }).click();
      await page.getByRole("button", { name: new RegExp(`^${label}.*Allowed$`) }).waitFor();
      await until(harness, (c) => !(c.web_filter?.block_domains.length > 0));
      const calls = (await e2eState(page)).calls.filter((c) => ["set_distractions", "ensure_blocker_access"].includes(c.cmd));
      assert.deepEqual(calls, [
        { cmd: "set_distractions", args: { categoryIds: [chosen.id] } },
        { cmd: "ensure_blocker_access", args: {} },
        { cmd: "set_distractions", args: { categoryIds: [] } },
      ]);
    });
  });

  test('connecting to a refused portal shows "invalid configuration: config fetch failed: …" and keeps the texts', async () => {
    await withSettings(async ({ page }) => {
      await page.getByRole("tab", { name: "Status" }).click();
      await page.getByLabel("Portal URL").fill("http://127.0.0.1:9");
      await page.getByLabel("Organisation id").fill("acme");
      await page.getByRole("button", { name: "Connect" }).click();
      await page.getByRole("alert").filter({ hasText: /^invalid configuration: config fetch failed: / }).waitFor();
      assert.equal(await page.getByLabel("Portal URL").inputValue(), "http://127.0.0.1:9");
      assert.equal(await page.getByLabel("Organisation id").inputValue(), "acme");
    });
  });
});
