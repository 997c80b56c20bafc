// Two WebSocket clients of the serial bridge, driven line by line on standard input:
//   send TEXT    client one sends TEXT as a text message      -> "sent"
//   expect TEXT  both clients have received exactly TEXT since the last expect
//                (within 5 s)                                   -> "got TEXT" or "timeout ..."
// Prints "ready" once both are connected, "closed" when either connection ends.
"use strict";
const WebSocket = require("ws");
const readline = require("readline");

const url = process.argv[2];
const clients = [new WebSocket(url), new WebSocket(url)];
const received = ["", ""];
let opened = 0;

clients.forEach((ws, i) => {
  ws.binaryType = "nodebuffer";
  ws.on("open", () => {
    if (++opened === 2) console.log("ready");
  });
  ws.on("message", (data) => {
    received[i] += data.toString("latin1");
  });
  ws.on("close", () => console.log("closed"));
  ws.on("error", (e) => console.log("error " + e.message));
});

function expect(text) {
  const until = Date.now() + 5000;
  const check = () => {
    if (received.every((r) => r === text)) {
      received.fill("");
      console.log("got " + text);
    } else if (received.some((r) => r.length > text.length || !text.startsWith(r)) || Date.now() > until) {
      console.log("timeout one=" + JSON.stringify(received[0]) + " two=" + JSON.stringify(received[1]));
    } else {
      setTimeout(check, 20);
    }
  };
  check();
}

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  const space = line.indexOf(" ");
  const command = space < 0 ? line : line.slice(0, space);
  const argument = space < 0 ? "" : line.slice(space + 1);
  if (command === "send") {
    clients[0].send(argument, () => console.log("sent"));
  } else if (command === "expect") {
    expect(argument);
  } else if (command === "quit") {
    process.exit(0);
  }
});
