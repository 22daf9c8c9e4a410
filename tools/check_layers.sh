#!/bin/sh
# Checks that every include of the sources runs downward through the layers.
#
#   tools/check_layers.sh SRC "LAYERS" "PROGRAMS"
#
# LAYERS lists the library folders bottom to top (blanks or ";" between); a folder may include its
# own headers and those of the folders listed before it. Each of the
# PROGRAMS may include every layer and itself, not another program; no
# folder includes the private headers (private/) of another. Each
# offending line is printed as "file:line: folder -> included folder"; the
# status is 1 when there is one, 0 otherwise.
set -u
src=$1
layers=$(echo "$2" | tr ";" " ")
programs=$(echo "$3" | tr ";" " ")

rank() {  # the position of a folder in the order, or nothing
  i=0
  for l in $layers; do
    i=$((i + 1))
    [ "$l" = "$1" ] && { echo $i; return; }
  done
  for p in $programs; do
    [ "$p" = "$1" ] && { echo 1000; return; }
  done
}

status=0
for dir in $layers $programs; do
  [ -d "$src/$dir" ] || continue
  own=$(rank "$dir")
  out=$(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]*/' "$src/$dir"/*.h "$src/$dir"/*.cpp 2>/dev/null |
    sed 's|^\([^:]*\):\([0-9]*\):[^"]*"\([^"/]*\)/.*|\1:\2 \3|')
  [ -n "$out" ] || continue
  while read -r where target; do
    [ "$target" = "$dir" ] && continue
    to=$(rank "$target")
    if [ -z "$to" ]; then
      echo "$where: $dir -> $target (not a layer)"
      status=1
    elif [ "$to" -ge "$own" ]; then
      echo "$where: $dir -> $target (an upward or sideways include)"
      status=1
    fi
  done <<LINES
$out
LINES
done
# A layer's private headers (in its subfolder private/) are its own.
for dir in $layers $programs; do
  [ -d "$src/$dir" ] || continue
  grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]*/private/' "$src/$dir"/*.h "$src/$dir"/*.cpp 2>/dev/null |
    sed 's|^\([^:]*\):\([0-9]*\):[^"]*"\([^"/]*\)/.*|\1:\2 \3|' |
    while read -r where target; do
      [ "$target" = "$dir" ] && continue
      echo "$where: $dir -> $target/private (a private header of another layer)"
      exit 1
    done || status=1
done
exit $status
