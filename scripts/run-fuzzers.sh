#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang and runs each for a while.
#   scripts/run-fuzzers.sh [seconds per target, default 30] [target name ...]
# Without names every target runs. The build goes to build/fuzz (override with FUZZ_BUILD_DIR);
# each target's corpus grows in <build>/corpus/<target>, seeded from tests/fuzz/corpus/<target>
# and from the forms of every function class that make_fuzz_seeds writes (with the dictionary
# tests/fuzz/dict/<target>.dict where there is one), and a crashing input,
# or one that takes longer than the per-input limit (FUZZ_INPUT_SECONDS, default 30), is kept in
# <build>/artifacts/. The limit catches hangs, not slow work: the instrumented build runs this
# library's object-heavy code twenty to thirty times slower, and a dataset of the most bands
# allowed, nested in another, legitimately takes about a second to open in a plain build. A target with a dictionary in tests/fuzz/dict/<target>.dict is given it.
# As many targets run side by side as there are processors to run on (FUZZ_JOBS overrides), each
# for the whole time on a processor of its own; their outputs are printed one after another.
# Exits non-zero when a target fails.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
shift || true
build="${FUZZ_BUILD_DIR:-$root/build/fuzz}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVI_BUILD_FUZZERS=ON >/dev/null
ninja -C "$build" fuzzers
input_seconds="${FUZZ_INPUT_SECONDS:-30}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/tests/fuzz/*Fuzzer.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

# The executables and the platform library share the sanitizer runtime, which is not the first
# library the loader sees; that order is harmless here.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:verify_asan_link_order=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

mkdir -p "$build/artifacts" "$build/logs"
rm -rf "$build/seeds"
"$build/tests/fuzz/make_fuzz_seeds" "$build/seeds"

# Runs one target on its corpus; its output goes to <build>/logs/<target>.log.
fuzz() {
  local target=$1
  local corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  local seeds="$root/tests/fuzz/corpus/$target"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  [ -d "$build/seeds/$target" ] && cp "$build/seeds/$target"/* "$corpus"/ 2>/dev/null || true
  local extra=()
  [ -f "$root/tests/fuzz/dict/$target.dict" ] && extra=(-dict="$root/tests/fuzz/dict/$target.dict")
  "$build/tests/fuzz/$target" "${extra[@]}" -max_total_time="$seconds" -timeout="$input_seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$corpus" >"$build/logs/$target.log" 2>&1
}

jobs="${FUZZ_JOBS:-$(nproc)}"
declare -A pids
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  fuzz "$target" &
  pids[$target]=$!
done

status=0
for target in "${targets[@]}"; do
  echo "== $target: ${seconds}s"
  result=0
  wait "${pids[$target]}" || result=$?
  cat "$build/logs/$target.log"
  if [ $result -ne 0 ]; then
    echo "== $target FAILED (input kept in $build/artifacts/)"
    status=1
  fi
done
exit $status
