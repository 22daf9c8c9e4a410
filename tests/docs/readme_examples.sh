#!/usr/bin/env bash
# Runs the README's examples in order, as a new user pastes them: every
# code block marked "run in order by tests/docs/readme_examples.sh", then
# the Text section's example and the crontab entry of the Maildir section
# under `env -i` with only what the entry sets.
#
#   tests/docs/readme_examples.sh BINDIR README
#
# Each command line must end with exit code 0 and nothing on standard
# error, unless its comment names another code ("# 5: no messages yet").
# The host paths of the README (/srv/zeb, /home/john) are moved into a
# temporary folder, which is also $HOME; the commands run where tools/ and
# examples/ of the source tree are at hand, as in the source tree.
set -uo pipefail

bindir=$(cd "$1" && pwd)
readme=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
source_tree=$(dirname "$readme")
work=$(mktemp -d "${TMPDIR:-/tmp}/zeb-readme-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/john"
failures=0

moved() {  # the README's host paths, moved into the temporary folder
  sed -e "s|/srv/zeb|$work/srv/zeb|g" -e "s|/home/john|$work/home/john|g" \
      -e "s|/usr/local/bin/|$bindir/|g"
}

# The marked blocks' command lines, in order.
blocks=$(awk '
  /<!-- run in order by tests\/docs\/readme_examples.sh -->/ { armed = 1; next }
  armed && /^    / { inside = 1; sub(/^    /, ""); print; next }
  armed && inside && !/^    / { armed = 0; inside = 0 }
' "$readme")
[ -n "$blocks" ] || { echo "readme_examples: no marked blocks in $readme"; exit 1; }
# The Text section's example, an inline one.
text_example=$(grep -o '`zebuser -X01 -Umüller[^`]*`' "$readme" | tr -d '`' | head -n 1)
[ -n "$text_example" ] || { echo "readme_examples: the Text section's example is missing"; exit 1; }

# One script: each line runs in the same shell (exports carry over), and
# its exit code and standard error are checked against its comment.
script=$work/script.sh
{
  echo 'check() {  # CODE EXPECTED LINE'
  echo '  local err; err=$(cat "$ERR")'
  echo '  if [ "$1" != "$2" ]; then echo "FAILED (exit code $1, not $2): $3"; echo "$err"; failures=$((failures + 1));'
  echo '  elif [ "$2" = 0 ] && [ -n "$err" ]; then echo "FAILED (standard error): $3"; echo "$err"; failures=$((failures + 1));'
  echo '  else echo "ok ($1): $3"; fi'
  echo '}'
  echo 'failures=0'
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    expected=0
    if [[ $line =~ \#.*(^|[[:space:];])([0-9]+): ]]; then expected=${BASH_REMATCH[2]}; fi
    command=$(printf '%s\n' "$line" | moved)
    printf '%s 2>"$ERR"\n' "$command"
    printf 'check $? %s %q\n' "$expected" "$line"
  done <<<"$blocks"$'\n'"$text_example"
  echo 'exit $failures'
} >"$script"

mkdir -p "$work/tree"
ln -s "$source_tree/tools" "$source_tree/examples" "$work/tree/"
cd "$work/tree"
env -i HOME="$work/home/john" PATH="$bindir:/usr/bin:/bin" ERR="$work/err" LANG=C.UTF-8 \
  bash "$script" || failures=$((failures + $?))

# The crontab entry, run as cron runs it: /bin/sh with no environment but
# what the entry sets, after a message was delivered.
entry=$(grep -E '^    \*/5 ' "$readme" | head -n 1 | sed 's/^    //')
[ -n "$entry" ] || { echo "readme_examples: no crontab entry"; exit 1; }
job=$(printf '%s\n' "$entry" | cut -d' ' -f6- | moved)
printf 'From cron\n' >"$work/cron.txt"
env -i HOME="$work/home/john" PATH="$bindir:/usr/bin:/bin" ZEB_DRIVE_T="$work/srv/zeb" MV='T:\' \
  "$source_tree/tools/deliver.sh" john MAIL "$work/cron.txt" >/dev/null || failures=$((failures + 1))
rm -rf "$work/home/john/Maildir"
if env -i /bin/sh -c "$job" 2>"$work/err" && [ ! -s "$work/err" ] &&
   [ "$(ls "$work/home/john/Maildir/new" | wc -l)" = 1 ]; then
  echo "ok: the crontab entry under env -i"
else
  echo "FAILED: the crontab entry under env -i: $job"
  cat "$work/err"
  failures=$((failures + 1))
fi
exit $((failures > 0))
