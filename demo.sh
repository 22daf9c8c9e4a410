#!/usr/bin/env bash
# The mail system at work on a fresh emulated machine: an installation made
# by zebinit, an application and two users defined with zebuser, two
# messages from mary delivered into john's mailbox as the transport
# delivers them (the second with an attachment and a receipt requested),
# then UNSEAL for john, and UNSEAL for mary, who gets the receipt.
#
#   ./demo.sh            (builds into build/ when the programs are missing)
#   ZEB_BUILD=dir ./demo.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${ZEB_BUILD:-$here/build}
bin=$build/src
if [[ ! -x $bin/unseal || ! -x $bin/zebuser || ! -x $bin/zebinit ]]; then
  echo "== building the programs in $build"
  cmake -S "$here" -B "$build" >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
fi

machine=$(mktemp -d "${TMPDIR:-/tmp}/zeb-demo-XXXXXX")
trap 'rm -rf "$machine"' EXIT
mkdir -p "$machine/T" "$machine/C/JOHN" "$machine/C/MARY"
export ZEB_DRIVE_T=$machine/T ZEB_DRIVE_C=$machine/C MV='T:\'
unset MAIL MAILBOX ZEB_DRIVE_A ZEB_DRIVE_D ZEB_CLOCK ZEB_FAULT
cd "$machine"

mail=$machine/T/ZEB/MAIL
step() { printf '\n== %s\n' "$*"; }
run() {
  printf '$ %s\n' "$*"
  local code=0
  "$bin/$@" || code=$?
  printf '\n(exit code %d)\n' "$code"
}
show() {  # a file of the machine, with its DOS line ends made visible
  printf -- '--- %s\n' "${1#"$machine"/}"
  sed 's/\r$/<CR>/' "$1"
  printf -- '--- end\n'
}
# A message file as the transport writes it: the start mark 03h, then the
# header lines and the body of the readable example, every line ended by
# carriage return and line feed.
deliver() {
  { printf '\003\r\n'; sed 's/$/\r/' "$1"; } >"$2"
}

step "a new installation on drive T (mail root T:\\ZEB\\MAIL)"
run zebinit -HMYHOST -UADMIN -V
step "register the application MAIL and define the users JOHN and MARY"
run zebuser -X10 -AMAIL -SADMIN -EElectronic_mail -V
run zebuser -X01 -UJOHN -AMAIL -SADMIN -V
run zebuser -X01 -UMARY -AMAIL -SADMIN -V

step "the transport delivers two messages from mary into john's mailbox"
deliver "$here/examples/message1.txt" "$mail/USERS/JOHN/MAIL/0A000001"
deliver "$here/examples/message2.txt" "$mail/USERS/JOHN/MAIL/0A000002"
cp "$here/examples/attachment.txt" "$mail/USERS/JOHN/IPARCEL/QREPORT"
(cd "$mail/USERS" && find . -type f | sort)

step "john unseals his mailbox into C:\\JOHN"
run unseal -UJOHN -AMAIL '-DC:\JOHN' -V
step "what came out: one plain file per message (18 header lines, then the body)"
for f in "$machine"/C/JOHN/*; do show "$f"; done
step "the attachment stays in john's in-parcel directory, named on line 11"
show "$mail/USERS/JOHN/IPARCEL/QREPORT"
step "john's mailbox is empty; the receipt went back to mary's mailbox"
(cd "$mail/USERS" && find . -type f ! -name FLG.FLG | sort)
for f in "$mail"/USERS/MARY/MAIL/*; do [[ $f == *FLG.FLG ]] || show "$f"; done

step "mary unseals hers into C:\\MARY: the receipt as a status report (type 1)"
run unseal -UMARY -AMAIL '-DC:\MARY' -V
for f in "$machine"/C/MARY/*; do show "$f"; done

step "single-file mode: the next message gets a name chosen by the caller"
deliver "$here/examples/message2.txt" "$mail/USERS/JOHN/MAIL/0A000003"
cp "$here/examples/attachment.txt" "$mail/USERS/JOHN/IPARCEL/QREPORT"
run unseal -UJOHN -AMAIL '-DC:\JOHN' -FREPORT.TXT -V
(cd "$machine/C/JOHN" && ls)
show "$machine/C/JOHN/REPORT.MSG"
show "$machine/C/JOHN/REPORT.001"
