#!/bin/sh
# Renders each manual page with groff and fails on any warning.
status=0
for page in "$@"; do
  out=$(groff -man -t -ww -z -Tutf8 "$page" 2>&1)
  if [ -n "$out" ]; then
    echo "$page:"
    echo "$out"
    status=1
  fi
done
exit $status
