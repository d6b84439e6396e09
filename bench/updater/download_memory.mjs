// Peak memory of an update download that never ends: a loopback HTTPS
// server offers a release whose body goes on for ever, the harness downloads
// it until the size cap (256 MiB) refuses it, and the harness's peak resident
// set (VmHWM) is compared with that of a run that only answers
// `shell app.version`. The target: under 64 MiB above that idle figure.
//
//   node bench/updater/download_memory.mjs [path/to/tandrel-harness]
//
// Default harness: build/release/tools/tandrel-harness (a release build;
// a sanitizer build's figures say little). Needs openssl and minisign.
// Exits 1 when the figure misses the target.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { arch, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const harness = resolve(process.argv[2] ?? join(here, "../../build/release/tools/tandrel-harness"));
const kTargetMiB = 64;
const MiB = 1024 * 1024;

console.log("a full run takes a few seconds");
const tmp = mkdtempSync(join(tmpdir(), "tandrel-download-memory-"));
process.on("exit", () => rmSync(tmp, { recursive: true, force: true }));

function run(program, args) {
  const r = spawnSync(program, args, { cwd: tmp, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${program} failed: ${r.stderr ?? r.error}`);
}

// A certificate for 127.0.0.1 that is its own authority.
run("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
  "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
  "-addext", "basicConstraints=critical,CA:TRUE"]);
// A release key and a signature of the right key for the offered version;
// the download is refused at the cap long before the signature is checked.
run("minisign", ["-G", "-f", "-W", "-p", "release.pub", "-s", "release.key"]);
const platform = `linux-${arch() === "x64" ? "x86_64" : arch() === "arm64" ? "aarch64" : arch()}`;
writeFileSync(join(tmp, "small"), "small");
run("minisign", ["-S", "-s", "release.key", "-m", "small", "-x", "small.minisig", "-t", `tandrel 999.0.0 ${platform}`]);
const pubkey = readFileSync(join(tmp, "release.pub")).toString("base64");

let served = 0;
const server = createServer({ key: readFileSync(join(tmp, "key.pem")), cert: readFileSync(join(tmp, "cert.pem")) },
  (req, res) => {
    if (req.url === "/latest.json") {
      const url = `https://127.0.0.1:${server.address().port}/tandrel`;
      const minisig = readFileSync(join(tmp, "small.minisig"), "utf8");
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ version: "999.0.0", artifacts: { [platform]: { url, minisig } } }));
      return;
    }
    // No length, no end: chunks for as long as the client reads.
    res.writeHead(200, { "Content-Type": "application/octet-stream" });
    const chunk = Buffer.alloc(64 * 1024, 0x7f);
    let open = true;
    res.on("close", () => (open = false));
    const pump = () => {
      while (open) {
        served += chunk.length;
        if (!res.write(chunk)) return res.once("drain", pump);
      }
    };
    pump();
  });
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));

// Runs the harness and follows its peak resident set until it ends.
function peak(name, args) {
  const home = join(tmp, name, "home");
  const root = join(tmp, name, "root");
  mkdirSync(home, { recursive: true });
  mkdirSync(root, { recursive: true });
  const child = spawn(harness, ["--data-dir", join(tmp, name, "data"), ...args], {
    env: {
      HOME: home,
      TANDREL_SYSROOT: root,
      PATH: process.env.PATH,
      TANDREL_LOG: "warn",
      // A sanitizer build's options (its quarantine holds freed memory).
      ...(process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: process.env.ASAN_OPTIONS } : {}),
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let hwm = 0;
  let last = "";
  const sample = () => {
    try {
      const m = readFileSync(`/proc/${child.pid}/status`, "utf8").match(/^VmHWM:\s+(\d+) kB/m);
      if (m) hwm = Math.max(hwm, Number(m[1]) * 1024);
    } catch {}
  };
  const timer = setInterval(sample, 10);
  child.stdout.on("data", (d) => {
    sample();
    const lines = d.toString().trimEnd().split("\n");
    last = lines[lines.length - 1];
  });
  child.stderr.on("data", () => {});
  return new Promise((ok) =>
    child.on("exit", (code) => {
      clearInterval(timer);
      ok({ hwm, code, last });
    }));
}

const idle = await peak("idle", ["shell", "app.version"]);
writeFileSync(join(tmp, "target"), "old program");
const started = Date.now();
const download = await peak("download", ["--update-endpoint", `https://127.0.0.1:${server.address().port}/latest.json`,
  "--update-pubkey", pubkey, "--ca-file", join(tmp, "cert.pem"), "--install-target", join(tmp, "target"),
  "shell", "updater.download_and_install"]);
const seconds = (Date.now() - started) / 1000;
server.close();
server.closeAllConnections?.();

const above = (download.hwm - idle.hwm) / MiB;
console.log(`harness:        ${harness}`);
console.log(`idle peak RSS:  ${(idle.hwm / MiB).toFixed(1)} MiB (shell app.version)`);
console.log(`download peak:  ${(download.hwm / MiB).toFixed(1)} MiB after ${(served / MiB).toFixed(0)} MiB served in ${seconds.toFixed(1)} s`);
console.log(`above idle:     ${above.toFixed(1)} MiB (target: under ${kTargetMiB} MiB)`);
console.log(`harness said:   ${download.last} (exit ${download.code})`);
const refused = download.code !== 0 && /exceeds/.test(download.last);
if (!refused) console.log("MISSED: the endless download was not refused at the cap");
if (above >= kTargetMiB) console.log(`MISSED: ${above.toFixed(1)} MiB above idle`);
process.exit(refused && above < kTargetMiB ? 0 : 1);
