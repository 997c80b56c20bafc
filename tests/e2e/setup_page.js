// The setup page in a real browser: headless Chromium (the system's own,
// with a fresh profile) driven by playwright-core.
//
//   node setup_page.js page <base URL> <password> <screenshot.png>
//       every section heading is there, a screenshot is taken, and saving
//       the form shows the saved message.
//   node setup_page.js network <base URL> <password> <printer name>
//       "Sök i nätet" lists the printer's name as text: no element made of
//       it, no dialog opened.
'use strict'

const { launch } = require('./chromium')

const [mode, base, password, extra] = process.argv.slice(2)
const failures = []
const expect = (ok, what) => { if (!ok) failures.push(what) }

async function main () {
  const browser = await launch()
  try {
    const context = await browser.newContext({ httpCredentials: { username: 'kassa', password } })
    const page = await context.newPage()
    const dialogs = []
    page.on('dialog', async (dialog) => { dialogs.push(dialog.message()); await dialog.dismiss() })
    await page.goto(base + '/setup', { timeout: 15000 })
    await page.waitForFunction(() => document.getElementById('fileinfo').textContent !== '', null,
      { timeout: 10000 })

    if (mode === 'page') {
      const headings = await page.$$eval('h1, h2', (all) => all.map((h) => h.textContent))
      const wanted = ['Vexo kvittoskrivare', 'Skrivare', 'Utskrift', 'Kontrollenhet (CleanCash)',
        'Skanner (seriell)', 'Lösenord']
      expect(JSON.stringify(headings) === JSON.stringify(wanted), 'headings: ' + JSON.stringify(headings))
      // This platform has no Windows print queues: the choice says so and cannot be made.
      const queue = await page.$eval('#printer option[value="windows"]',
        (o) => ({ disabled: o.disabled, text: o.textContent }))
      expect(queue.disabled && queue.text === 'Windows skrivarkö (finns bara i Windows)',
        'the Windows print queue choice: ' + JSON.stringify(queue))
      await page.screenshot({ path: extra, fullPage: true })
      await page.fill('#feed', '3')
      await page.click('#save')
      await page.waitForFunction(() => /^(Sparat|Kunde)/.test(document.getElementById('status').textContent),
        null, { timeout: 10000 })
      const status = await page.textContent('#status')
      expect(status === 'Sparat - gäller från nästa utskrift.', 'after saving: ' + status)
    } else if (mode === 'network') {
      await page.selectOption('#printer', 'network')
      await page.click('button[data-search="network"]')
      await page.waitForFunction(() => {
        const box = document.querySelector('[data-results="network"]')
        return box.textContent !== '' && !box.textContent.startsWith('Söker')
      }, null, { timeout: 20000 })
      const box = page.locator('[data-results="network"]')
      const text = await box.textContent()
      expect(text.includes(extra), 'the name is not shown as text: ' + text)
      expect(await box.locator('img').count() === 0, 'the result box holds an img')
    } else {
      throw new Error('unknown mode ' + mode)
    }
    expect(dialogs.length === 0, 'dialogs opened: ' + JSON.stringify(dialogs))
  } finally {
    await browser.close()
  }
}

const deadline = setTimeout(() => { console.error('setup_page.js: no result within 60 s'); process.exit(1) }, 60000)
main().then(() => {
  clearTimeout(deadline)
  if (failures.length) {
    console.error('setup_page.js: ' + failures.join('; '))
    process.exit(1)
  }
  console.log('ok')
}, (error) => {
  console.error('setup_page.js: ' + error.message)
  process.exit(1)
})
