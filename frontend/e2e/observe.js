// Records, from the first moment of the page, what the browser tests check
// at the end: policy violations and every mode-switch flash shown.
(() => {
  const e2e = (window.__TANDREL_E2E__ ??= { calls: [], violations: [], listening: {}, events: [] });
  e2e.flashes = [];
  e2e.start = performance.now();
  document.addEventListener("securitypolicyviolation", (e) => {
    e2e.violations.push({ directive: e.effectiveDirective || e.violatedDirective, blocked: e.blockedURI });
  });
  const seen = new WeakSet();
  const watch = () => {
    new MutationObserver(() => {
      for (const el of document.querySelectorAll(".td-switch-overlay")) {
        if (seen.has(el)) continue;
        seen.add(el);
        const flash = { label: el.textContent, shownAt: performance.now(), removedAt: null };
        e2e.flashes.push(flash);
        const gone = new MutationObserver(() => {
          if (!el.isConnected) {
            flash.removedAt = performance.now();
            gone.disconnect();
          }
        });
        gone.observe(document.body, { childList: true, subtree: true });
      }
    }).observe(document.body, { childList: true, subtree: true });
  };
  if (document.body) watch();
  else document.addEventListener("DOMContentLoaded", watch, { once: true });
})();
