#!/usr/bin/env bash
# Validates a CycloneDX JSON file strictly against its schema with the
# validator that tools/sbom-validator/fetch-sbom-validator.sh installed into
# build/sbom-validator (or ZEFORA_SBOM_VALIDATOR). Exit codes: 0 valid,
# 1 invalid or no validator installed, 2 unreadable.
#
#   tools/sbom-validator/validate-sbom.sh FILE
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
installed=${ZEFORA_SBOM_VALIDATOR:-$root/build/sbom-validator}
if [ ! -d "$installed/node_modules/@cyclonedx/cyclonedx-library" ]; then
  echo "validate-sbom: no validator in $installed; tools/sbom-validator/fetch-sbom-validator.sh installs it" >&2
  exit 1
fi
NODE_PATH="$installed/node_modules" exec node "$root/tools/sbom-validator/validate.js" "$@"
