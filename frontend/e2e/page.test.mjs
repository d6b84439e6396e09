// The built page in Debian's Chromium against the real dispatcher
// (tandrel-harness serve): first load, switches and their flash, events from
// the status bar, the About dialog, real error texts, outside text shown as
// text, and the content policy.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  SMALL,
  WIDE,
  assertClean,
  e2eState,
  launchBrowser,
  openPage,
  pageDist,
  screenshot,
  startHarness,
  waitForData,
} from "./rig.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** Runs a test body against a fresh harness and page, then checks the page stayed clean. */
async function withPage(options, body) {
  const harness = await startHarness();
  let opened;
  try {
    opened = await openPage(browser, harness, options);
    await body({ harness, ...opened });
  } finally {
    await opened?.context.close();
    await harness.stop();
  }
}

const activeMode = (page) => page.getByTestId("active-mode");

/** Texts whose style draws them other than worded (capitals, small capitals). */
function restyledTexts(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("body *")]
      .filter((el) => [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()))
      .filter((el) => {
        const style = getComputedStyle(el);
        return style.textTransform !== "none" || style.fontVariantCaps !== "normal";
      })
      .map((el) => el.textContent.trim()),
  );
}

describe("page", () => {
  test("first load shows Personal with no flash; each tab at both sizes", async () => {
    await withPage({}, async ({ page, problems }) => {
      await waitForData(page);
      assert.equal(await activeMode(page).textContent(), "Personal");
      assert.equal(await page.getByRole("button", { name: "In Personal" }).isDisabled(), true);
      assert.equal(await page.getByRole("button", { name: "Switch to Work" }).isEnabled(), true);
      await page.getByText("Modules on this device").waitFor();
      await page.waitForTimeout(300);
      assert.deepEqual((await e2eState(page)).flashes, []);

      for (const [size, viewport] of [
        ["900x640", WIDE],
        ["720x520", SMALL],
      ]) {
        await page.setViewportSize(viewport);
        for (const tab of ["Status", "Settings", "Automation"]) {
          await page.getByRole("tab", { name: tab }).click();
          await page.waitForTimeout(50);
          await screenshot(page, `${tab.toLowerCase()}-${size}`);
        }
        await page.getByRole("tab", { name: "Status" }).click();
      }
      await assertClean({ page, problems });
    });
  });

  test("captions and every other text show as worded, in every tab (rendered text)", async () => {
    await withPage({}, async ({ page, problems }) => {
      await waitForData(page);
      await page.getByText("Modules on this device").waitFor();
      // innerText is what the browser draws: it applies text-transform.
      for (const caption of ["Active mode", "Managed configuration", "Modules on this device"]) {
        const heading = page.getByRole("heading", { name: caption, exact: true });
        assert.equal(await heading.innerText(), caption);
      }
      await screenshot(page, "status-captions-900x640");
      for (const tab of ["Status", "Settings", "Automation"]) {
        await page.getByRole("tab", { name: tab }).click();
        await page.waitForTimeout(50);
        assert.deepEqual(await restyledTexts(page), [], `${tab}: texts drawn other than worded`);
      }
      await assertClean({ page, problems });
    });
  });

  test('"Switch to Work" flashes "Work" once, sends one switch_mode and no mode-changed', async () => {
    await withPage({}, async ({ page, problems, harness }) => {
      await waitForData(page);
      const before = (await e2eState(page)).calls.length;
      await page.getByRole("button", { name: "Switch to Work" }).click();
      await page.locator(".td-switch-overlay").waitFor();
      await page.waitForTimeout(120);
      await screenshot(page, "flash-work-900x640");
      await activeMode(page).filter({ hasText: "Work" }).waitFor();
      await page.locator(".td-switch-overlay").waitFor({ state: "detached", timeout: 3000 });
      await page.waitForTimeout(300);

      const state = await e2eState(page);
      assert.deepEqual(state.calls.slice(before), [{ cmd: "switch_mode", args: { mode: "work" } }]);
      assert.deepEqual(
        state.flashes.map((f) => f.label),
        ["Work"],
      );
      const [flash] = state.flashes;
      const shownFor = flash.removedAt - flash.shownAt;
      // About a second; the upper bound leaves room for a busy machine
      // (the safety timer alone would end it at 1.2 s).
      assert.ok(shownFor > 800 && shownFor < 2000, `flash shown for ${shownFor} ms`);
      assert.deepEqual(state.events, [], "no event reached the page");
      assert.equal(await page.getByRole("button", { name: "In Work" }).isDisabled(), true);
      const status = await harness.invoke("get_status");
      assert.equal(status.value.current_mode, "work");
      await assertClean({ page, problems });
    });
  });

  test("with reduced motion the flash ends almost at once", async () => {
    await withPage({ reducedMotion: "reduce" }, async ({ page, problems }) => {
      await waitForData(page);
      await page.getByRole("button", { name: "Switch to Work" }).click();
      await activeMode(page).filter({ hasText: "Work" }).waitFor();
      await page.locator(".td-switch-overlay").waitFor({ state: "detached", timeout: 3000 });
      const { flashes } = await e2eState(page);
      assert.equal(flashes.length, 1);
      // Well before the 1.2 s safety timer: the 1 ms animation's end removed it.
      const shownFor = flashes[0].removedAt - flashes[0].shownAt;
      assert.ok(shownFor < 600, `flash shown for ${shownFor} ms`);
      await assertClean({ page, problems });
    });
  });

  test("a switch from the status-bar menu flashes the page", async () => {
    await withPage({}, async ({ page, problems, harness }) => {
      await waitForData(page);
      await harness.post("/__test/tray", { menu: "switch_work" });
      await activeMode(page).filter({ hasText: "Work" }).waitFor();
      await page.locator(".td-switch-overlay").waitFor({ state: "detached", timeout: 3000 });
      const state = await e2eState(page);
      assert.deepEqual(state.events, ["mode-changed"]);
      assert.deepEqual(
        state.flashes.map((f) => f.label),
        ["Work"],
      );
      assert.ok(!state.calls.some((c) => c.cmd === "switch_mode"));
      await assertClean({ page, problems });
    });
  });

  test('"show-about" opens the dialog over any tab; Escape and the backdrop close it', async () => {
    await withPage({}, async ({ page, problems, harness }) => {
      await waitForData(page);
      await page.getByRole("tab", { name: "Automation" }).click();
      await harness.post("/__test/tray", { menu: "about" });
      const dialog = page.getByRole("dialog", { name: "About Tandrel" });
      await dialog.waitFor();
      await dialog.getByText("Version 0.1.0").waitFor();
      await screenshot(page, "about-900x640");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });

      await page.getByRole("button", { name: "About" }).click();
      await dialog.click({ position: { x: 20, y: 60 } });
      assert.equal(await dialog.isVisible(), true, "a click inside the card keeps it open");
      await page.mouse.click(10, 10);
      await dialog.waitFor({ state: "detached" });
      assert.equal(await page.getByRole("tab", { name: "Automation", selected: true }).count(), 1);
      await assertClean({ page, problems });
    });
  });

  test('a poisoned lock shows "state lock poisoned" and "—"', async () => {
    await withPage({}, async ({ page, problems, harness }) => {
      await waitForData(page);
      await harness.post("/__test/poison");
      await page.reload();
      await page.getByRole("alert").filter({ hasText: "state lock poisoned" }).waitFor();
      assert.equal(await activeMode(page).textContent(), "—");
      await screenshot(page, "poisoned-900x640");
      await assertClean({ page, problems });
    });
  });

  test('a missing Work profile shows "profile not found: work"', async () => {
    await withPage({}, async ({ page, problems, harness }) => {
      await waitForData(page);
      harness.sql("DELETE FROM profiles WHERE mode = 'work';");
      await page.getByRole("button", { name: "Switch to Work" }).click();
      await page.getByRole("alert").filter({ hasText: /^profile not found: work$/ }).waitFor();
      assert.equal(await activeMode(page).textContent(), "Personal");
      assert.equal(await page.getByRole("button", { name: "Switch to Work" }).isEnabled(), true);
      assert.deepEqual((await e2eState(page)).flashes, []);
      await assertClean({ page, problems });
    });
  });

  test("outside text is shown as text, never as HTML", async () => {
    const evil = "<img src=x onerror=window.__pwned=1>";
    await withPage({}, async ({ page, problems, harness }) => {
      const reply = await harness.invoke("update_profile", { profile: { mode: "work", name: evil, config: {} } });
      assert.equal(reply.ok, true, JSON.stringify(reply));
      harness.sql(
        `INSERT OR REPLACE INTO app_meta(key, value) VALUES ('portal_url', 'https://portal.example'), ` +
          `('org_id', 'org_x'), ('managed_org_name', '${evil}');`,
      );
      await page.reload();
      await waitForData(page);
      await page.getByText(`Managed by ${evil}`, { exact: true }).first().waitFor();
      await page.getByRole("tab", { name: "Settings" }).click();
      // The Work profile's name heads its editor; the organisation's name
      // stands in the leave-management card.
      await page.getByRole("heading", { name: evil, exact: true }).waitFor();
      // The card reads its own status, so it may show a moment later.
      await page.getByText(evil, { exact: true }).nth(1).waitFor();
      assert.equal(await page.getByText(evil, { exact: true }).count(), 2);
      assert.equal(await page.locator('img[src="x"]').count(), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      await assertClean({ page, problems });
    });
  });

  test("the policy blocks an http: image and lets a data: image show", async () => {
    await withPage({}, async ({ page, problems, harness }) => {
      await waitForData(page);
      const pixel =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
      // Another plain-HTTP origin than the page's own.
      const origin = harness.url.replace("127.0.0.1", "localhost");
      const plain = `${origin}/never.png`;
      const result = await page.evaluate(
        ([pixel, plain]) => {
          const load = (src) =>
            new Promise((resolve) => {
              const img = document.createElement("img");
              img.onload = () => resolve(img.naturalWidth);
              img.onerror = () => resolve("blocked");
              img.src = src;
              document.body.append(img);
            });
          return Promise.all([load(pixel), load(plain)]);
        },
        [pixel, plain],
      );
      assert.deepEqual(result, [1, "blocked"]);
      await assertClean(
        { page, problems },
        { violations: [{ directive: "img-src", blocked: origin }], consoleErrors: [/Content Security Policy/] },
      );
    });
  });

  test("the served page is the page build's three files under the policy header, with no inline script", async () => {
    const harness = await startHarness();
    try {
      const res = await fetch(`${harness.url}/`, { headers: { "X-Harness-Token": harness.token } });
      assert.equal(
        res.headers.get("content-security-policy"),
        "default-src 'self'; img-src 'self' asset: http://asset.localhost data: https:; style-src 'self' 'unsafe-inline'",
      );
      const html = await res.text();
      const assets = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)].map((m) => m[1]);
      assert.equal(assets.length, 2);
      assert.match(assets.join(" "), /^\/assets\/index-[\w-]+\.js \/assets\/index-[\w-]+\.css$/);
      for (const tag of html.match(/<script\b[^>]*>/g)) assert.match(tag, /\bsrc=/);
      // Byte for byte what the page build wrote.
      assert.equal(html, readFileSync(join(pageDist, "index.html"), "utf8"));
      for (const path of assets) {
        const served = await fetch(harness.url + path, { headers: { "X-Harness-Token": harness.token } });
        assert.ok(Buffer.from(await served.arrayBuffer()).equals(readFileSync(join(pageDist, path))), path);
      }
    } finally {
      await harness.stop();
    }
  });
});
