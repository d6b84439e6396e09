# Shared by the tests of scripts/run (sourced, not run): a scratch copy of
# the tree whose build steps are stubs, so that the script starts the
# program under test without building anything. Needs `tmp` (see
# virtual_desktop.sh) and the built program in `tandrel`; makes the copy in
# `clone` and its stubs in "$tmp/bin".
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
clone="$tmp/clone"
mkdir -p "$clone/scripts" "$clone/build/release" "$tmp/bin"
cp "$source_root/scripts/run" "$source_root/scripts/on-virtual-display" "$clone/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$clone/scripts/install-deps"
cat >"$tmp/bin/cmake" <<'STUB'
#!/bin/sh
# Configure writes the cache scripts/run reads; building does nothing.
[ "$1" = --build ] || echo "TANDREL_ORG_VERIFY_KEY:STRING=" >build/release/CMakeCache.txt
STUB
chmod +x "$clone/scripts/run" "$clone/scripts/install-deps" "$tmp/bin/cmake"
ln -s "$tandrel" "$clone/build/release/tandrel"

# run_env MACHINE: the environment a run for MACHINE starts with (a home and
# runtime folder of its own under "$tmp/MACHINE"), as `env` arguments.
run_env() {
  mkdir -p "$tmp/$1/home" "$tmp/$1/run"
  chmod 700 "$tmp/$1/run"
  run_env=(HOME="$tmp/$1/home" XDG_RUNTIME_DIR="$tmp/$1/run" TANDREL_SYSROOT="$tmp/root"
    PATH="$tmp/bin:$tmp/fakes:/usr/bin:/bin" TANDREL_LOG=info NO_AT_BRIDGE=1
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
}
