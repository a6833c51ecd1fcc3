#!/usr/bin/env bash
# Runs one of Wine 10's commands (wine, wineserver, wineboot, winepath) from
# the Debian 13 root that tools/install-dependencies.sh makes, as if it were
# installed on this machine: same paths, same processes, same network.
#
#   tools/testing/wine10.sh COMMAND [ARGUMENTS...]
#   tests/support/wine10-bin/COMMAND [ARGUMENTS...]   (the same, by its name)
#   tools/testing/wine10.sh --check                           the root's Wine is Wine 10
#
# The root sees this machine's /proc, /sys, /dev, /tmp (the X sockets, the
# Wine servers' sockets, temporary files) and /etc/hosts, the clone this script lies in, and
# each folder of ZEFORA_WINE10_BINDS (colon-separated), all at their own
# paths; the binds live in a mount namespace of the command's own, so that
# nothing stays mounted when it ends. Only chroot: the network namespace and
# the processes are the caller's, so the loopback servers of a test are there.
#
# ZEFORA_WINE10_ROOT: the root (default /var/cache/zefora-kurulum/wine10-chroot).
set -euo pipefail

root=${ZEFORA_WINE10_ROOT:-/var/cache/zefora-kurulum/wine10-chroot}
self=$(realpath "${BASH_SOURCE[0]}")
clone=$(cd "$(dirname "$self")/../.." && pwd)
name=$(basename "$0")
if [ "$name" = wine10.sh ]; then
  if [ $# -lt 1 ]; then
    echo "usage: $0 COMMAND [ARGUMENTS...] | --check" >&2
    exit 2
  fi
  name=$1
  shift
fi

if [ "$name" = --check ]; then
  errors=$(mktemp)
  trap 'rm -f "$errors"' EXIT
  version=$("$self" wine --version 2>"$errors") || true
  case "$version" in
    wine-10.*) echo "$version in $root" ;;
    *)
      cat "$errors" >&2
      echo "wine10: $root gives no Wine 10 (\"$version\");" \
        "bash tools/install-dependencies.sh makes it" >&2
      exit 1
      ;;
  esac
  exit 0
fi
case "$name" in
  wine | wine64 | wineserver | wineboot | winepath) ;;
  *)
    echo "wine10: $name is none of Wine's commands" >&2
    exit 2
    ;;
esac
if [ ! -x "$root/usr/bin/$name" ]; then
  echo "wine10: $root/usr/bin/$name is not there; bash tools/install-dependencies.sh makes it" >&2
  exit 1
fi

binds=(/proc /sys /dev /tmp /etc/hosts "$clone")
IFS=: read -r -a extra <<<"${ZEFORA_WINE10_BINDS:-}"
for path in "${extra[@]}"; do
  [ -n "$path" ] && binds+=("$(realpath -m "$path")")
done
# The working folder inside when it is there, / otherwise.
exec unshare --mount --propagation private -- bash -c '
  set -e
  root=$1 name=$2 count=$3
  shift 3
  for path in "${@:1:$count}"; do
    if [ -d "$path" ]; then
      mkdir -p "$root$path"
    elif [ -f "$path" ]; then
      [ -e "$root$path" ] || : >"$root$path"
    else
      continue
    fi
    mount --rbind "$path" "$root$path"
  done
  shift "$count"
  if [ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/host-certificates.pem" ]; then
    mount --bind "$WINEPREFIX/host-certificates.pem" "$root/etc/ssl/certs/ca-certificates.crt"
  fi
  folder=$PWD
  [ -d "$root$folder" ] || folder=/
  exec chroot "$root" /usr/bin/env --chdir="$folder" \
    PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin "/usr/bin/$name" "$@"
' wine10 "$root" "$name" "${#binds[@]}" "${binds[@]}" "$@"
