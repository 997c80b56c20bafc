// A foreign web page against the shop's programs on this machine, in a real
// browser: headless Chromium (the system's own, with a fresh profile) driven
// by playwright-core. What the page cannot read back (its no-cors requests)
// the calling script checks on the programs' files afterwards.
//
//   node hostile_pages.js foreign <page URL> <setup URL> <printer URL> <till URL> <layout.json>
//       from the foreign page: the void of gift card 1 in the setup program
//       (once with a Content-Type holding the byte 0xFF, once plain), a print
//       job, the drawer and an export upload on the printer service, and the
//       till's SVG button image opened in a frame and as a page.
//   node hostile_pages.js own <setup URL> <printer URL> <till URL> <layout.json>
//       the same changes from each program's own page; prints one JSON line
//       with the status each answered.
'use strict'

const fs = require('fs')
const { launch } = require('./chromium')

const [mode, ...args] = process.argv.slice(2)

// The byte 0xFF in a header value, as a page's fetch may send it (a
// parameter of a type that no-cors still lets through).
const oddType = 'text/plain;x=\u00ff'

async function foreign (page, [pageUrl, setup, printer, till, layoutFile]) {
  const layout = fs.readFileSync(layoutFile, 'utf8')
  await page.goto(pageUrl, { timeout: 15000 })
  await page.evaluate(async ({ setup, printer, layout, oddType }) => {
    const post = (url, type, body) =>
      fetch(url, { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': type }, body }).catch(() => {})
    await post(setup + '/value_documents/gift_card/1/void', oddType, '')
    await post(setup + '/value_documents/gift_card/1/void', 'text/plain', '')
    await post(printer + '/print_layout', 'text/plain', layout)
    await post(printer + '/print_layout', oddType, layout)
    await post(printer + '/open_drawer', 'text/plain', '')
    await post(printer + '/export/Z0001/bokforing.si', 'text/plain', '#FLAGGA 0\n#PROGRAM "forged" 1\n')
    await post(printer + '/export/Z0666/bokforing.si', 'text/plain', '#FLAGGA 0\n')
  }, { setup, printer, layout, oddType })

  // The picture in a frame of the foreign page, then as a page of its own.
  const svg = till + '/config/button_images/evil.svg'
  await page.evaluate((svg) => new Promise((resolve) => {
    const frame = document.createElement('iframe')
    frame.onload = resolve
    frame.src = svg
    document.body.appendChild(frame)
    setTimeout(resolve, 5000)
  }), svg)
  await page.waitForTimeout(1500)
  await page.goto(svg, { timeout: 15000 })
  await page.waitForTimeout(1500)
  return {}
}

async function own (page, [setup, printer, till, layoutFile]) {
  const layout = fs.readFileSync(layoutFile, 'utf8')
  const statuses = {}
  const post = (url, type, body) =>
    page.evaluate(async ({ url, type, body }) => {
      try {
        const answer = await fetch(url, { method: 'POST', headers: { 'Content-Type': type }, body })
        return answer.status
      } catch (error) {
        return String(error)
      }
    }, { url, type, body })

  await page.goto(setup + '/', { timeout: 15000 })
  statuses.setup_void = await post(setup + '/value_documents/gift_card/2/void', oddType, '')

  await page.goto(printer + '/', { timeout: 15000 })
  statuses.printer_print = await post(printer + '/print_layout', oddType, layout)
  statuses.printer_export = await post(printer + '/export/Z0002/bokforing.si', 'text/plain', '#FLAGGA 0\n')

  await page.goto(till + '/', { timeout: 15000 })
  for (const eventType of ['make', 'break']) {
    statuses['till_key_' + eventType] = await post(till + '/key_press', 'application/json',
      JSON.stringify({ scancode: 201, event_type: eventType }))
  }
  return statuses
}

async function main () {
  const browser = await launch()
  try {
    const page = await (await browser.newContext()).newPage()
    page.on('dialog', (dialog) => dialog.dismiss())
    if (mode === 'foreign') return await foreign(page, args)
    if (mode === 'own') return await own(page, args)
    throw new Error('unknown mode ' + mode)
  } finally {
    await browser.close()
  }
}

const deadline = setTimeout(() => { console.error('hostile_pages.js: no result within 90 s'); process.exit(1) }, 90000)
main().then((result) => {
  clearTimeout(deadline)
  console.log(JSON.stringify(result))
}, (error) => {
  console.error('hostile_pages.js: ' + error.message)
  process.exit(1)
})
