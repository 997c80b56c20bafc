// The browser of the end-to-end tests: the system's headless Chromium with a
// fresh profile, driven by playwright-core, with its calls home switched off.
'use strict'

const { chromium } = require('playwright-core')

exports.launch = () => chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  timeout: 30000,
  args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-default-apps', '--no-first-run', '--disable-features=Translate,MediaRouter']
})
