// The sample till page: draws the panel that config/panel_layout.json and
// config/item_area_grid.json describe, sends key presses over the till's
// WebSocket and shows every state message the till sends. Plain JavaScript,
// no build step. Every address is the one the page was loaded from: the till
// answers only requests that name it.
"use strict";

// The scancode of a grid cell, as the till and the setup program compute it.
const cellScancode = (tab, x, y) => 5000 + 720 * tab + 20 * y + x;
// Keys of the computer's keyboard that stand for the till's own keys.
const KEYBOARD = {
  "0": 200, "1": 201, "2": 202, "3": 203, "4": 204, "5": 205, "6": 206, "7": 207, "8": 208, "9": 209,
  ",": 213, "+": 210, "Enter": 211, "Backspace": 212, "Escape": 212,
};
const $ = (id) => document.getElementById(id);

let socket = null;
let wsPort = null;
let retryDelay = 500;
let selectedRow = null;
let connections = 0;

// An amount in öre as the till writes it: kronor, a colon, two öre digits.
function kr(minor) {
  const sign = minor < 0 ? "-" : "";
  const abs = Math.abs(minor);
  return sign + Math.floor(abs / 100) + ":" + String(abs % 100).padStart(2, "0");
}

function send(type, payload) {
  if (!socket || socket.readyState !== WebSocket.OPEN) {
    $("error").textContent = "Ingen förbindelse med kassan - försöker igen";
    return;
  }
  socket.send(JSON.stringify({ type, payload }));
}

function press(scancode) {
  for (const event_type of ["make", "break"]) send("key_press", { scancode, event_type, caps_lock: false });
}

function keyButton(label, scancode) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  b.dataset.scancode = String(scancode);
  b.addEventListener("click", () => press(scancode));
  return b;
}

// A row of display columns. A column's percent is where it starts: it
// reaches to where the next one starts, the last one to the end of the row.
// A row of one column is the whole row, placed as its alignment says. As on
// paper, a right-aligned text ends at its column's end and may reach left
// into the column before it, which gives way.
function columns(parent, list) {
  parent.replaceChildren();
  const all = list || [];
  all.forEach((column, i) => {
    const span = document.createElement("span");
    span.textContent = column.text;
    span.style.textAlign = column.align;
    const start = all.length > 1 ? column.percent || 0 : 0;
    const end = i + 1 < all.length ? all[i + 1].percent || 0 : 100;
    const width = Math.max(end - start, 0) + "%";
    if (column.align === "right") {
      span.style.flex = "0 0 auto";
      span.style.minWidth = width;
    } else {
      span.style.flex = "0 1 " + width;
      span.style.minWidth = "0";
    }
    if (i === 0 && start > 0) span.style.marginLeft = start + "%";
    parent.appendChild(span);
  });
}

// Every key of the panel file: buttons with a scancode of their own, and
// placeholders as empty places. Grid buttons are drawn in the item area.
function drawKeys(panel) {
  const keys = $("keys");
  keys.replaceChildren();
  for (const w of panel.widgets) {
    if (w.type === "button" && Number.isInteger(w.scancode)) {
      const b = keyButton(w.label || w.id, w.scancode);
      b.dataset.widget = w.id;
      keys.appendChild(b);
    } else if (w.type === "placeholder") {
      const slot = document.createElement("span");
      slot.className = "placeholder";
      slot.dataset.widget = w.id;
      keys.appendChild(slot);
    } else if (w.type === "text") {
      $("title").textContent = w.label || "";
    }
  }
}

// Every tab of the item area, each with every placement where the grid file
// puts it and as large as it says.
function drawItems(panel, grid) {
  const labels = new Map(panel.widgets.filter((w) => w.type === "button").map((w) => [w.id, w.label || w.id]));
  const area = panel.widgets.find((w) => w.type === "itemarea");
  const tabLabels = area && Array.isArray(area.tabs) ? area.tabs.map((t) => t.label) : [];
  const tabCount = Math.max(tabLabels.length, ...grid.placements.map((p) => p.tab_index + 1), 1);
  const tabs = $("tabs");
  const grids = $("grids");
  tabs.replaceChildren();
  grids.replaceChildren();
  for (let tab = 0; tab < tabCount; tab++) {
    const t = document.createElement("button");
    t.type = "button";
    t.textContent = tabLabels[tab] || "Flik " + (tab + 1);
    t.dataset.tab = String(tab);
    t.addEventListener("click", () => send("select_tab", { tab_index: tab }));
    tabs.appendChild(t);
    const g = document.createElement("div");
    g.className = "grid";
    g.dataset.tab = String(tab);
    g.hidden = tab !== 0;
    grids.appendChild(g);
  }
  for (const p of grid.placements) {
    const b = keyButton(labels.get(p.button_id) || p.button_id, cellScancode(p.tab_index, p.x, p.y));
    b.dataset.button = p.button_id;
    b.style.gridColumn = p.x + 1 + " / span " + p.width;
    b.style.gridRow = p.y + 1 + " / span " + p.height;
    grids.children[p.tab_index].appendChild(b);
  }
}

function showTab(active) {
  for (const t of $("tabs").children) t.classList.toggle("active", Number(t.dataset.tab) === active);
  for (const g of $("grids").children) g.hidden = Number(g.dataset.tab) !== active;
}

const MODES = {
  price: "",
  awaiting_confirmation: "Fråga",
  registering_product: "Ny vara",
  awaiting_credit_checksum: "Tillgodo",
  awaiting_last_z: "Journal",
};

function showTerminal(text) {
  $("terminal").hidden = text === null || text === undefined;
  $("terminal-text").textContent = text || "";
}

function showState(p) {
  $("buffer").textContent = (p.pending_quantity !== null ? p.pending_quantity + " x " : "") + p.buffer;
  $("mode").textContent = p.mode === "registering_product" ? "Ny vara: " + p.barcode : MODES[p.mode] ?? p.mode;
  const asking = p.mode === "awaiting_confirmation";
  // Every value the till waits for has its prompt; only a question has Ja and Nej.
  $("question").hidden = !p.prompt;
  $("prompt").textContent = p.prompt || "";
  $("answer-yes").hidden = !asking;
  $("answer-no").hidden = !asking;
  $("error").textContent = p.last_error || "";
  // What the till did is said apart from errors, and goes with the next key.
  $("info").textContent = p.last_info || "";
  $("entry-notice").hidden = !p.entry_notice;
  $("entry-notice").textContent = p.entry_notice || "";
  showTerminal(p.terminal_display);

  const cart = $("cart");
  cart.replaceChildren();
  for (const line of p.cart_lines) {
    const row = document.createElement("div");
    // The name gives way to the amount, which is always shown whole.
    columns(row, [
      { text: line.group_name, align: "left", percent: 0 },
      { text: kr(line.amount_minor), align: "right", percent: 50 },
    ]);
    cart.appendChild(row);
  }
  $("subtotal").textContent = kr(p.subtotal_minor);
  $("vat").textContent = kr(p.vat_minor);

  selectedRow = p.selected_line_event_id;
  const receipt = $("receipt");
  receipt.replaceChildren();
  for (const line of p.receipt_display_lines) {
    const row = document.createElement("div");
    row.className = line.style || "";
    columns(row, line.columns);
    if (line.row_id !== null) {
      row.dataset.rowId = String(line.row_id);
      row.classList.toggle("selected", line.row_id === selectedRow);
      row.addEventListener("click", () => send("select_line", { row_id: line.row_id }));
    }
    receipt.appendChild(row);
  }
  columns($("customer-row1"), p.customer_display.row1);
  columns($("customer-row2"), p.customer_display.row2);
  showTab(p.active_tab_index);
}

function connected(on) {
  $("led").className = "led " + (on ? "on" : "off");
  $("connection").textContent = on ? "Ansluten" : "Ingen förbindelse med kassan - försöker igen";
}

// A fetch that gets no answer at all fails with the browser's own English
// text (Failed to fetch), which tells the cashier no more than this.
const NO_ANSWER = "ingen förbindelse";

// The panel files, fetched again on every connection: a till started again
// may run on files that the setup program has changed meanwhile.
async function loadPanel() {
  const get = (path) => fetch(path, { cache: "no-store" }).catch(() => {
    throw new Error(NO_ANSWER);
  }).then((r) => {
    if (!r.ok) throw new Error(path + " svarade " + r.status);
    return r.json();
  });
  const [panel, grid, info] = await Promise.all([
    get("/config/panel_layout.json"), get("/config/item_area_grid.json"), get("/server_info.json"),
  ]);
  drawKeys(panel);
  drawItems(panel, grid);
  wsPort = info.ws_port;
}

// Connects, and after every loss connects again with a growing pause (at
// most 10 s), so that a till started again is found without a reload.
async function connect() {
  try {
    await loadPanel();
  } catch (e) {
    connected(false);
    $("error").textContent = "Kassan svarar inte: " + e.message;
    return retry();
  }
  const ws = new WebSocket("ws://" + location.hostname + ":" + wsPort + "/");
  socket = ws;
  ws.onopen = () => {
    retryDelay = 500;
    $("led").dataset.connections = String(++connections);
    connected(true);
  };
  ws.onmessage = (m) => {
    const message = JSON.parse(m.data);
    if (message.type === "state") showState(message.payload);
    else if (message.type === "terminal_display") showTerminal(message.payload.text);
  };
  ws.onclose = () => {
    if (socket !== ws) return;
    socket = null;
    connected(false);
    retry();
  };
}

function retry() {
  setTimeout(connect, retryDelay);
  retryDelay = Math.min(retryDelay * 2, 10000);
}

function tick() {
  $("clock").textContent = new Date().toLocaleTimeString("sv-SE", { hour: "2-digit", minute: "2-digit" });
}

$("answer-yes").addEventListener("click", () => press(300));
$("answer-no").addEventListener("click", () => press(301));
$("scan-form").addEventListener("submit", (e) => {
  e.preventDefault();
  const value = $("scan").value.trim();
  $("scan").value = "";
  if (!value) return;
  fetch("/device_event", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ device_type: "scanner", value }),
  }).catch(() => { $("error").textContent = "Skannern nådde inte kassan: " + NO_ANSWER; });
});
document.addEventListener("keydown", (e) => {
  if (e.target instanceof HTMLInputElement || e.ctrlKey || e.altKey || e.metaKey) return;
  const scancode = KEYBOARD[e.key];
  if (scancode === undefined) return;
  e.preventDefault();
  press(scancode);
});
tick();
setInterval(tick, 10000);
connect();
