// Measures how soon the page shows its first data (the mode read from the
// real dispatcher) against a blank start of the same bundle, whose bridge
// never answers, so only loading and the first render count. Prints the
// medians of several cold loads; fails when the page needs more than twice
// the blank start.
//
//   node e2e/measure-startup.mjs [RUNS]
import { launchBrowser, openPage, startHarness } from "./rig.mjs";

const runs = Number(process.argv[2] ?? 15);

// Notes (in page time, from the start of navigation) when the active mode
// first shows its dash and when it first shows a mode.
const timer = `(() => {
  const t = (window.__TANDREL_TIMING__ = { blank: null, data: null });
  new MutationObserver(() => {
    const el = document.querySelector('[data-testid="active-mode"]');
    if (!el) return;
    if (t.blank === null) t.blank = performance.now();
    if (t.data === null && /^(Personal|Work)$/.test(el.textContent)) t.data = performance.now();
  }).observe(document, { childList: true, subtree: true, characterData: true });
})();`;

// Makes every command wait for ever, for the blank start.
const silence = `window.__TANDREL_IPC__.invoke = () => new Promise(() => {});`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

const harness = await startHarness();
const browser = await launchBrowser();
const blank = [];
const data = [];
try {
  for (let i = 0; i < runs; i++) {
    for (const kind of ["blank", "data"]) {
      const { page, context } = await openPage(browser, harness, {
        initScripts: kind === "blank" ? [timer, silence] : [timer],
      });
      await page.waitForFunction((k) => window.__TANDREL_TIMING__?.[k] !== null, kind === "blank" ? "blank" : "data");
      const t = await page.evaluate(() => window.__TANDREL_TIMING__);
      (kind === "blank" ? blank : data).push(kind === "blank" ? t.blank : t.data);
      await context.close();
    }
  }
} finally {
  await browser.close();
  await harness.stop();
}
const b = median(blank);
const d = median(data);
const ratio = d / b;
console.log(
  `page start-up over ${runs} cold loads: blank ${b.toFixed(1)} ms, first data ${d.toFixed(1)} ms, ratio ${ratio.toFixed(2)} (limit 2)`,
);
process.exit(ratio <= 2 ? 0 : 1);
