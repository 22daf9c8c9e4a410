#!/usr/bin/env bash
# Builds the Debian package from a release build, checks that it holds the
# four programs, their compressed manual pages, the copyright file and
# the changelog, and that lintian finds no error in it. Run as root on a
# fresh Debian machine it first installs lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v lintian >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq lintian >/dev/null
  else
    echo "check_deb: lintian is missing (apt-get install lintian, or run as root)" >&2
    exit 1
  fi
fi
build=build-package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 >/dev/null
rm -f "$build"/zeb-mail-utils_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/zeb-mail-utils_*.deb | head -n 1)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/unseal ./usr/bin/zebuser ./usr/bin/zebinit ./usr/bin/zebsend \
         ./usr/share/man/man1/unseal.1.gz ./usr/share/man/man1/zebuser.1.gz ./usr/share/man/man1/zebinit.1.gz \
         ./usr/share/man/man1/zebsend.1.gz \
         ./usr/share/doc/zeb-mail-utils/copyright ./usr/share/doc/zeb-mail-utils/changelog.gz; do
  if ! grep -q " $f\$" <<<"$contents"; then
    echo "check_deb: $deb lacks $f" >&2
    exit 1
  fi
done
# The postinst gives unseal CAP_LEASE, with setcap of libcap2-bin.
if ! dpkg-deb -I "$deb" postinst | grep -q 'setcap cap_lease+ep /usr/bin/unseal' ||
   ! dpkg-deb -f "$deb" Depends | grep -q 'libcap2-bin'; then
  echo "check_deb: $deb does not give unseal CAP_LEASE in its postinst (with libcap2-bin)" >&2
  exit 1
fi
# Errors fail the check; warnings and notes are shown. lintian refuses to
# run as root without being told.
report=$(lintian --allow-root --tag-display-limit 0 "$deb" 2>&1 || true)
[ -n "$report" ] && echo "$report"
if grep -q '^E: ' <<<"$report"; then
  echo "check_deb: lintian finds errors in $(basename "$deb")" >&2
  exit 1
fi
echo "check_deb: $(basename "$deb") holds the programs, manual pages, copyright and changelog, gives unseal CAP_LEASE; lintian finds no error"
