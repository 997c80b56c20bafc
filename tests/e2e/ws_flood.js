// Opens COUNT WebSockets to the till at once and reports how each fared:
//   "open N refused_503 N refused_other N failed N"
// once every one has opened, been refused or failed. The open ones stay open
// until standard input closes. With FROM they come from that local address,
// and with HOST they ask for that Host.
// Usage: node ws_flood.js ws://HOST:PORT/ COUNT [FROM [HOST]]
"use strict";
const WebSocket = require("ws");

const [url, countText, from, host] = process.argv.slice(2);
const options = {};
if (from) options.localAddress = from;
if (host) options.headers = { Host: host };
const count = Number(countText);
const tally = { open: 0, refused_503: 0, refused_other: 0, failed: 0 };
const sockets = [];
let settled = 0;

function settle(kind) {
  tally[kind] += 1;
  settled += 1;
  if (settled === count) {
    console.log(Object.entries(tally).map(([k, v]) => k + " " + v).join(" "));
  }
}

for (let i = 0; i < count; i += 1) {
  const ws = new WebSocket(url, options);
  let done = false;
  const once = (kind) => {
    if (!done) {
      done = true;
      settle(kind);
    }
  };
  ws.on("open", () => once("open"));
  ws.on("unexpected-response", (req, res) => {
    once(res.statusCode === 503 ? "refused_503" : "refused_other");
    req.destroy();
  });
  ws.on("error", () => once("failed"));
  ws.on("close", () => once("failed"));
  sockets.push(ws);
}

process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
