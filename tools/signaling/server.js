#!/usr/bin/env node
// quorvale signaling server: socket.io 4 over TLS. Each socket logs in with one device id;
// "status" tells whether an id is online; "message" objects are relayed to the socket
// logged in under their "room", with "src" stamped with the sender's own id. A login for an
// id whose socket has stopped answering takes the id over.
'use strict';

const fs = require('fs');
const https = require('https');
const path = require('path');
const { Server } = require('socket.io');

const USAGE = `usage: server.js --port N [options]
  --port N             port to listen on (required; 0 picks a free one)
  --host H             address to listen on (default 127.0.0.1)
  --cert-dir D         folder holding server.crt and server.key (default: ./certs)
  --cert F, --key F    certificate and key files (override --cert-dir)
  --ping-interval MS   Engine.IO ping interval (default 10000)
  --ping-timeout MS    Engine.IO ping timeout (default 5000)
  --trust-src          relay "src" as the sender wrote it (for spoofing tests)
  --test-helpers       answer the test events "echo", "whoami", "ask", "kick",
                       "close-transport"
  --verbose            log every event`;

// A device id: a decimal number as the program makes it; a little leeway for tests.
const ID_PATTERN = /^[0-9A-Za-z_-]{1,64}$/;
// How much longer than the ping interval a logged-in client may stay silent.
const STALE_MARGIN_MS = 1000;

function parseArgs(argv) {
  const opts = {
    port: null,
    host: '127.0.0.1',
    certDir: path.join(__dirname, 'certs'),
    cert: null,
    key: null,
    pingInterval: 10000,
    pingTimeout: 5000,
    trustSrc: false,
    testHelpers: false,
    verbose: false,
  };
  const needValue = (i) => {
    if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
    return argv[i + 1];
  };
  const needInt = (i) => {
    const v = Number(needValue(i));
    if (!Number.isInteger(v) || v < 0) throw new Error(`${argv[i]} needs a whole number`);
    return v;
  };
  for (let i = 0; i < argv.length; i++) {
    switch (argv[i]) {
      case '--port': opts.port = needInt(i); i++; break;
      case '--host': opts.host = needValue(i); i++; break;
      case '--cert-dir': opts.certDir = needValue(i); i++; break;
      case '--cert': opts.cert = needValue(i); i++; break;
      case '--key': opts.key = needValue(i); i++; break;
      case '--ping-interval': opts.pingInterval = needInt(i); i++; break;
      case '--ping-timeout': opts.pingTimeout = needInt(i); i++; break;
      case '--trust-src': opts.trustSrc = true; break;
      case '--test-helpers': opts.testHelpers = true; break;
      case '--verbose': opts.verbose = true; break;
      case '--help': console.log(USAGE); process.exit(0); break;
      default: throw new Error(`unknown option ${argv[i]}`);
    }
  }
  if (opts.port === null || opts.port > 65535) throw new Error('--port is required (0-65535)');
  if (opts.pingInterval < 1 || opts.pingTimeout < 1) throw new Error('ping values must be positive');
  opts.cert = opts.cert || path.join(opts.certDir, 'server.crt');
  opts.key = opts.key || path.join(opts.certDir, 'server.key');
  return opts;
}

function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(`signaling: ${e.message}\n${USAGE}`);
    process.exit(2);
  }
  const log = (...args) => { if (opts.verbose) console.log('signaling:', ...args); };

  let tls;
  try {
    tls = { cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) };
  } catch (e) {
    console.error(`signaling: cannot read certificate or key: ${e.message}`);
    process.exit(2);
  }

  const httpsServer = https.createServer(tls);
  const io = new Server(httpsServer, {
    pingInterval: opts.pingInterval,
    pingTimeout: opts.pingTimeout,
    maxHttpBufferSize: 1e6,
    serveClient: false,
  });

  // device id -> socket logged in under it.
  const online = new Map();

  // socket -> time of the last packet its client sent.
  const lastHeard = new WeakMap();

  io.on('connection', (socket) => {
    const header = socket.handshake.headers['device_id'];
    lastHeard.set(socket, Date.now());
    socket.conn.on('packet', () => lastHeard.set(socket, Date.now()));
    log(`connect sid=${socket.id} device_id=${header}`);
    let boundId = null;

    socket.on('login', (id) => {
      if (typeof id !== 'string' || !ID_PATTERN.test(id)) {
        log(`login refused, bad id from sid=${socket.id}`);
        socket.emit('logined', { room: typeof id === 'string' ? id.slice(0, 64) : '', id: '', ret: -2,
                                 error: 'bad id' });
        return;
      }
      if (boundId !== null && boundId !== id) {
        log(`login refused, sid=${socket.id} is already ${boundId}, asked for ${id}`);
        socket.emit('logined', { room: id, id: boundId, ret: -3, error: 'socket logged in under another id' });
        return;
      }
      const holder = online.get(id);
      if (holder && holder !== socket) {
        // A live client answers every ping within the interval; one silent for longer has
        // stopped answering (a dropped network), and its id goes to the new login.
        const silentMs = Date.now() - (lastHeard.get(holder) || 0);
        if (silentMs <= opts.pingInterval + STALE_MARGIN_MS) {
          log(`login refused, ${id} already online`);
          socket.emit('logined', { room: id, id, ret: -1, error: 'id already online' });
          return;
        }
        log(`login ${id} taken over from silent sid=${holder.id} after ${silentMs} ms`);
        online.delete(id);
        holder.disconnect(true);
      }
      boundId = id;
      online.set(id, socket);
      log(`login ${id} sid=${socket.id}`);
      socket.emit('logined', { room: id, id, ret: 0 });
    });

    socket.on('status', (id) => {
      if (typeof id !== 'string' || id.length > 64) {
        log(`status dropped, bad id from sid=${socket.id}`);
        return;
      }
      const isOnline = online.has(id);
      log(`status ${id} online=${isOnline}`);
      socket.emit('status', { room: id, info: '', id, online: isOnline, ret: 0 });
    });

    socket.on('message', (msg) => {
      if (msg === null || typeof msg !== 'object' || Array.isArray(msg) ||
          typeof msg.room !== 'string') {
        log(`message dropped, not an object with a room, sid=${socket.id}`);
        return;
      }
      let src = msg.src;
      if (!opts.trustSrc) {
        if (boundId === null) {
          log(`message dropped, sender not logged in, sid=${socket.id}`);
          return;
        }
        src = boundId;
      }
      const target = online.get(msg.room);
      if (!target) {
        log(`message dropped, ${msg.room} not online`);
        return;
      }
      log(`message ${src} -> ${msg.room}`);
      target.emit('message', { master: msg.master, room: msg.room, src, data: msg.data });
    });

    if (opts.testHelpers) {
      socket.on('echo', (...args) => {
        const ack = typeof args[args.length - 1] === 'function' ? args.pop() : null;
        if (ack) ack(...args);
        else socket.emit('echo', ...args);
      });
      socket.on('whoami', () => {
        socket.emit('whoami', { device_id: header === undefined ? null : header, id: boundId });
      });
      socket.on('ask', (question) => {
        socket.emit('question', question, (...answer) => socket.emit('answer', ...answer));
      });
      socket.on('kick', () => socket.disconnect());
      socket.on('close-transport', () => socket.conn.close());
    }

    socket.on('disconnect', (reason) => {
      log(`disconnect sid=${socket.id} id=${boundId} reason=${reason}`);
      if (boundId !== null && online.get(boundId) === socket) online.delete(boundId);
    });
  });

  httpsServer.on('error', (e) => {
    console.error(`signaling: ${e.message}`);
    process.exit(1);
  });
  httpsServer.listen(opts.port, opts.host, () => {
    const addr = httpsServer.address();
    const host = addr.family === 'IPv6' ? `[${addr.address}]` : addr.address;
    console.log(`signaling server listening on https://${host}:${addr.port}/`);
  });

  const stop = () => {
    io.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
