#!/usr/bin/env bash
# Delivers a text file into a mailbox of the installation as the transport
# would, for a first try of UNSEAL:
#
#   tools/deliver.sh USER APPLICATION FILE [FROM]
#
# FILE is either a readable message (header lines such as "MCB: ZEB-1",
# an empty line, the body: the form of examples/), delivered as it is, or
# plain text, which becomes the body of a message from FROM (default
# "admin", a user of the same installation) to USER . APPLICATION at the
# installation's host, with the file's first line as the subject. Either
# way the file gets the start mark 03h and carriage return and line feed
# at every line end, and a new unique name in
# USERS\USER\APPLICATION\ of the mail root, written under a temporary name
# and then renamed, so that UNSEAL never sees half a message.
#
# zebuser (on PATH, or $ZEBUSER) makes the plain text's message identifier.
# The mail root is found as the programs find it: the drive of MV (default
# T:\) through its ZEB_DRIVE_<L> variable, and MAIL below it (default
# ZEB\MAIL). Only local drives are understood.
set -euo pipefail

die() {
  echo "deliver.sh: $*" >&2
  exit 1
}

[ $# -ge 3 ] && [ $# -le 4 ] || die "usage: tools/deliver.sh USER APPLICATION FILE [FROM]"
user=${1^^} application=${2^^} file=$3 from=${4:-admin}
[ -r "$file" ] || die "cannot read $file"

mv=${MV:-'T:\'}
letter=${mv:0:1}
letter=${letter^^}
[[ $letter == [A-Z] && ${mv:1:1} == ":" ]] || die "MV=$mv names no drive: deliver.sh takes a drive such as MV='T:\\'"
drive_variable=ZEB_DRIVE_$letter
drive=${!drive_variable:-}
[ -n "$drive" ] || die "drive $letter: is not mapped: set $drive_variable to the host folder of the drive"
[[ $drive != '\\'* ]] || die "$drive_variable names a network share: deliver.sh takes local drives only"

# The mail root: MAIL (a DOS path on the volume, or with its own drive
# letter), or ZEB\MAIL on the mail volume; a MAIL that begins with "/" is
# the login's mail spool and counts as unset.
volume=${mv:2}
mail=${MAIL:-}
[[ $mail == /* ]] && mail=
if [[ $mail == [A-Za-z]:* ]]; then
  other=ZEB_DRIVE_${mail:0:1}
  other=${other^^}
  drive=${!other:-}
  [ -n "$drive" ] || die "MAIL=$mail names drive ${mail:0:1}:, which is not mapped: set $other"
  volume= mail=${mail:2}
fi
[ -n "$mail" ] || mail='ZEB\MAIL'
relative=$volume\\$mail
relative=${relative//\\//}

# Each step found without regard to case, as the programs do.
find_folder() {  # PARENT NAME -> the host folder, or nothing
  local entry name
  for entry in "$1"/*; do
    name=${entry##*/}
    if [ -d "$entry" ] && [ "${name^^}" = "${2^^}" ]; then
      printf '%s' "$entry"
      return
    fi
  done
}
root=$drive
for step in ${relative//\// } USERS "$user" "$application"; do
  next=$(find_folder "$root" "$step")
  [ -n "$next" ] || die "there is no folder $step in $root: is $user defined for $application (zebuser -X01)?"
  root=$next
done
box=$root

# The installation's host: bytes 2 to 9 of the routing directory's header.
netdir=$(find "$drive/$relative" -maxdepth 2 -ipath '*/public/netdir.tab' 2>/dev/null | head -n 1)
[ -n "$netdir" ] || die "there is no routing directory below $drive/$relative: run zebinit first"
host=$(dd if="$netdir" bs=1 skip=2 count=8 2>/dev/null | tr -d '\0 ')

message() {
  if head -n 1 "$file" | grep -q '^MCB: '; then
    cat "$file"
    return
  fi
  local subject
  subject=$(head -n 1 "$file" | cut -c 1-60)
  printf 'MCB: ZEB-1\nMCB-size: 18\nMCB-type: 0\nMCB-options: NNNNP\n'
  printf 'Application-name: %s\nFrom: %s . %s @ %s\nTo: %s . %s @ %s\n' \
    "$application" "$from" "${application,,}" "$host" "${user,,}" "${application,,}" "$host"
  printf 'Subject: %s\n' "${subject:-(no subject)}"
  # A message identifier of the installation, as the sending program
  # makes one (none when zebuser cannot be run).
  local id
  id=$("${ZEBUSER:-zebuser}" -X21 2>/dev/null | tr -d '\r') || id=
  [ -n "$id" ] && printf 'Message-id: %s\n' "$id"
  printf 'Date: %s\n\n' "$(LC_ALL=C date '+%-d-%b-%y %-H:%M')"
  cat "$file"
}

# A name of eight hexadecimal digits that is not taken.
while :; do
  name=$(printf '%08X' "$(( (RANDOM << 15 | RANDOM) & 0x7FFFFFFF ))")
  [ -e "$box/$name" ] || break
done
{ printf '\003\r\n'; message | sed 's/\r*$/\r/'; } >"$box/$name.\$\$\$"
# In a folder a group shares, the group's members may read and remove it.
[ -g "$box" ] && chmod g+rw "$box/$name.\$\$\$"
mv -n "$box/$name.\$\$\$" "$box/$name"
echo "deliver.sh: delivered $file as $box/$name"
