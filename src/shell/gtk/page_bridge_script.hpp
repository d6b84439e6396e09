/*
 * Holds the script text that runs in the top frame before the page's own script and defines a
 * frozen bridge object. Calls go out as JSON text to the named message handlers and come back as
 * promises; events come in through _emit to the subscribed listeners.
 */
#pragma once
// The script the page's top frame gets before its own: the bridge object
// the page's shell module looks for.

#include <string_view>

namespace tandrel::shell::gtk {

// Each subscription wraps its handler in a fresh entry object, so subscribing one function twice
// makes two entries and each unsubscribe removes only its own. _emit walks a copy of the set, so a
// handler that unsubscribes during dispatch does not disturb the loop, and a handler that throws
// is logged without stopping the rest. call drops its progress listener in finally, whether the
// reply resolves or rejects.
inline constexpr std::string_view kBridgeScript = R"js((() => {
  "use strict";
  const handlers = window.webkit.messageHandlers;
  const post = (name, body) =>
    handlers[name].postMessage(JSON.stringify(body)).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  const listeners = new Map();
  const subscribe = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = { handler };
    listeners.get(event).add(entry);
    return () => listeners.get(event).delete(entry);
  };
  const bridge = {
    invoke(cmd, args) {
      return post("invoke", { cmd, args: args ?? {} });
    },
    // A long call's progress arrives as "shell://progress" events
    // {call, event, data} while it runs.
    async call(service, args, onEvent) {
      const stop = onEvent
        ? subscribe("shell://progress", (p) => {
            if (p && p.call === service) onEvent({ event: p.event, data: p.data });
          })
        : null;
      try {
        return await post("shell", { call: service, args: args ?? {} });
      } finally {
        if (stop) stop();
      }
    },
    async listen(event, handler) {
      return subscribe(event, handler);
    },
    _emit(event, payload) {
      for (const entry of [...(listeners.get(event) ?? [])]) {
        try {
          entry.handler(payload);
        } catch (e) {
          console.error(e);
        }
      }
    },
  };
  Object.defineProperty(window, "__TANDREL_IPC__", {
    value: Object.freeze(bridge),
    writable: false,
    configurable: false,
  });
})();
)js";

}  // namespace tandrel::shell::gtk
