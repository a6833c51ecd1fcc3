#!/usr/bin/env bash
# Returns once tools/test.sh's advance build of a build tree has ended, so
# that the caller can build the tree itself: two builds of one tree at once
# would corrupt it. Returns at once when there is no advance build
# (ZEFORA_ADVANCE_BUILDS unset), when its job is gone, or after an hour.
#
#   tools/await-advance-build.sh TREE
#
# ZEFORA_ADVANCE_BUILDS: the folder where the job marks each tree it has
# built; ZEFORA_ADVANCE_PID: the job.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 TREE" >&2; exit 2; }
[ -n "${ZEFORA_ADVANCE_BUILDS:-}" ] || exit 0
deadline=$((SECONDS + 3600))
while [ ! -e "$ZEFORA_ADVANCE_BUILDS/$1" ] && kill -0 "$ZEFORA_ADVANCE_PID" 2>/dev/null &&
  [ "$SECONDS" -lt "$deadline" ]; do
  sleep 1
done
