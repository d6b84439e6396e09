// Plays the desktop shell's bridge object over the test harness's HTTP
// endpoints, so the page bundle under test is the one the program embeds.
// Injected before the page's own script (not subject to the page's policy);
// the rig prepends `window.__TANDREL_E2E_TOKEN__ = "…";`.
(() => {
  const token = window.__TANDREL_E2E_TOKEN__;
  const e2e = (window.__TANDREL_E2E__ ??= { calls: [], violations: [], listening: {}, events: [] });

  async function post(path, body) {
    const res = await fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Harness-Token": token },
      body: JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`${path} answered HTTP ${res.status}`);
    return res.json();
  }

  function settle(reply) {
    if (reply.ok) return reply.value;
    throw reply.error;
  }

  let source = null;
  let opened = null;
  function events() {
    if (!opened) {
      source = new EventSource(`/__ipc/events?token=${encodeURIComponent(token)}`);
      opened = new Promise((resolve) => source.addEventListener("open", resolve, { once: true }));
    }
    return opened;
  }

  window.__TANDREL_IPC__ = {
    async invoke(cmd, args) {
      e2e.calls.push({ cmd, args });
      return settle(await post("/__ipc/invoke", { cmd, args: args ?? {} }));
    },
    // A long call's progress arrives as "shell://progress" events
    // {call, event, data} while the call runs.
    async call(service, args, onEvent) {
      let onProgress = null;
      if (onEvent) {
        await events();
        onProgress = (e) => {
          const p = JSON.parse(e.data);
          if (p.call === service) onEvent({ event: p.event, data: p.data });
        };
        source.addEventListener("shell://progress", onProgress);
      }
      try {
        return settle(await post("/__ipc/shell", { call: service, args: args ?? {} }));
      } finally {
        if (onProgress) source.removeEventListener("shell://progress", onProgress);
      }
    },
    async listen(event, handler) {
      await events();
      const onMessage = (e) => {
        e2e.events.push(event);
        handler(JSON.parse(e.data));
      };
      source.addEventListener(event, onMessage);
      e2e.listening[event] = (e2e.listening[event] ?? 0) + 1;
      return () => {
        source.removeEventListener(event, onMessage);
        e2e.listening[event] -= 1;
      };
    },
  };
})();
