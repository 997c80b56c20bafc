// The system's own Chromium, headless, with a fresh profile and nothing
// that reaches out to the network by itself: the browser of the page tests.
'use strict'

const { chromium } = require('playwright-core')

module.exports = function launch () {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    timeout: 30000,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-default-apps', '--no-first-run', '--disable-features=Translate,MediaRouter']
  })
}
