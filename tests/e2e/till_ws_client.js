// WebSocket clients of the till, by name, driven line by line on standard input:
//   open NAME [ORIGIN]  connect (with that Origin header)   -> "open NAME" or "refused NAME STATUS"
//   send NAME TEXT      send TEXT as one text message        -> "sent NAME"
//   binary NAME         send a binary message                -> "sent NAME"
//   next NAME           the next message NAME received       -> "msg NAME TEXT" or "timeout NAME"
//   skip NAME COUNT     drop the next COUNT messages         -> "skipped NAME" or "timeout NAME"
//   stall NAME          stop reading from the socket         -> "stalled NAME"
//   close NAME          close and wait for the end           -> "closed NAME"
// Usage: node till_ws_client.js ws://HOST:PORT/
"use strict";
const WebSocket = require("ws");
const readline = require("readline");

const url = process.argv[2];
const clients = new Map();

function client(name) {
  const c = { ws: null, received: [], waiters: [] };
  clients.set(name, c);
  return c;
}

function take(c, done) {
  if (c.received.length > 0) return done(c.received.shift());
  const timer = setTimeout(() => {
    c.waiters = c.waiters.filter((w) => w !== waiter);
    done(null);
  }, 10000);
  const waiter = (text) => {
    clearTimeout(timer);
    done(text);
  };
  c.waiters.push(waiter);
}

function skip(name, c, count) {
  if (count === 0) return console.log("skipped " + name);
  take(c, (text) => (text === null ? console.log("timeout " + name) : skip(name, c, count - 1)));
}

const commands = {
  open(name, origin) {
    const c = client(name);
    c.ws = new WebSocket(url, origin ? { origin } : {});
    c.ws.on("open", () => console.log("open " + name));
    c.ws.on("unexpected-response", (req, res) => {
      console.log("refused " + name + " " + res.statusCode);
      req.destroy();
    });
    c.ws.on("error", () => {});
    c.ws.on("message", (data, binary) => {
      const text = binary ? "<binary>" : data.toString();
      const waiter = c.waiters.shift();
      if (waiter) waiter(text);
      else c.received.push(text);
    });
  },
  send(name, text) {
    clients.get(name).ws.send(text, () => console.log("sent " + name));
  },
  binary(name) {
    clients.get(name).ws.send(Buffer.from([1, 2, 3]), { binary: true }, () => console.log("sent " + name));
  },
  next(name) {
    take(clients.get(name), (text) => console.log(text === null ? "timeout " + name : "msg " + name + " " + text));
  },
  skip(name, count) {
    skip(name, clients.get(name), Number(count));
  },
  stall(name) {
    clients.get(name).ws._socket.pause();
    console.log("stalled " + name);
  },
  close(name) {
    const ws = clients.get(name).ws;
    ws.on("close", () => console.log("closed " + name));
    ws.close();
  },
};

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  const [command, name, ...rest] = line.split(" ");
  if (command === "quit") process.exit(0);
  commands[command](name, rest.join(" "));
});
