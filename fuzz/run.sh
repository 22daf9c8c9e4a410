#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while on a
# copy of its seed corpus. A crash, a leak or undefined behaviour ends the
# run with a non-zero exit code.
#
#   fuzz/run.sh [SECONDS]    (default 30 seconds per target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
if ! command -v clang++ >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
  else
    echo "fuzz/run.sh: needs clang++ and libclang-rt-14-dev" >&2
    exit 1
  fi
fi
build=build-fuzz
CXX=clang++ cmake -S . -B "$build" -DZEB_BUILD_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_parsedate fuzz_address fuzz_header fuzz_mime fuzz_netdir fuzz_maildir >/dev/null
for target in parsedate address header mime netdir maildir; do
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$target/." "$work/"
  echo "fuzz_$target: ${seconds}s"
  # -close_fd_mask=1: the targets' own console output is not interesting.
  status=0
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -close_fd_mask=1 \
    "$work" >"$work.log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::new_units_added)|ERROR|SUMMARY' "$work.log" || true
  [ "$status" -eq 0 ] || tail -n 40 "$work.log"
  rm -rf "$work" "$work.log"
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$target found a fault (exit $status)" >&2
    exit 1
  fi
done
