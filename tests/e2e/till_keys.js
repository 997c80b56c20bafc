// Presses keys on the till as its browser client does: connects to the till's
// WebSocket, takes the state it gets unasked, then sends each scancode as a
// key going down and up, waiting for the state after each. Prints the first
// state, then the state after each key, one JSON text per line.
// Usage: node till_keys.js ws://HOST:PORT/ SCANCODE...
"use strict";
const WebSocket = require("ws");

const [url, ...keys] = process.argv.slice(2);
const ws = new WebSocket(url);
const states = [];
let waiting = null;

function next() {
  return new Promise((resolve, reject) => {
    if (states.length > 0) return resolve(states.shift());
    const timer = setTimeout(() => reject(new Error("no state within 10 s")), 10000);
    waiting = (state) => {
      clearTimeout(timer);
      resolve(state);
    };
  });
}

ws.on("message", (data) => {
  const text = data.toString();
  if (JSON.parse(text).type !== "state") return;
  if (waiting) {
    const w = waiting;
    waiting = null;
    w(text);
  } else {
    states.push(text);
  }
});
ws.on("error", (e) => {
  console.error("till_keys: " + e.message);
  process.exit(1);
});
ws.on("open", async () => {
  try {
    console.log(await next());
    for (const key of keys) {
      let state;
      for (const event_type of ["make", "break"]) {
        ws.send(JSON.stringify({ type: "key_press", payload: { scancode: Number(key), event_type } }));
        state = await next();
      }
      console.log(state);
    }
    ws.close();
  } catch (e) {
    console.error("till_keys: " + e.message);
    process.exit(1);
  }
});
