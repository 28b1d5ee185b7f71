'use strict'
// Validates SBOMs with the CycloneDX library's strict JSON validator for
// CycloneDX 1.6 (its JSON schema, with ajv, ajv-formats and
// ajv-formats-draft2019), and checks that each licence expression parses as
// an SPDX expression (spdx-expression-parse: known licence and exception
// identifiers, or LicenseRef-) and that each purl is one that packageurl-js
// reads and writes back unchanged.
//
//   NODE_PATH=build-all/sbom-validator/node_modules node tools/release/sbom/validate.js FILE...
//
// Prints one line per file, and each fault; exits 1 on any.
const fs = require('fs')
const { Validation } = require('@cyclonedx/cyclonedx-library')
const parseSpdx = require('spdx-expression-parse')
const { PackageURL } = require('packageurl-js')

function * everyComponent (bom) {
  const stack = [bom.metadata && bom.metadata.component, ...(bom.components || [])]
  while (stack.length > 0) {
    const component = stack.pop()
    if (!component) continue
    yield component
    stack.push(...(component.components || []))
  }
}

function otherFaults (bom) {
  const faults = []
  for (const component of everyComponent(bom)) {
    const where = component['bom-ref'] || component.name
    const choices = [...(component.licenses || []), ...((component.evidence || {}).licenses || [])]
    for (const choice of choices) {
      if (choice.expression === undefined) continue
      try {
        parseSpdx(choice.expression)
      } catch (error) {
        faults.push(`${where}: licence "${choice.expression}" is no SPDX expression (${error.message})`)
      }
    }
    const purls = [component.purl, ...(component.externalReferences || []).map(r => r.url)]
    for (const purl of purls.filter(p => typeof p === 'string' && p.startsWith('pkg:'))) {
      try {
        const again = PackageURL.fromString(purl).toString()
        if (again !== purl) faults.push(`${where}: purl ${purl} reads back as ${again}`)
      } catch (error) {
        faults.push(`${where}: purl ${purl} cannot be read (${error.message})`)
      }
    }
  }
  return faults
}

async function main () {
  const files = process.argv.slice(2)
  if (files.length === 0) {
    console.error('usage: validate.js SBOM.cdx.json...')
    process.exit(2)
  }
  // The version of CycloneDX, as the library's enumeration of versions
  // holds it.
  const validator = new Validation.JsonStrictValidator('1.6')
  let failed = false
  for (const file of files) {
    const text = fs.readFileSync(file, 'utf8')
    const errors = await validator.validate(text)
    const faults = errors === null ? [] : [`not valid CycloneDX 1.6: ${JSON.stringify(errors, null, 1)}`]
    if (errors === null) faults.push(...otherFaults(JSON.parse(text)))
    if (faults.length === 0) {
      console.log(`${file}: valid CycloneDX 1.6 (strict), SPDX expressions and purls read`)
    } else {
      failed = true
      for (const fault of faults) console.log(`${file}: ${fault}`)
    }
  }
  process.exit(failed ? 1 : 0)
}

main().catch(error => {
  console.error(error)
  process.exit(1)
})
