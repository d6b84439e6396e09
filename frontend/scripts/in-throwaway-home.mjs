// Runs a command (the page's browser tests) with a HOME of its own, a fresh
// temp folder, and fails when the command left anything in it but the npm
// cache: a test run must leave the HOME it runs with as it was. The XDG
// folders the environment names are dropped, so that what would go there
// lands in the throwaway HOME and is seen.
//
//   node in-throwaway-home.mjs COMMAND [ARG...]
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";

const [command, ...args] = process.argv.slice(2);
const home = mkdtempSync(join(tmpdir(), "tandrel-throwaway-home-"));
const env = { ...process.env, HOME: home };
for (const name of ["XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"]) delete env[name];

// Within the test's own time limit (15 minutes), so that its clean-up runs.
const run = spawnSync(command, args, { stdio: "inherit", env, timeout: 14 * 60 * 1000, killSignal: "SIGKILL" });

// The paths of what is in `dir`, down to the first file or empty folder of
// each branch, at most 20.
function leftIn(dir, found = []) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (found.length >= 20) break;
    const path = join(dir, entry.name);
    if (dir === home && entry.name === ".npm") continue;
    if (entry.isDirectory() && !entry.isSymbolicLink() && readdirSync(path).length > 0) leftIn(path, found);
    else found.push(relative(home, path));
  }
  return found;
}
const left = leftIn(home);
rmSync(home, { recursive: true, force: true });

if (run.error) {
  console.error(`in-throwaway-home: ${command}: ${run.error.message}`);
  process.exit(1);
}
if (left.length > 0) {
  console.error(`in-throwaway-home: the run left in HOME (only .npm may be there): ${left.join(", ")}`);
  process.exit(1);
}
process.exit(run.status ?? 1);
