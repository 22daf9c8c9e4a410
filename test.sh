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
          python3 dovecot-imapd media-types          # the Maildir tests
          postfix)                                   # zebsend behind a mail transport
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The services enabled for boot, by name (systemd's unit files, or the
# start links of the init scripts where there is no systemctl).
enabled_services() {
  if command -v systemctl >/dev/null 2>&1; then
    systemctl list-unit-files --type=service --state=enabled --no-legend 2>/dev/null | awk '{print $1}' | sort
  else
    ls /etc/rc[2-5].d 2>/dev/null | sed -n 's/^S[0-9]*//p' | sort -u
  fi
}

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "test.sh: installing the Debian packages the tests need: ${missing[*]}" >&2
    echo "test.sh: (the build and GoogleTest; samba, bindfs and fuse3 for the file-server tests, dovecot for the" \
         "Maildir tests, postfix for the zebsend tests: the tests start these servers themselves, on 127.0.0.1, and stop them; a service the" \
         "packages enable for boot is disabled again)" >&2
    # The servers the tests need are started by the tests themselves: the
    # packages must not start them system-wide when they are installed.
    policy=/usr/sbin/policy-rc.d
    made_policy=
    if [ ! -e "$policy" ]; then
      printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && made_policy=1
      trap 'rm -f "$policy"' EXIT
    fi
    before=$(enabled_services)
    if ! apt-get update -qq || ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null; then
      echo "test.sh: apt-get could not install the packages (is another apt-get or dpkg running and holding" \
           "the dpkg lock? wait for it, or install them by hand: apt-get install ${missing[*]})" >&2
      exit 1
    fi
    if [ -n "$made_policy" ]; then rm -f "$policy"; trap - EXIT; fi
    for service in $(comm -13 <(echo "$before") <(enabled_services)); do
      echo "test.sh: disabling $service, which the packages enabled for boot" >&2
      if command -v systemctl >/dev/null 2>&1; then
        systemctl disable --quiet "$service" || true
      else
        update-rc.d "$service" disable >/dev/null 2>&1 || true
      fi
    done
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
