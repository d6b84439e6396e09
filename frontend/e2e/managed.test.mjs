// The managed card, the notices and leaving management in Chromium against
// the real dispatcher and a stand-in organisation portal on 127.0.0.1.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startPortal } from "./portal.mjs";
import { assertClean, e2eState, launchBrowser, openPage, screenshot, startHarness, waitForData } from "./rig.mjs";

const NOTICE_BODY = "<b>x</b>\nSecond line <img src=x onerror=window.__pwned=1>";
const DOCUMENT = {
  version: 1,
  org_name: "Acme",
  assurance: {
    enabled: true,
    posture_signals: [],
    attestations: [{ id: "aup", text: "I follow the <i>acceptable use</i> policy.", cadence_days: 90 }],
    comms: [{ id: "n1", title: "Welcome <b>aboard</b>", body: NOTICE_BODY, requires_ack: true }],
  },
};

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

/** A fresh harness enrolled with a fresh portal (not yet pulled), and the page. */
async function withManaged(body) {
  const portal = await startPortal(DOCUMENT);
  // The background pull would race the test's own reads: it waits an hour.
  const harness = await startHarness({ serveArgs: ["--pull-delay-ms", "3600000"] });
  let opened;
  try {
    await value(harness, "set_managed_source", { url: portal.url, orgId: "org_acme" });
    opened = await openPage(browser, harness);
    await waitForData(opened.page);
    await body({ harness, portal, ...opened });
    await assertClean(opened);
  } finally {
    await opened?.context.close();
    await harness.stop();
    await portal.stop();
  }
}

async function value(harness, cmd, args) {
  const reply = await harness.invoke(cmd, args);
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value;
}

/** The sync line's text, blanks collapsed. */
async function syncLine(page) {
  const line = page.locator("p").filter({ hasText: /^(Not yet synced|Synced|Sync failed: )/ });
  return (await line.innerText()).replace(/\s+/g, " ").trim();
}

async function reloaded(page) {
  await page.reload();
  await waitForData(page);
}

describe("managed", () => {
  test("the sync line's four forms: never, synced, failed, and the age", async () => {
    await withManaged(async ({ harness, portal, page }) => {
      await page.getByText("Configured", { exact: true }).waitFor();
      assert.equal(await syncLine(page), "Not yet synced");

      await page.getByRole("button", { name: "Sync now" }).click();
      await page.getByText("Managed by Acme", { exact: true }).first().waitFor();
      assert.equal(await syncLine(page), "Synced · just now");
      assert.deepEqual(
        portal.requests.filter((r) => r.method === "GET").map((r) => r.path),
        ["/api/config/org_acme"],
      );
      const caption = page.getByRole("heading", { name: "Managed configuration", exact: true });
      assert.equal(await caption.innerText(), "Managed configuration");
      await screenshot(page, "status-managed-900x640");

      // Portal down: the copy fetched for this source still counts as synced.
      portal.config = 503;
      await page.getByRole("button", { name: "Sync now" }).click();
      await page.getByRole("button", { name: "Sync now" }).waitFor();
      assert.equal((await value(harness, "get_config_status")).pull_status, "ok: Acme (from cache)");
      assert.equal(await syncLine(page), "Synced · just now");

      // Another organisation has no copy: the pull fails and says why.
      await page.getByRole("button", { name: "Disconnect" }).click();
      await page.getByLabel("Organisation id").waitFor();
      await reloaded(page);
      await page.getByLabel("Organisation id").fill("org_other");
      await page.getByLabel("Portal URL").fill(portal.url);
      await page.getByRole("button", { name: "Connect" }).click();
      const reason = "invalid configuration: portal returned 503 Service Unavailable";
      await page.getByRole("alert").filter({ hasText: reason }).waitFor();
      await reloaded(page);
      assert.equal(await syncLine(page), `Sync failed: ${reason} · just now`);

      const twoHoursAgo = Math.floor(Date.now() / 1000) - 7200;
      harness.sql(`UPDATE app_meta SET value = '${twoHoursAgo}' WHERE key = 'pull_at';`);
      await reloaded(page);
      assert.equal(await syncLine(page), `Sync failed: ${reason} · 2h ago`);
    });
  });

  test("organisation texts show as text: a notice body <b>x</b>, titles, attestations", async () => {
    await withManaged(async ({ harness, page }) => {
      await value(harness, "refresh_managed_config");
      await page.getByRole("tab", { name: "Settings" }).click();
      const notice = page.getByRole("button", { name: /Welcome <b>aboard<\/b>/ });
      await notice.click();
      const body = page.getByText("<b>x</b>", { exact: false });
      await body.waitFor();
      assert.equal(await body.innerText(), NOTICE_BODY);
      await page.getByText("I follow the <i>acceptable use</i> policy.", { exact: true }).waitFor();
      // The only bold element is the privacy card's own.
      assert.deepEqual(await page.locator("#root b").allInnerTexts(), ["opaque enrolment ID"]);
      assert.equal(await page.locator("#root i, img[src='x']").count(), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      // Opening an unread notice marks it read, once.
      const marks = (await e2eState(page)).calls.filter((c) => c.cmd === "mark_comm_read");
      assert.deepEqual(marks, [{ cmd: "mark_comm_read", args: { id: "n1" } }]);
      await screenshot(page, "settings-managed-900x640");
    });
  });

  for (const [portalState, message] of [
    ["up", "This device has left management. A final record was sent to your organisation."],
    ["down", "This device has left management. The final record will send when it next reaches the portal."],
  ]) {
    test(`leaving management with the portal ${portalState} shows its message`, async () => {
      await withManaged(async ({ harness, portal, page }) => {
        await value(harness, "refresh_managed_config");
        await reloaded(page);
        await page.getByRole("tab", { name: "Settings" }).click();
        await page.getByRole("button", { name: "Leave management…" }).click();
        await page.getByRole("button", { name: "Cancel" }).click();
        await page.getByRole("button", { name: "Leave management…" }).click();
        if (portalState === "down") await portal.stop();
        await page.getByRole("button", { name: "Yes, leave management" }).click();
        await page.getByText(message, { exact: true }).waitFor();
        if (portalState === "up") await screenshot(page, "left-management-900x640");
        assert.equal(await page.getByRole("button", { name: /leave management/i }).count(), 0);

        const state = await e2eState(page);
        assert.deepEqual(
          state.calls.filter((c) => c.cmd === "perform_offboarding"),
          [{ cmd: "perform_offboarding", args: {} }],
        );
        const evidence = portal.requests.filter((r) => r.method === "POST" && r.path === "/api/evidence");
        assert.equal(evidence.length, portalState === "up" ? 1 : 0);
        assert.equal((await value(harness, "get_config_status")).managed, false);
        // The page's store is left alone: no flash, and the Status tab still
        // shows the managed card until the next read.
        assert.deepEqual(state.flashes, []);
        await page.getByRole("tab", { name: "Status" }).click();
        await page.getByText("Managed by Acme", { exact: true }).first().waitFor();
      });
    });
  }
});
