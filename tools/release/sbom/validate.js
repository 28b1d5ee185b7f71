'use strict'
// Validates SBOMs twice: with the CycloneDX library's strict JSON validator
// for CycloneDX 1.6, and with ajv alone, given the same schema of 1.6 (the
// library's copy, with the SPDX and JSF schemas it refers to) and every
// format check of ajv-formats and ajv-formats-draft2019, which the library
// leaves out in part (it takes any iri-reference). Then it checks that each
// licence expression parses as an SPDX expression (spdx-expression-parse:
// known licence and exception identifiers, or LicenseRef-), that no licence
// object names by its name what SPDX lists (spdx-license-ids), and that
// each purl is one that packageurl-js reads and writes back unchanged.
//
//   NODE_PATH=build-all/sbom-validator/node_modules node tools/release/sbom/validate.js FILE...
//
// Prints one line per file, and each fault; exits 1 on any.
const fs = require('fs')
const path = require('path')
const { Validation } = require('@cyclonedx/cyclonedx-library')
const Ajv = require('ajv').default
const addFormats = require('ajv-formats')
const addFormats2019 = require('ajv-formats-draft2019')
const parseSpdx = require('spdx-expression-parse')
const spdxIds = new Set(require('spdx-license-ids'))
const { PackageURL } = require('packageurl-js')

// ajv with CycloneDX's JSON schema of 1.6 and every format check: the
// schemas as the CycloneDX library carries them, under the names by which
// the schema of 1.6 refers to them.
function ajvValidator () {
  const folder = path.join(path.dirname(require.resolve('@cyclonedx/cyclonedx-library/package.json')), 'res/schema')
  const read = name => JSON.parse(fs.readFileSync(path.join(folder, name), 'utf8'))
  const ajv = new Ajv({
    strict: false,
    allErrors: true,
    schemas: {
      'http://cyclonedx.org/schema/spdx.SNAPSHOT.schema.json': read('spdx.SNAPSHOT.schema.json'),
      'http://cyclonedx.org/schema/jsf-0.82.SNAPSHOT.schema.json': read('jsf-0.82.SNAPSHOT.schema.json')
    }
  })
  addFormats(ajv)
  addFormats2019(ajv)
  return ajv.compile(read('bom-1.6.SNAPSHOT.schema.json'))
}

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
      const name = (choice.license || {}).name
      if (name !== undefined && spdxIds.has(name)) {
        faults.push(`${where}: licence name "${name}" is an SPDX identifier: give it as license.id`)
      }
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
  const withFormats = ajvValidator()
  let failed = false
  for (const file of files) {
    const text = fs.readFileSync(file, 'utf8')
    const errors = await validator.validate(text)
    const faults = errors === null ? [] : [`not valid CycloneDX 1.6 (the CycloneDX library): ${JSON.stringify(errors, null, 1)}`]
    if (!withFormats(JSON.parse(text))) {
      for (const error of withFormats.errors) {
        faults.push(`not valid CycloneDX 1.6 (ajv, every format): ${error.instancePath}: ${error.message}`)
      }
    }
    if (faults.length === 0) faults.push(...otherFaults(JSON.parse(text)))
    if (faults.length === 0) {
      console.log(`${file}: valid CycloneDX 1.6 (the CycloneDX library, strict; ajv, every format), ` +
                  'SPDX expressions and purls read')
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
