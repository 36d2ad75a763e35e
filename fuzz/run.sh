#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz and runs each for a bounded time over
# its corpus in fuzz/corpus/<target>/. Exits non-zero when a target crashes; the input that
# did it is left in build-fuzz/crashes/ (add it to the target's corpus once it is fixed).
set -euo pipefail
source "$(dirname "$0")/../scripts/setup.sh"
tessalind_install_missing clang libclang-rt-14-dev

seconds_each=20
fuzz=$tessalind_root/fuzz
build=$tessalind_root/build-fuzz
# Every fuzz/<target>_fuzzer.cpp.
targets=()
for source in "$fuzz"/*_fuzzer.cpp; do
  name=$(basename "$source" _fuzzer.cpp)
  targets+=("$name")
done

tessalind_quietly "$build/build.log" cmake -S "$tessalind_root" -B "$build" \
  -DCMAKE_CXX_COMPILER=clang++ -DTESSALIND_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
tessalind_quietly "$build/build.log" cmake --build "$build" -j "$(nproc)" \
  --target "${targets[@]/#/fuzz_}"

# The targets' scratch folders go here, so a crashed run leaves nothing behind; in memory
# when we can, since the tag target writes two files per input.
TMPDIR=$(mktemp -d /dev/shm/tessalind-fuzz.XXXXXX 2>/dev/null || mktemp -d "$build/tmp.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
mkdir -p "$build/crashes"

# ASan keeps the stack of every allocation, and its fast unwinder reads TagLib's frames
# (built without frame pointers) as ever new stacks: the tag target grows by some 20 kB a
# run. Not a leak of ours; the limit only has to outlast the run.
rss_limit_mb=4096

status=0
for target in "${targets[@]}"; do
  # New inputs go to the first folder, so the checked-in seeds stay as they are.
  mkdir -p "$build/corpus/$target"
  echo "Fuzzing $target for ${seconds_each}s" >&2
  dict=()
  [ -f "$fuzz/$target.dict" ] && dict=(-dict="$fuzz/$target.dict")
  seeds=()
  [ -d "$fuzz/corpus/$target" ] && seeds=("$fuzz/corpus/$target")
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds_each" -timeout=20 \
      -rss_limit_mb="$rss_limit_mb" -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$build/crashes/$target-" \
      "$build/corpus/$target" "${seeds[@]}" </dev/null >&2 2>"$build/$target.log"; then
    tail -n 60 "$build/$target.log" >&2
    echo "fuzz_$target failed; the input is in $build/crashes/, and" >&2
    echo "  $build/fuzz/fuzz_$target FILE runs it again" >&2
    status=1
  fi
  grep -E '^(Done|stat::number_of_executed_units|INFO: seed corpus)' "$build/$target.log" >&2 || true
done
exit $status
