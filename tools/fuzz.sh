#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (ASan + UBSan) and runs each one:
# first once over its seed corpus and the kept crash inputs (tests/data/robustness/fuzz),
# then fuzzing for a bounded time.
#   tools/fuzz.sh                  every target, FUZZ_SECONDS (default 60) each
#   tools/fuzz.sh fuzz_jbig        the named targets only
# Any crash, sanitizer report, leak or hang fails the run. The input that caused it is left in
# build-fuzz/findings/<target>/; keep it as a regression case in tests/data/robustness/fuzz/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(fuzz_filter fuzz_screen fuzz_jbig fuzz_options); fi

cmake -S tests/fuzz -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

root=$(pwd)
# Leaks inside libcups's own PPD parser are not ours to fix.
export LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
failed=()
for t in "${targets[@]}"; do
  seeds="$root/tests/fuzz/corpus/$t"
  kept="$root/tests/data/robustness/fuzz/$t"
  work="$root/$build/corpus/$t"
  findings="$root/$build/findings/$t"
  tmp="$root/$build/tmp/$t"
  rm -rf "$tmp" "$findings"
  mkdir -p "$work" "$findings" "$tmp"
  flags=(-timeout=20 -rss_limit_mb=4096 -malloc_limit_mb=4096 -max_len=65536 -close_fd_mask=3
         -artifact_prefix="$findings/")
  inputs=("$seeds")
  if [ -d "$kept" ]; then inputs+=("$kept"); fi
  echo "== $t: seed corpus and kept crash inputs"
  if ! TMPDIR="$tmp" "$build/$t" "${flags[@]}" -runs=0 "${inputs[@]}"; then
    failed+=("$t (regression inputs)")
    continue
  fi
  echo "== $t: fuzzing for $seconds s"
  if ! TMPDIR="$tmp" "$build/$t" "${flags[@]}" -max_total_time="$seconds" -print_final_stats=1 \
       "$work" "$seeds"; then
    failed+=("$t")
  fi
  if [ -n "$(ls -A "$tmp")" ]; then
    echo "$t left temporary files behind: $(ls "$tmp" | head -5)"
    failed+=("$t (temporary files)")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "fuzzing: ${#targets[@]} passed, 0 failed"
