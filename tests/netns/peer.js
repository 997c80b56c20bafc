// The independent mDNS peer of the network-namespace tests. It runs in the peer
// namespace that pair.sh made and refuses to run anywhere else.
//
//   node peer.js query <service type> <milliseconds>
//       asks for the type and prints every record of every response, one JSON
//       object a line ({"name","type","ttl","data"}), until the time is up.
//   node peer.js publish '<services as JSON>'
//       answers for the services and announces them twice, a second apart, as
//       a responder does when it starts; prints "ready" after that. Lines on
//       standard input: "goodbye <full instance name>" withdraws one service
//       (a PTR record with lifetime 0).
//   node peer.js flood <service type> <count> <address>
//       announces that many made-up services of the type (fake0, fake1, ...,
//       their hosts at the address), every record claiming the longest
//       lifetime there is; prints "flooded" once all are sent.
//   node peer.js forge <address> '<records as JSON>'
//       sends the records ({name, type, ttl, flush, data}) as one response
//       from that address of the peer's, as another machine forging them
//       would; prints "sent".
'use strict'

const fs = require('fs')
const readline = require('readline')

function sameNamespace (a, b) {
  try {
    const x = fs.statSync(a)
    const y = fs.statSync(b)
    return x.dev === y.dev && x.ino === y.ino
  } catch (e) {
    return false
  }
}

const peerNs = process.env.VEXO_PEER_NETNS
if (!peerNs || !sameNamespace('/proc/self/ns/net', '/run/netns/' + peerNs) ||
    String(fs.statSync('/proc/self/ns/net').ino) === process.env.VEXO_HOST_NETNS_INODE) {
  console.error('peer.js: not inside the peer network namespace of tests/netns/pair.sh; refusing to send')
  process.exit(2)
}

const [command, ...args] = process.argv.slice(2)
// A forger sends from the address it names, the others from the peer's first.
const mdns = require('multicast-dns')(command === 'forge' ? { bind: args[0], interface: args[0] } : {})

function printable (record) {
  let data = record.data
  if (record.type === 'TXT') data = [].concat(data).map(String)
  return { name: record.name, type: record.type, ttl: record.ttl, data }
}

function query ([type, ms]) {
  mdns.on('response', (response) => {
    for (const r of [...response.answers, ...response.additionals]) {
      process.stdout.write(JSON.stringify(printable(r)) + '\n')
    }
  })
  mdns.on('ready', () => mdns.query([{ name: type, type: 'PTR' }]))
  setTimeout(() => mdns.destroy(() => process.exit(0)), Number(ms))
}

function publish ([json]) {
  const services = JSON.parse(json).map((s) => ({ ...s, full: s.instance + '.' + s.type }))
  const live = new Set(services.map((s) => s.full))
  const txt = (s) => Object.entries(s.txt || {}).map(([k, v]) => k + '=' + v)
  const records = (s, ttl) => ({
    ptr: { name: s.type, type: 'PTR', ttl: ttl(4500), data: s.full },
    srv: { name: s.full, type: 'SRV', ttl: ttl(120), flush: true, data: { port: s.port, target: s.host } },
    txt: { name: s.full, type: 'TXT', ttl: ttl(4500), flush: true, data: txt(s) },
    a: { name: s.host, type: 'A', ttl: ttl(120), flush: true, data: s.address }
  })
  const full = (s) => records(s, (t) => t)
  const announce = (s) => { const r = full(s); mdns.respond({ answers: [r.ptr, r.srv, r.txt, r.a] }) }

  mdns.on('query', (q) => {
    for (const question of q.questions) {
      for (const s of services.filter((x) => live.has(x.full))) {
        const r = full(s)
        const name = question.name.toLowerCase()
        if (name === s.type.toLowerCase() && ['PTR', 'ANY'].includes(question.type)) {
          mdns.respond({ answers: [r.ptr], additionals: [r.srv, r.txt, r.a] })
        } else if (name === s.full.toLowerCase()) {
          mdns.respond({ answers: [r.srv, r.txt], additionals: [r.a] })
        } else if (name === s.host.toLowerCase() && ['A', 'ANY'].includes(question.type)) {
          mdns.respond({ answers: [r.a] })
        }
      }
    }
  })
  mdns.on('ready', () => {
    services.forEach(announce)
    setTimeout(() => {
      services.forEach(announce)
      process.stdout.write('ready\n')
    }, 1000)
  })
  readline.createInterface({ input: process.stdin }).on('line', (line) => {
    const [verb, name] = [line.slice(0, line.indexOf(' ')), line.slice(line.indexOf(' ') + 1)]
    const s = services.find((x) => x.full === name)
    if (verb !== 'goodbye' || !s) return
    live.delete(s.full)
    mdns.respond({ answers: [records(s, () => 0).ptr] }, () => process.stdout.write('gone ' + s.full + '\n'))
  }).on('close', () => mdns.destroy(() => process.exit(0)))
}

function flood ([type, count, address]) {
  const forever = 4294967295
  mdns.on('ready', async () => {
    // Ten services a message, fewer messages for the receiver to drop.
    for (let first = 0; first < Number(count); first += 10) {
      const answers = []
      const additionals = []
      for (let i = first; i < Math.min(first + 10, Number(count)); i++) {
        const full = 'fake' + i + '.' + type
        const host = 'fake' + i + '.local'
        answers.push({ name: type, type: 'PTR', ttl: forever, data: full })
        additionals.push(
          { name: full, type: 'SRV', ttl: forever, flush: true, data: { port: 9000, target: host } },
          { name: full, type: 'TXT', ttl: forever, flush: true, data: ['fake=1'] },
          { name: host, type: 'A', ttl: forever, flush: true, data: address })
      }
      mdns.respond({ answers, additionals })
      // A pause now and then, so that the socket buffers take them all.
      await new Promise((resolve) => setTimeout(resolve, 5))
    }
    setTimeout(() => {
      process.stdout.write('flooded\n')
      mdns.destroy(() => process.exit(0))
    }, 500)
  })
}

function forge ([, json]) {
  mdns.on('ready', () => mdns.respond({ answers: JSON.parse(json) }, () => {
    process.stdout.write('sent\n')
    mdns.destroy(() => process.exit(0))
  }))
}

if (command === 'query') query(args)
else if (command === 'forge') forge(args)
else if (command === 'flood') flood(args)
else if (command === 'publish') publish(args)
else {
  console.error('peer.js: unknown command ' + command)
  process.exit(2)
}
