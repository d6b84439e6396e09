// Stands in for the built page until the build embeds it: shows the version
// through the shell call, so the bridge can be seen working.
const ipc = window.__TANDREL_IPC__;
if (ipc && typeof ipc.shell === "function") {
  ipc.shell("app.version", {}).then((version) => {
    document.getElementById("status").textContent = "Tandrel " + version;
  });
}
