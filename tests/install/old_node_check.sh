#!/usr/bin/env bash
# Checks that a machine whose Node.js is too old for the page build (Debian
# 12 ships 18) still builds the page: scripts/install-deps fetches the pinned
# Node.js into .node-toolchain/ and the configure step takes it from there.
#
#   tests/install/old_node_check.sh [KEEP_DIR]
#
# Works on a fresh clone of the committed tree in a temp folder (or KEEP_DIR),
# with a fake `node` first on PATH that reports v18.20.4. Up to the configure
# step the fake runs the real node for anything else (Debian's npm runs on
# its Node 18 this way); during the build it refuses, so a build that used
# it fails. Needs the npm registry; not part of ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$(mktemp -d)}
mkdir -p "$work"
real_node=$(command -v node || true)
[ -n "$real_node" ] || { echo "old_node_check: no node on PATH to stand behind the fake" >&2; exit 1; }

fake=$work/fake-bin
mkdir -p "$fake"
cat >"$fake/node" <<FAKE
#!/bin/sh
echo "\$*" >>"$fake/calls"
if [ "\$1" = "--version" ]; then echo v18.20.4; exit 0; fi
if [ -e "$fake/refuse" ]; then echo "fake node 18: refusing \$*" >&2; exit 1; fi
exec "$real_node" "\$@"
FAKE
chmod +x "$fake/node"
export PATH="$fake:$PATH"
[ "$(node --version)" = v18.20.4 ] || { echo "old_node_check: the fake is not first on PATH" >&2; exit 1; }

clone=$work/clone
rm -rf "$clone"
git clone -q "$root" "$clone"
cd "$clone"

scripts/install-deps
[ -x .node-toolchain/bin/node ] || { echo "old_node_check: no .node-toolchain/" >&2; exit 1; }

cmake -S . -B build/page -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDREL_TESTS=OFF | tee "$work/configure.log"
grep -q "from .node-toolchain/" "$work/configure.log" ||
  { echo "old_node_check: the configure step did not take .node-toolchain/" >&2; exit 1; }
touch "$fake/refuse"
: >"$fake/calls"
cmake --build build/page --target tandrel_page
[ -s build/page/frontend/dist/index.html ] || { echo "old_node_check: no page built" >&2; exit 1; }
if [ -s "$fake/calls" ]; then
  echo "old_node_check: the build ran the old node:" >&2
  cat "$fake/calls" >&2
  exit 1
fi
# A second run finds the toolchain in place and does nothing.
again=$(scripts/install-deps)
[ -z "$again" ] || { echo "old_node_check: a second install-deps printed: $again" >&2; exit 1; }
echo "old_node_check: ok: page built with $(.node-toolchain/bin/node --version)" \
  "while node on PATH reports $(node --version); in $clone"
