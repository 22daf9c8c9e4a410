#!/usr/bin/env bash
# Builds the programs and their tests and runs every test.
#
#   ./test.sh            the test build (build-tests/)
#   ./test.sh --sanitize the same under AddressSanitizer and
#                        UndefinedBehaviorSanitizer (build-asan/)
#
# On a fresh machine run as root it first installs the Debian packages the
# build needs.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake g++ make libgtest-dev libbenchmark-dev libcrypt-dev liburing-dev passwd util-linux
          samba python3-impacket bindfs fuse3 strace  # the file-server tests
          python3 dovecot-imapd media-types)         # the Maildir tests
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    # The servers the tests need (dovecot) are started by the tests
    # themselves, on 127.0.0.1 only: the packages must not start them
    # system-wide when they are installed.
    policy=/usr/sbin/policy-rc.d
    made_policy=
    if [ ! -e "$policy" ]; then
      printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && made_policy=1
      trap 'rm -f "$policy"' EXIT
    fi
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    if [ -n "$made_policy" ]; then rm -f "$policy"; trap - EXIT; fi
  else
    echo "test.sh: missing packages: ${missing[*]} (install them, or run as root)" >&2
    exit 1
  fi
fi

build=build-tests
flags=(-DZEB_BUILD_TESTS=ON -DZEB_FAULT_INJECTION=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags+=(-DZEB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
jobs=$(nproc)
cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
cd "$build"
ASAN_OPTIONS=detect_leaks=1 ctest -j "$jobs" --output-on-failure --timeout 300
