#!/usr/bin/env bash
# Installs the pinned validator of the CycloneDX JavaScript library
# (tools/sbom-validator/package-lock.json: exact versions with their
# integrity hashes) into build/sbom-validator of this repository (or DEST),
# with npm from its configured registry and no install scripts. Does nothing
# when that lock file is installed there already. Needs the network, not root.
#
#   tools/sbom-validator/fetch-sbom-validator.sh [DEST]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
dest=${1:-$root/build/sbom-validator}
lock="$root/tools/sbom-validator/package-lock.json"
wanted=$(sha256sum <"$lock" | cut -d' ' -f1)

if [ -f "$dest/installed-lock.sha256" ] && [ "$(cat "$dest/installed-lock.sha256")" = "$wanted" ]; then
  exit 0
fi
for tool in node npm; do
  command -v "$tool" >/dev/null ||
    { echo "fetch-sbom-validator: $tool is missing (tools/install-dependencies.sh installs it)" >&2; exit 1; }
done
partial="$dest.partial"
rm -rf "$partial"
mkdir -p "$partial"
cp "$root/tools/sbom-validator/package.json" "$lock" "$partial/"
if ! (cd "$partial" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null); then
  echo "fetch-sbom-validator: npm ci of $lock failed" >&2
  exit 1
fi
echo "$wanted" >"$partial/installed-lock.sha256"
rm -rf "$dest"
mv "$partial" "$dest"
