// A scripted stand-in for the shell's updater and restart calls, layered over
// the bridge shim: the test sets `window.__FAKE_UPDATER__` (before the page
// loads) to say what the check finds and how the install goes; every call is
// recorded in its `calls`.
(() => {
  const plan = (window.__FAKE_UPDATER__ ??= {});
  plan.calls = [];
  const bridge = window.__TANDREL_IPC__;
  const shellCall = bridge.call.bind(bridge);
  // An install that the test ends later: `window.__FAKE_UPDATER__.finish(error?)`.
  let finish = null;
  plan.finish = (error) => finish?.(error);

  bridge.call = async (service, args, onEvent) => {
    if (service === "updater.check") {
      plan.calls.push(service);
      if (plan.checkError) throw new Error(plan.checkError);
      return plan.update ?? null;
    }
    if (service === "updater.download_and_install") {
      plan.calls.push(`${service} ${args?.rid}`);
      for (const e of plan.progress ?? []) onEvent?.(e);
      if (plan.installError && !plan.hold) throw new Error(plan.installError);
      if (plan.hold) {
        const error = await new Promise((resolve) => {
          finish = resolve;
        });
        if (error) throw new Error(error);
      }
      return null;
    }
    if (service === "process.restart") {
      plan.calls.push(service);
      return null;
    }
    return shellCall(service, args, onEvent);
  };
})();
