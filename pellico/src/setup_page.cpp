#include "pellico/src/setup_page.hpp"

namespace pellico::setup_page {

const std::string_view html = R"PAGE(<!DOCTYPE html>
<html lang="sv">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>Vexo kvittoskrivare</title>
<style>
:root { color-scheme: light dark; --bg: #f6f6f4; --fg: #1d1d1b; --box: #ffffff; --line: #d0d0cc; --muted: #666;
        --ok: #1e6b2e; --okbg: #e3f3e6; --err: #9b1c1c; --errbg: #fbe4e4; --accent: #2456a6; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #1b1c1e; --fg: #e8e8e6; --box: #26282b; --line: #44474c; --muted: #a0a0a0;
          --ok: #8fd19e; --okbg: #1f3a26; --err: #f2a7a7; --errbg: #4a2020; --accent: #8fb4f2; }
}
body { background: var(--bg); color: var(--fg); font: 15px/1.45 system-ui, sans-serif; margin: 0; }
main { max-width: 760px; margin: 0 auto; padding: 16px; }
h1 { font-size: 1.5em; margin: 0.4em 0; }
h2 { font-size: 1.1em; margin: 0 0 0.6em; }
section { background: var(--box); border: 1px solid var(--line); border-radius: 8px; padding: 12px 14px; margin: 12px 0; }
label { display: block; margin: 8px 0 2px; }
label.check { display: flex; gap: 6px; align-items: center; }
input[type=text], input[type=number], input[type=password], select {
  width: 100%; box-sizing: border-box; padding: 6px 8px; border: 1px solid var(--line); border-radius: 4px;
  background: var(--bg); color: var(--fg); font: inherit; }
button { font: inherit; padding: 6px 12px; margin: 8px 8px 0 0; border-radius: 4px; border: 1px solid var(--line);
  background: var(--bg); color: var(--fg); cursor: pointer; }
button.main { background: var(--accent); color: var(--box); border-color: var(--accent); }
.hint { color: var(--muted); font-size: 0.9em; }
.hidden { display: none; }
#status { padding: 8px 10px; border-radius: 4px; margin: 8px 0; }
#status.ok { background: var(--okbg); color: var(--ok); }
#status.error { background: var(--errbg); color: var(--err); }
.results { margin-top: 6px; font-family: ui-monospace, monospace; font-size: 0.9em; }
.results .row { display: flex; justify-content: space-between; gap: 8px; align-items: center;
  border-top: 1px solid var(--line); padding: 2px 0; white-space: pre-wrap; }
.results .row button { margin: 2px 0; padding: 2px 8px; }
</style>
</head>
<body>
<main>
<h1>Vexo kvittoskrivare</h1>
<p class="hint">Inställningarna för den här skrivartjänsten. Ändringar gäller direkt - ingen omstart behövs.</p>
<div id="status" class="hidden"></div>
<p id="fileinfo" class="hint"></p>

<section>
<h2>Skrivare</h2>
<label for="printer">Hur skrivaren nås</label>
<select id="printer">
  <option value="windows">Windows skrivarkö (rekommenderas i Windows)</option>
  <option value="usb">USB direkt</option>
  <option value="network">Nätverksskrivare (TCP 9100)</option>
  <option value="worldline">Worldline-terminalens skrivare</option>
</select>
<div class="panel" data-printer="windows">
  <label for="windows_printer">Skrivarköns namn</label>
  <input type="text" id="windows_printer" placeholder="Kvittoskrivare">
  <button type="button" data-search="windows">Visa skrivarköerna</button>
  <div class="results" data-results="windows"></div>
</div>
<div class="panel" data-printer="usb">
  <label for="usb_vendor">Tillverkar-id (vendor)</label>
  <input type="text" id="usb_vendor" placeholder="04b8">
  <label for="usb_product">Produkt-id (product)</label>
  <input type="text" id="usb_product" placeholder="0202">
  <button type="button" data-search="usb">Visa USB-enheter</button>
  <div class="results" data-results="usb"></div>
</div>
<div class="panel" data-printer="network">
  <label for="net_printer">Adress</label>
  <input type="text" id="net_printer" placeholder="192.168.1.50 eller 192.168.1.50:9100">
  <button type="button" data-search="network">Sök i nätet</button>
  <div class="results" data-results="network"></div>
</div>
<div class="panel" data-printer="worldline">
  <label for="worldline_keys">Nyckelfil</label>
  <input type="text" id="worldline_keys" placeholder="C:\ProgramData\Vexo\config\worldline_keys.json">
  <label for="worldline_width_chars">Tecken per rad</label>
  <input type="number" id="worldline_width_chars" min="20" max="64" placeholder="34">
  <button type="button" data-search="terminals">Sök terminaler</button>
  <div class="results" data-results="terminals"></div>
</div>
</section>

<section>
<h2>Utskrift</h2>
<label for="dialect">Skrivarspråk</label>
<select id="dialect">
  <option value="escpos">ESC/POS (Epson, SNBC m.fl.)</option>
  <option value="star">StarPRNT (Star)</option>
</select>
<label for="width">Bredd i punkter</label>
<input type="number" id="width" min="200" max="832" placeholder="576">
<p class="hint">576 för 80 mm, 384 för 58 mm.</p>
<label class="check"><input type="checkbox" id="cut"> Klipp efter kvittot</label>
<label for="feed">Matning före klipp (rader)</label>
<input type="number" id="feed" min="0" max="20" placeholder="4">
</section>

<section>
<h2>Kontrollenhet (CleanCash)</h2>
<label class="check"><input type="checkbox" id="cc_enabled"> CleanCash är ansluten här</label>
<div id="cc_fields">
  <label for="cc_port">Serieport</label>
  <input type="text" id="cc_port">
  <label for="cc_baud">Hastighet</label>
  <input type="number" id="cc_baud" placeholder="9600">
  <label for="cc_ws">WebSocket för kassan</label>
  <input type="text" id="cc_ws" placeholder="127.0.0.1:8765">
  <button type="button" data-search="serial" data-target="cc_port">Visa serieportar</button>
  <div class="results" data-results="serial-cc_port"></div>
</div>
</section>

<section>
<h2>Skanner (seriell)</h2>
<label class="check"><input type="checkbox" id="sc_enabled"> Seriell skanner är ansluten här</label>
<div id="sc_fields">
  <label for="sc_port">Serieport</label>
  <input type="text" id="sc_port">
  <label for="sc_baud">Hastighet</label>
  <input type="number" id="sc_baud" placeholder="9600">
  <label for="sc_till_http">Kassans adress</label>
  <input type="text" id="sc_till_http" placeholder="http://127.0.0.1:8090">
  <button type="button" data-search="serial" data-target="sc_port">Visa serieportar</button>
  <div class="results" data-results="serial-sc_port"></div>
</div>
</section>

<section id="restartbox" class="hidden">
<p>CleanCash och skannern ändras först när tjänsten startas om.</p>
<button type="button" id="restart">Starta om tjänsten</button>
</section>

<section>
<h2>Lösenord</h2>
<label for="new_password">Nytt lösenord till den här sidan</label>
<input type="password" id="new_password" placeholder="lämna tomt för att behålla" autocomplete="new-password">
</section>

<div>
<button type="button" id="save" class="main">Spara</button>
<button type="button" id="test">Skriv ut provsida</button>
<p class="hint">Provsidan skrivs med de SPARADE inställningarna - spara först.</p>
</div>
</main>
<script>
'use strict';
const $ = (id) => document.getElementById(id);
let loaded = null;
let services = { cleancash: {}, scanner: {} };

function show(text, ok) {
  const box = $('status');
  box.textContent = text;
  box.className = ok ? 'ok' : 'error';
}

async function call(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const answer = await fetch(path, options);
  let data = null;
  try { data = await answer.json(); } catch (e) { data = null; }
  if (!answer.ok) throw new Error(data && typeof data.error === 'string' ? data.error : 'HTTP ' + answer.status);
  return data;
}

function field(value) {
  return value === undefined || value === null || value === 0 ? '' : String(value);
}

function choosePanel() {
  for (const panel of document.querySelectorAll('.panel')) {
    panel.classList.toggle('hidden', panel.dataset.printer !== $('printer').value);
  }
}

function toggleServices() {
  $('cc_fields').classList.toggle('hidden', !$('cc_enabled').checked);
  $('sc_fields').classList.toggle('hidden', !$('sc_enabled').checked);
}

function fill(data) {
  loaded = data;
  const s = data.settings || {};
  let printer = s.printer || '';
  if (!printer) printer = data.windows ? 'windows' : 'usb';
  // Off Windows the service refuses print queue jobs: the choice says why it cannot be made.
  const queue = document.querySelector('#printer option[value="windows"]');
  queue.disabled = !data.windows;
  if (!data.windows) queue.textContent = 'Windows skrivarkö (finns bara i Windows)';
  $('printer').value = printer;
  for (const id of ['usb_vendor', 'usb_product', 'net_printer', 'windows_printer', 'worldline_keys',
                    'worldline_width_chars', 'width', 'feed']) {
    $(id).value = field(s[id]);
  }
  $('dialect').value = s.dialect || 'escpos';
  $('cut').checked = !!s.cut;
  services = { cleancash: Object.assign({}, s.cleancash || {}), scanner: Object.assign({}, s.scanner || {}) };
  $('cc_enabled').checked = !!services.cleancash.enabled;
  $('cc_port').value = field(services.cleancash.port);
  $('cc_baud').value = field(services.cleancash.baud);
  $('cc_ws').value = field(services.cleancash.ws);
  $('sc_enabled').checked = !!services.scanner.enabled;
  $('sc_port').value = field(services.scanner.port);
  $('sc_baud').value = field(services.scanner.baud);
  $('sc_till_http').value = field(services.scanner.till_http);
  $('restartbox').classList.toggle('hidden', !data.restart_needed);
  if (data.saveable) {
    $('fileinfo').textContent = 'Sparas i ' + data.file + '. Tjänsten lyssnar på ' + data.http + '.';
  } else {
    $('fileinfo').textContent = 'Startad utan --config: inställningarna visas men kan inte sparas.';
    show('Inställningarna kan inte sparas - pellico är startad utan --config <fil>.', false);
  }
  choosePanel();
  toggleServices();
}

async function load() {
  try {
    fill(await call('GET', '/setup/config'));
  } catch (e) {
    show('Kunde inte läsa inställningarna: ' + e.message, false);
  }
}

function whole(id) {
  const n = parseInt($(id).value, 10);
  return Number.isFinite(n) ? n : 0;
}

function text(id) {
  return $(id).value.trim();
}

function collect() {
  const cleancash = Object.assign({}, services.cleancash, {
    enabled: $('cc_enabled').checked, port: text('cc_port'), baud: whole('cc_baud'), ws: text('cc_ws') });
  const scanner = Object.assign({}, services.scanner, {
    enabled: $('sc_enabled').checked, port: text('sc_port'), baud: whole('sc_baud'), till_http: text('sc_till_http') });
  return {
    printer: $('printer').value, usb_vendor: text('usb_vendor'), usb_product: text('usb_product'),
    net_printer: text('net_printer'), windows_printer: text('windows_printer'),
    worldline_keys: text('worldline_keys'), worldline_width_chars: whole('worldline_width_chars'),
    dialect: $('dialect').value, width: whole('width'), cut: $('cut').checked, feed: whole('feed'),
    cleancash, scanner
  };
}

async function save() {
  if (!loaded || !loaded.saveable) {
    show('Kan inte spara: pellico är startad utan --config <fil>. Starta om tjänsten med t.ex. --config pellico.json - filen skapas då från nuvarande inställningar.', false);
    return;
  }
  const settings = collect();
  show('Sparar ...', true);
  try {
    const answer = await call('POST', '/setup/config', { settings, new_password: $('new_password').value });
    $('new_password').value = '';
    services = { cleancash: settings.cleancash, scanner: settings.scanner };
    loaded.supervised = answer.supervised;
    show(answer.restart_needed ? 'Sparat. Skrivaren gäller direkt; CleanCash och skannern efter omstart.'
                               : 'Sparat - gäller från nästa utskrift.', true);
    $('restartbox').classList.toggle('hidden', !answer.restart_needed);
  } catch (e) {
    show('Kunde inte spara: ' + e.message, false);
  }
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function restart() {
  if (!loaded || !loaded.supervised) {
    show('Tjänsten kan inte startas om härifrån (den körs inte som Vexo-tjänst) - starta om pellico för hand.', false);
    return;
  }
  show('Startar om ...', true);
  try {
    await call('POST', '/setup/restart');
  } catch (e) {
    show('Kunde inte starta om: ' + e.message, false);
    return;
  }
  await sleep(2000);
  for (let i = 0; i < 30; i++) {
    try {
      await call('GET', '/setup/config');
      show('Tjänsten är omstartad.', true);
      setTimeout(() => location.reload(), 800);
      return;
    } catch (e) {
      await sleep(1000);
    }
  }
  show('Tjänsten har inte kommit tillbaka - se loggen.', false);
}

async function testPrint() {
  show('Skriver ut ...', true);
  try {
    await call('POST', '/setup/test');
    show('Provsidan är skickad till skrivaren.', true);
  } catch (e) {
    show('Provutskriften misslyckades: ' + e.message, false);
  }
}

// One result row: the text as text, and a button that fills the form.
function addRow(box, label, use) {
  const row = document.createElement('div');
  row.className = 'row';
  const span = document.createElement('span');
  span.textContent = label;
  row.appendChild(span);
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = 'Använd';
  button.addEventListener('click', () => { use(); show('Ifyllt - tryck Spara.', true); });
  row.appendChild(button);
  box.appendChild(row);
}

function note(box, message) {
  const line = document.createElement('div');
  line.textContent = message;
  box.appendChild(line);
}

function withErrors(message, data) {
  const errors = (data.errors || []).join('; ');
  return errors ? message + ' (' + errors + ')' : message;
}

const searches = {
  serial: { path: '/setup/serial-ports', waiting: 'Söker ...', render(box, data, button) {
    const ports = data.ports || [];
    if (!ports.length) return note(box, 'Inga serieportar hittades.');
    for (const p of ports) {
      addRow(box, p.description ? p.port + '  ' + p.description : p.port,
             () => { $(button.dataset.target).value = p.port; });
    }
  } },
  windows: { path: '/setup/windows-printers', waiting: 'Söker ...', render(box, data) {
    const queues = data.queues || [];
    if (!queues.length) return note(box, 'Inga skrivarköer - installera skrivaren i Windows först.');
    for (const q of queues) addRow(box, q, () => { $('windows_printer').value = q; });
  } },
  usb: { path: '/setup/usb-printers', waiting: 'Söker ...', render(box, data) {
    const devices = data.devices || [];
    if (!devices.length) return note(box, 'Inga USB-enheter.');
    for (const d of devices) {
      const label = d.vendor + ':' + d.product + '  ' + (d.name || '(namnlös)') + (d.class === 7 ? '  - skrivare' : '');
      addRow(box, label, () => { $('usb_vendor').value = d.vendor; $('usb_product').value = d.product; });
    }
  } },
  network: { path: '/setup/network', waiting: 'Söker i nätet (4 s) ...', render(box, data) {
    const found = (data.services || []).filter((s) => s.kind === 'natverksskrivare' || s.kind === 'a4-skrivare');
    if (!found.length) return note(box, withErrors('Inga nätverksskrivare hittades.', data));
    for (const s of found) {
      const details = s.details || {};
      const raw = s.kind === 'a4-skrivare' ? details.raw_url : s.url;
      addRow(box, s.name + '  ' + (raw || '') + (s.kind === 'a4-skrivare' ? '  (A4-skrivare)' : ''),
             () => { $('net_printer').value = raw || s.address; });
    }
  } },
  terminals: { path: '/setup/network', waiting: 'Söker i nätet (4 s) ...', render(box, data) {
    const found = (data.services || []).filter((s) => s.kind === 'worldline');
    if (!found.length) {
      return note(box, withErrors('Ingen terminal hörd - den meddelar sig var 60:e sekund, försök igen.', data));
    }
    for (const s of found) {
      addRow(box, s.name + '  ' + s.url, () => {
        show('Terminalens adress ' + s.url + ' ska stå i nyckelfilen (terminal_url).', true);
      });
    }
  } }
};

async function search(button) {
  const kind = button.dataset.search;
  const search = searches[kind];
  const box = button.parentElement.querySelector('.results');
  box.replaceChildren();
  note(box, search.waiting);
  try {
    const data = await call('GET', search.path);
    box.replaceChildren();
    if (typeof data.error === 'string') return note(box, data.error);
    search.render(box, data, button);
  } catch (e) {
    box.replaceChildren();
    note(box, e.message);
  }
}

$('printer').addEventListener('change', choosePanel);
$('cc_enabled').addEventListener('change', toggleServices);
$('sc_enabled').addEventListener('change', toggleServices);
$('save').addEventListener('click', save);
$('test').addEventListener('click', testPrint);
$('restart').addEventListener('click', restart);
for (const button of document.querySelectorAll('button[data-search]')) {
  button.addEventListener('click', () => search(button));
}
load();
</script>
</body>
</html>
)PAGE";

}  // namespace pellico::setup_page
