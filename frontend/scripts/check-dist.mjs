// Checks a built page folder: exactly index.html, one assets/index-*.js and
// one assets/index-*.css, the document loading both and holding no inline
// script. Prints the sizes; with --max-gzip BYTES it also fails when the
// script is larger than that gzipped (level 9).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { gzipSync } from "node:zlib";

const args = process.argv.slice(2);
const dist = args[0];
const maxIndex = args.indexOf("--max-gzip");
const maxGzip = maxIndex >= 0 ? Number(args[maxIndex + 1]) : undefined;

function fail(message) {
  console.error(`page: ${message}`);
  process.exit(1);
}

if (!dist) fail("usage: check-dist.mjs DIST [--max-gzip BYTES]");

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [relative(dist, path)];
  });
}

const files = walk(dist).sort();
const scripts = files.filter((f) => /^assets\/index-[A-Za-z0-9_-]+\.js$/.test(f));
const styles = files.filter((f) => /^assets\/index-[A-Za-z0-9_-]+\.css$/.test(f));
if (files.length !== 3 || !files.includes("index.html") || scripts.length !== 1 || styles.length !== 1) {
  fail(`expected index.html, one assets/index-*.js and one assets/index-*.css in ${dist}, found: ${files.join(", ")}`);
}

const html = readFileSync(join(dist, "index.html"), "utf8");
for (const asset of [scripts[0], styles[0]]) {
  if (!html.includes(`"/${asset}"`)) fail(`index.html does not load /${asset}`);
}
for (const tag of html.match(/<script\b[^>]*>/g) ?? []) {
  if (!/\bsrc=/.test(tag)) fail(`index.html holds an inline script: ${tag}`);
}

const size = (f) => {
  const bytes = readFileSync(join(dist, f));
  return { raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
};
const js = size(scripts[0]);
const css = size(styles[0]);
const kib = (n) => (n / 1024).toFixed(1);
console.log(
  `page: ${scripts[0]} ${js.raw} B, gzip ${js.gzip} B (${kib(js.gzip)} KiB)` +
    (maxGzip ? ` of ${kib(maxGzip)} KiB allowed` : "") +
    `; ${styles[0]} ${css.raw} B, gzip ${css.gzip} B; index.html ${size("index.html").raw} B`,
);
if (maxGzip !== undefined && js.gzip > maxGzip) {
  fail(`the page script is ${js.gzip} B gzipped, over the ${maxGzip} B budget`);
}
