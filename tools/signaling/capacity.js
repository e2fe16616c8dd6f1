// What the signaling server holds for its clients: the TCP connections it accepts, and the
// bytes it has written to each connection that its client has not taken yet.
'use strict';

const DEFAULT_CAPACITY = Object.freeze({
  // Far more than a call's signaling (a few kB) or the largest message (64 KiB) needs.
  maxUnsentBytes: 1 << 20,
  maxConnections: 20000,
});

// TCP connections from accept to close, per address and in all. A connection past a bound
// is counted as well until it closes, so that every admit() has its release().
class Admission {
  constructor(maxPerAddress, maxConnections) {
    this.maxPerAddress = maxPerAddress;
    this.maxConnections = maxConnections;
    this.perAddress = new Map();
    this.total = 0;
  }
  // Counts one connection from `key`: why it is past a bound, or null.
  admit(key) {
    this.total += 1;
    const held = (this.perAddress.get(key) || 0) + 1;
    this.perAddress.set(key, held);
    if (this.maxConnections > 0 && this.total > this.maxConnections) {
      return `more than ${this.maxConnections} connections in all`;
    }
    if (this.maxPerAddress > 0 && held > this.maxPerAddress) {
      return `more than ${this.maxPerAddress} connections from ${key}`;
    }
    return null;
  }
  release(key) {
    this.total -= 1;
    const left = this.perAddress.get(key) - 1;
    if (left > 0) this.perAddress.set(key, left);
    else this.perAddress.delete(key);
  }
}

function packetBytes(packet) {
  const data = packet && packet.data;
  if (typeof data === 'string') return Buffer.byteLength(data);
  return data && typeof data.length === 'number' ? data.length : 0;
}

// The bytes of one Engine.IO connection that its client has not taken: the packets
// Engine.IO holds while the transport is busy, and what the WebSocket has not handed to
// the kernel yet (its socket's write queue). The kernel's own send buffer is not visible
// from Node; the kernel bounds it.
class Backlog {
  constructor(conn) {
    this.conn = conn;
    this.queued = 0;
    // A flush hands all of Engine.IO's buffer to the transport.
    conn.on('flush', () => { this.queued = 0; });
  }
  add(packet) {
    this.queued += packetBytes(packet);
  }
  bytes() {
    const ws = this.conn.transport && this.conn.transport.socket;
    const buffered = ws && typeof ws.bufferedAmount === 'number' ? ws.bufferedAmount : 0;
    return this.queued + buffered;
  }
}

// Calls onOver(reason) when a packet written to `conn` would take its backlog past
// `maxBytes` (0: no bound). Every packet passes here before it is queued: relayed
// messages, replies and Engine.IO's own.
function boundBacklog(conn, maxBytes, onOver) {
  if (maxBytes === 0) return;
  const backlog = new Backlog(conn);
  conn.on('packetCreate', (packet) => {
    backlog.add(packet);
    if (backlog.bytes() > maxBytes) onOver(`more than ${maxBytes} bytes unsent to it`);
  });
}

// Ends a connection at once with all that is queued for it: a graceful close waits until
// the client has read everything, which one that does not read never does.
function cutOff(conn) {
  const ws = conn.transport && conn.transport.socket;
  if (ws && typeof ws.terminate === 'function') ws.terminate();
  else conn.close(true);
}

module.exports = { DEFAULT_CAPACITY, Admission, Backlog, boundBacklog, cutOff };
