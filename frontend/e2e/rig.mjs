// The browser-test rig: a test harness serving the embedded page and the
// real dispatcher on loopback, Debian's Chromium driven by playwright-core,
// the host bridge played over HTTP, and checks that nothing broke the page's
// policy or threw.
import { spawn, spawnSync } from "node:child_process";
import { accessSync, chmodSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.TANDREL_BUILD_DIR ?? resolve(here, "../../build/test");
export const harnessPath = process.env.TANDREL_HARNESS ?? join(buildDir, "tools/tandrel-harness");
/** The page build's output, which the harness must serve byte for byte. */
export const pageDist = process.env.TANDREL_PAGE_DIST ?? join(buildDir, "frontend/dist");
export const artefacts = process.env.TANDREL_PAGE_ARTEFACTS ?? join(buildDir, "page-screenshots");
/**
 * The program's version, which the page must show: the project version CTest
 * passes, else the project() line of CMakeLists.txt, the one place it is kept.
 */
export const programVersion =
  process.env.TANDREL_PROJECT_VERSION ??
  readFileSync(resolve(here, "../../CMakeLists.txt"), "utf8").match(/^project\(Tandrel VERSION ([0-9.]+)/m)[1];

export const WIDE = { width: 900, height: 640 };
export const SMALL = { width: 720, height: 520 };

// Chromium's background services would try the (closed) network.
const CHROMIUM_ARGS = [
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

function findChromium() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(dir, "chromium");
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return "/usr/bin/chromium";
}

/**
 * Debian's Chromium with a profile of its own (playwright's temp folder) and
 * a HOME and XDG folders of its own, removed once it has closed: it writes
 * crash reports under its configuration folder and its settings cache
 * (dconf) under the cache or runtime folder, none of which may be the
 * user's.
 */
export async function launchBrowser() {
  const home = mkdtempSync(join(tmpdir(), "tandrel-e2e-browser-"));
  const folders = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_RUNTIME_DIR: join(home, "run"),
  };
  for (const dir of Object.values(folders)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  try {
    const browser = await chromium.launch({
      executablePath: findChromium(),
      args: CHROMIUM_ARGS,
      env: { ...process.env, ...folders },
    });
    browser.on("disconnected", () => rmSync(home, { recursive: true, force: true }));
    return browser;
  } catch (e) {
    rmSync(home, { recursive: true, force: true });
    throw e;
  }
}

const FAKE_TOOL = "#!/bin/sh\nexit 0\n";

function writeTool(path) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, FAKE_TOOL);
  chmodSync(path, 0o755);
}

/**
 * Starts `tandrel-harness serve` on a machine of its own in a temp folder:
 * HOME, data and cache folders, a system root (so no test touches the real
 * /etc/hosts) and do-nothing stand-ins of the macOS tools as the only PATH.
 * `serveArgs` go to the serve verb (such as the pull loop's pacing). By
 * default the background pull waits an hour, so a test that stores a portal
 * address (even an unreachable one) never makes the harness reach out to it.
 */
export async function startHarness({ serveArgs = ["--pull-delay-ms", "3600000"] } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "tandrel-e2e-"));
  const home = join(dir, "home");
  const root = join(dir, "root");
  const bin = join(dir, "bin");
  mkdirSync(home, { recursive: true });
  mkdirSync(join(root, "etc"), { recursive: true });
  writeFileSync(join(root, "etc/hosts"), "127.0.0.1 localhost\n");
  for (const tool of ["defaults", "osascript", "scutil", "lpstat", "lpoptions"]) writeTool(join(bin, tool));
  for (const tool of ["killall", "open"]) writeTool(join(root, "usr/bin", tool));

  const env = { HOME: home, PATH: bin, TANDREL_SYSROOT: root, TANDREL_LOG: process.env.TANDREL_LOG ?? "warn" };
  for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
    if (process.env[name]) env[name] = process.env[name];
  }
  const data = join(dir, "data");
  const child = spawn(harnessPath, ["--data-dir", data, "--cache-dir", join(dir, "cache"), "serve", ...serveArgs], {
    env,
    stdio: ["pipe", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));

  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`harness not ready in time\n${stderr}`)), 60_000);
    child.on("error", (e) => reject(e));
    exited.then(({ code }) => reject(new Error(`harness exited (${code}) before it was ready\n${stderr}`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      const m = /^HARNESS_READY (\S+) (\S+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], token: m[2] });
      }
    });
  });

  const request = async (method, path, body) => {
    const res = await fetch(ready.url + path, {
      method,
      headers: { "X-Harness-Token": ready.token, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${path}: HTTP ${res.status} ${text}`);
    return text === "" ? null : JSON.parse(text);
  };

  return {
    ...ready,
    dir,
    get: (path) => request("GET", path),
    post: (path, body = {}) => request("POST", path, body),
    /** One command through the real dispatcher, as the bridge reply. */
    invoke: (cmd, args = {}) => request("POST", "/__ipc/invoke", { cmd, args }),
    /** A statement on the harness's database (the store re-reads at every command). */
    sql(query) {
      const run = spawnSync("sqlite3", [join(data, "tandrel.db"), query], { encoding: "utf8", timeout: 10_000 });
      assert.equal(run.status, 0, run.stderr);
      return run.stdout;
    },
    stderr: () => stderr,
    async stop() {
      try {
        await request("POST", "/__test/quit", {});
      } catch {
        // already gone, or stdin closing will end it
      }
      child.stdin.end();
      const timeout = new Promise((resolve) => setTimeout(() => resolve(null), 20_000));
      const end = await Promise.race([exited, timeout]);
      if (end === null) {
        child.kill("SIGKILL");
        await exited;
      }
      rmSync(dir, { recursive: true, force: true });
      return end;
    },
  };
}

const shim = readFileSync(join(here, "bridge-shim.js"), "utf8");
const observer = readFileSync(join(here, "observe.js"), "utf8");

/**
 * Opens the served page in a fresh browser context with the bridge shim and
 * the observers installed; collects page errors and console errors.
 */
export async function openPage(
  browser,
  harness,
  { viewport = WIDE, reducedMotion = "no-preference", initScripts = [] } = {},
) {
  const context = await browser.newContext({
    viewport,
    reducedMotion,
    extraHTTPHeaders: { "X-Harness-Token": harness.token },
  });
  // Nothing leaves the machine: a request to anywhere but the harness fails,
  // unless a test answers it with a route of its own (later routes win).
  const origin = new URL(harness.url).origin;
  await context.route(
    (url) => url.origin !== origin,
    (route) => route.abort("internetdisconnected"),
  );
  const page = await context.newPage();
  const problems = { pageErrors: [], consoleErrors: [] };
  page.on("pageerror", (e) => problems.pageErrors.push(e.message));
  page.on("console", (m) => {
    if (m.type() === "error") problems.consoleErrors.push(m.text());
  });
  await page.addInitScript({ content: observer });
  await page.addInitScript({ content: `window.__TANDREL_E2E_TOKEN__ = ${JSON.stringify(harness.token)};\n${shim}` });
  for (const content of initScripts) await page.addInitScript({ content });
  await page.goto(`${harness.url}/`);
  return { page, context, problems };
}

/** Waits until the first read has shown a mode and the events are followed. */
export async function waitForData(page) {
  await page.getByTestId("active-mode").filter({ hasText: /^(Personal|Work)$/ }).waitFor();
  await waitForSubscriptions(page);
}

export async function waitForSubscriptions(page) {
  await page.waitForFunction(() => {
    const l = window.__TANDREL_E2E__?.listening ?? {};
    return ["mode-changed", "switch-suggestion", "intelligence-switched", "show-about"].every((e) => l[e] === 1);
  });
}

export function e2eState(page) {
  return page.evaluate(() => structuredClone(window.__TANDREL_E2E__));
}

/**
 * Fails on any policy violation, page error or console error; `expected`
 * lists violations a test caused on purpose (each matched once).
 */
export async function assertClean({ page, problems }, { violations: expected = [], consoleErrors: allowed = [] } = {}) {
  const { violations } = await e2eState(page);
  const unexpected = violations.filter((v) => {
    const i = expected.findIndex((x) => x.directive === v.directive && v.blocked.startsWith(x.blocked));
    if (i < 0) return true;
    expected.splice(i, 1);
    return false;
  });
  assert.deepEqual(unexpected, [], "content-policy violations");
  assert.deepEqual(expected, [], "expected violations that did not happen");
  assert.deepEqual(problems.pageErrors, [], "page errors");
  assert.deepEqual(
    problems.consoleErrors.filter((text) => !allowed.some((re) => re.test(text))),
    [],
    "console errors",
  );
}

export async function screenshot(page, name) {
  mkdirSync(artefacts, { recursive: true });
  await page.screenshot({ path: join(artefacts, `${name}.png`) });
}
