#!/usr/bin/env bash
# Builds the Debian package from a release build and checks that it holds
# the three programs and their manual pages.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/zeb-mail-utils_*.deb | head -n 1)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/unseal ./usr/bin/zebuser ./usr/bin/zebinit \
         ./usr/share/man/man1/unseal.1 ./usr/share/man/man1/zebuser.1 ./usr/share/man/man1/zebinit.1; do
  if ! grep -q " $f\$" <<<"$contents"; then
    echo "check_deb: $deb lacks $f" >&2
    exit 1
  fi
done
echo "check_deb: $(basename "$deb") holds the programs and manual pages"
