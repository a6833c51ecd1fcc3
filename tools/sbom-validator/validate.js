// Validates a CycloneDX JSON document against the schema of the version it
// names (specVersion), strictly (no members the schema does not define), with
// the validator of the CycloneDX JavaScript library. Run from the folder the
// pinned packages were installed into (tools/sbom-validator/fetch-sbom-validator.sh).
//
//   node validate.js FILE
// Exit codes: 0 valid, 1 invalid (the schema's findings on standard error),
// 2 unreadable or not JSON.
'use strict'
const fs = require('node:fs')
const { Spec, Validation } = require('@cyclonedx/cyclonedx-library')

async function main (file) {
  let text, document
  try {
    text = fs.readFileSync(file, 'utf8')
    document = JSON.parse(text)
  } catch (error) {
    console.error(`validate-sbom: ${file}: ${error.message}`)
    return 2
  }
  const version = Object.values(Spec.Version).find(v => v === document.specVersion)
  if (document.bomFormat !== 'CycloneDX' || version === undefined) {
    console.error(`validate-sbom: ${file}: no CycloneDX bomFormat and known specVersion`)
    return 1
  }
  const findings = await new Validation.JsonStrictValidator(version).validate(text)
  if (findings !== null) {
    console.error(`validate-sbom: ${file} is not valid CycloneDX ${version} JSON:`)
    console.error(JSON.stringify(findings, null, 2))
    return 1
  }
  console.log(`${file}: valid CycloneDX ${version} JSON`)
  return 0
}

if (process.argv.length !== 3) {
  console.error('usage: node validate.js FILE')
  process.exit(2)
}
main(process.argv[2]).then(code => { process.exitCode = code })
