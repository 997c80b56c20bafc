// The sample till page in a real browser: headless Chromium (the system's
// own, with a fresh profile) driven by playwright-core. Run by web_client.sh.
//
//   node web_client.js <till URL> <setup program URL> <folder>
//
// For what only the shell can do it writes the action into <folder>/ask and
// waits until <folder>/done names it.
'use strict'

const fs = require('fs')
const path = require('path')
const { launch } = require('./chromium')

const [till, setup, folder] = process.argv.slice(2)
const failures = []
const expect = (ok, what) => { if (!ok) failures.push(what) }

async function ask (action) {
  const done = path.join(folder, 'done')
  fs.rmSync(done, { force: true })
  fs.writeFileSync(path.join(folder, 'ask'), action)
  for (let i = 0; i < 600; i++) {
    if (fs.existsSync(done) && fs.readFileSync(done, 'utf8').trim() === action) return
    await new Promise((resolve) => setTimeout(resolve, 50))
  }
  throw new Error('the shell did not ' + action)
}

async function json (url, options) {
  const answer = await fetch(url, options)
  if (!answer.ok) throw new Error(url + ' answered ' + answer.status + ': ' + await answer.text())
  return answer.json()
}

async function main () {
  const browser = await launch()
  try {
    const page = await browser.newPage()
    const errors = []
    page.on('pageerror', (e) => errors.push(e.message))
    const online = () => page.waitForSelector('#led.on', { timeout: 20000 })
    const text = (selector) => page.textContent(selector)
    const waitText = (selector, wanted) => page.waitForFunction(([s, w]) => {
      const e = document.querySelector(s)
      return e && e.textContent.includes(w)
    }, [selector, wanted], { timeout: 10000 }).catch(async () => {
      throw new Error(selector + ' shows "' + await text(selector) + '", not "' + wanted + '"')
    })
    const waitExact = (selector, wanted) => page.waitForFunction(([s, w]) => {
      const e = document.querySelector(s)
      return e && e.textContent === w
    }, [selector, wanted], { timeout: 10000 }).catch(async () => {
      throw new Error(selector + ' shows "' + await text(selector) + '", not "' + wanted + '"')
    })
    const key = (widget) => page.click('#keys [data-widget="' + widget + '"]')
    const digits = async (typed) => { for (const d of typed) await key('num' + d) }
    const item = (tab, button) => page.click('.grid[data-tab="' + tab + '"] [data-button="' + button + '"]')
    const cart = () => page.$$eval('#cart div', (rows) => rows.map((r) => r.textContent))
    // Whole kronor on the coffee button, until the cart shows them.
    const coffee = async (kronor) => {
      await digits(kronor)
      await item(0, 'bryggkaffe')
      await waitText('#cart', kronor + ':00')
    }

    await page.goto(till + '/', { timeout: 15000 })
    await online()

    // Every tab, every placement where and as large as the grid file says,
    // every key of the panel file.
    const panel = await json(till + '/config/panel_layout.json')
    const grid = await json(till + '/config/item_area_grid.json')
    const drawn = async () => page.$$eval('.grid button', (all) => all.map((b) => ({
      tab: Number(b.parentElement.dataset.tab),
      id: b.dataset.button,
      column: getComputedStyle(b).gridColumnStart + ' ' + getComputedStyle(b).gridColumnEnd,
      row: getComputedStyle(b).gridRowStart + ' ' + getComputedStyle(b).gridRowEnd,
      scancode: Number(b.dataset.scancode)
    })))
    const placed = (p) => ({
      tab: p.tab_index,
      id: p.button_id,
      column: (p.x + 1) + ' span ' + p.width,
      row: (p.y + 1) + ' span ' + p.height,
      scancode: 5000 + 720 * p.tab_index + 20 * p.y + p.x
    })
    const sorted = (list) => list.map((e) => JSON.stringify(e)).sort()
    expect(JSON.stringify(sorted(await drawn())) === JSON.stringify(sorted(grid.placements.map(placed))),
      'placements drawn: ' + JSON.stringify(await drawn()))
    const tabs = await page.$$eval('#tabs button', (all) => all.map((b) => b.textContent))
    expect(JSON.stringify(tabs) === JSON.stringify(['Kaffe', 'Bröd']), 'tabs: ' + JSON.stringify(tabs))
    for (const w of panel.widgets) {
      if (w.type === 'button' && Number.isInteger(w.scancode)) {
        const found = await page.$$eval('#keys button[data-widget="' + w.id + '"]', (all) =>
          all.map((b) => [b.textContent, Number(b.dataset.scancode)]))
        expect(JSON.stringify(found) === JSON.stringify([[w.label, w.scancode]]), w.id + ': ' + JSON.stringify(found))
      } else if (w.type === 'placeholder') {
        expect(await page.$('#keys [data-widget="' + w.id + '"]') !== null, 'no place for ' + w.id)
      }
    }
    await page.click('#tabs button[data-tab="1"]')
    await page.waitForSelector('.grid[data-tab="1"]:not([hidden]) [data-button="kanelbulle"]', { timeout: 10000 })
    await page.click('#tabs button[data-tab="0"]')
    await page.waitForSelector('.grid[data-tab="0"]:not([hidden])', { timeout: 10000 })

    // Digits a refused key leaves are said to stay, until the next key.
    await digits('4711')
    await key('subtotal')
    await waitText('#error', 'Inget att summera')
    await waitText('#entry-notice', 'Inslaget 4711 står kvar - tryck C för att rensa')
    expect(await page.isVisible('#entry-notice'), 'the kept digits are not said')
    await key('cancel')
    await page.waitForSelector('#entry-notice[hidden]', { state: 'attached', timeout: 10000 })
    await waitExact('#buffer', '0')

    // A cash sale: 25 on the coffee button, 100 tendered, 75:00 back.
    await coffee('25')
    // The cart's amounts whole and inside the cart, at the page's usual sizes.
    for (const size of [[1280, 720], [1024, 768], [1920, 1080], [800, 600]]) {
      await page.setViewportSize({ width: size[0], height: size[1] })
      const outside = await page.$$eval('#cart span', (all) => {
        const cart = document.getElementById('cart').getBoundingClientRect()
        return all.filter((s) => {
          const r = s.getBoundingClientRect()
          return r.left < cart.left - 0.5 || r.right > cart.right + 0.5 || s.scrollWidth > s.clientWidth + 1
        }).map((s) => s.textContent)
      })
      expect(outside.length === 0, 'outside the cart at ' + size.join('x') + ': ' + JSON.stringify(outside))
    }
    await page.setViewportSize({ width: 1280, height: 720 })
    await digits('100')
    await key('pay')
    await waitExact('#customer-row1', 'Växel')
    await waitExact('#customer-row2', '75:00')
    // The paid receipt on the display, every label whole: none cut by its column.
    await waitText('#receipt', 'BETALT (KONTANT)')
    const cut = await page.$$eval('#receipt span', (all) =>
      all.filter((s) => s.scrollWidth > s.clientWidth + 1).map((s) => s.textContent))
    expect(cut.length === 0, 'cut on the receipt display: ' + JSON.stringify(cut))
    expect((await text('#receipt')).includes('moms'), 'no moms on the receipt display: ' + await text('#receipt'))
    await key('receipt')

    // A credit note's wrong check code, then cash: the question ends with its receipt.
    await coffee('20')
    await digits('20')
    await key('pos-h3-2')
    await waitText('#prompt', 'Tillgodo 20,00 - ange checksumman')
    expect(await page.isVisible('#prompt'), 'the check code question is not shown')
    await digits('1234')
    await key('pos-h3-2')
    await page.waitForFunction(() => document.getElementById('error').textContent !== '', null, { timeout: 10000 })
    await key('pay')
    await waitExact('#customer-row2', '0:00')
    await page.waitForSelector('#question[hidden]', { state: 'attached', timeout: 10000 })
    expect(!(await text('#prompt')).includes('Tillgodo'), 'after the cash payment: ' + await text('#prompt'))
    await key('receipt')

    // A quantity and a void: 3 x 10 on tea, 2 on coffee, then the last line voided.
    await digits('3')
    await key('pos-g2')
    await waitText('#buffer', '3 x')
    await digits('10')
    await item(0, 'te')
    await waitText('#cart', '30:00')
    const quantity = await page.$$eval('#customer-row2 span', (all) => all.map((e) => e.textContent))
    expect(JSON.stringify(quantity) === '["3","30:00"]', 'the customer sees ' + JSON.stringify(quantity))
    await coffee('2')
    await key('pos-c')
    await page.waitForFunction(() => document.querySelectorAll('#cart div').length === 1, null, { timeout: 10000 })
    expect(JSON.stringify(await cart()) === JSON.stringify(['Te30:00']), 'after the void: ' + JSON.stringify(await cart()))

    // The card key says why card payment is off.
    await key('pay-card')
    await waitText('#error', 'kortbetalning är avstängd: kunde inte lyssna på 192.0.2.1:9999 för kortterminalen')
    await digits('30')
    await key('pay')
    await waitExact('#customer-row1', 'Växel')
    await waitExact('#customer-row2', '0:00')

    // The journal key's range: the page says the till waits for the last Z number, C ends it.
    await digits('1')
    await key('journal-print')
    await waitText('#prompt', 'Journalutskrift från Z 1 - slå sista Z-numret och tryck Journal')
    expect(await page.isVisible('#prompt') && !(await page.isVisible('#answer-yes')),
      'the journal range prompt is not shown as a prompt without Ja and Nej')
    await key('cancel')
    await page.waitForSelector('#question[hidden]', { state: 'attached', timeout: 10000 })

    // A button moved through the setup program's grid route moves on the page.
    await json(setup + '/grid/move_button', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ button_id: 'te', tab_index: 0, x: 4, y: 2 })
    })
    await page.reload()
    await online()
    const moved = await json(till + '/config/item_area_grid.json')
    const te = moved.placements.filter((p) => p.button_id === 'te')
    expect(te.length === 1 && te[0].tab_index === 0 && te[0].x === 4 && te[0].y === 2, 'the grid file after the move: ' +
      JSON.stringify(te))
    expect(JSON.stringify(sorted(await drawn())) === JSON.stringify(sorted(moved.placements.map(placed))),
      'placements drawn after the move: ' + JSON.stringify(await drawn()))
    await digits('12')
    await item(0, 'te')
    await waitText('#cart', '12:00')

    // The open question with its Yes and No.
    await ask('kill_bridge')
    await key('pay')
    await page.waitForSelector('#question:not([hidden]) #answer-yes:not([hidden])', { timeout: 20000 })
    expect((await text('#prompt')) !== '', 'the question has no text')
    // Why, in Swedish: the control unit's connection failure is the system's English text.
    await waitText('#error', 'kontrollenheten nås inte på ws://')
    expect(!/connect |Connection refused/.test(await text('#error')), 'the cashier reads ' + await text('#error'))
    await page.click('#answer-no')
    await page.waitForSelector('#question[hidden]', { state: 'attached', timeout: 10000 })

    // The till gone: the page says so in Swedish, not the browser's "Failed to fetch".
    const before = Number(await page.getAttribute('#led', 'data-connections'))
    await ask('stop_till')
    await waitExact('#error', 'Kassan svarar inte: ingen förbindelse')
    await page.fill('#scan', '7310000000011')
    await page.press('#scan', 'Enter')
    await waitExact('#error', 'Skannern nådde inte kassan: ingen förbindelse')

    // The till started again: the page finds it without a reload.
    await ask('start_till')
    await page.waitForSelector('#led.on[data-connections="' + (before + 1) + '"]', { timeout: 30000 })
    await key('num7')
    await waitText('#buffer', '7')

    expect(errors.length === 0, 'errors on the page: ' + JSON.stringify(errors))
  } finally {
    await browser.close()
  }
}

const deadline = setTimeout(() => { console.error('web_client.js: no result within 150 s'); process.exit(1) }, 150000)
main().then(() => {
  clearTimeout(deadline)
  if (failures.length) {
    console.error('web_client.js: ' + failures.join('; '))
    process.exit(1)
  }
  console.log('ok')
}, (error) => {
  clearTimeout(deadline)
  console.error('web_client.js: ' + error.message)
  for (const f of failures) console.error('web_client.js: ' + f)
  process.exit(1)
})
