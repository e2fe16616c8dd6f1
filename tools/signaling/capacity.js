// What the signaling server holds for its clients: the TCP connections it accepts, and the
// bytes it has written to each connection that its client has not taken yet.
'use strict';

const { SITE_FACTOR } = require('./binding_limits');

const DEFAULT_CAPACITY = Object.freeze({
  // Some twenty calls' signaling (about 10 kB each), or four of the largest messages.
  maxUnsentBytes: 1 << 18,
  // About 180 kB each at worst (what a held connection takes, a message of the largest size
  // on its way in and a room of its own answers on their way out): 2.1 GB, and with the
  // unsent relays in all under 2.5 GiB.
  maxConnections: 12000,
});

// TCP connections from accept to close, per address (an IPv6 /64) and its /56, and in all. A
// connection past a bound is counted as well until it closes, so that every admit() has its
// release().
class Admission {
  constructor(maxPerAddress, maxConnections) {
    this.maxPerAddress = maxPerAddress;
    this.maxConnections = maxConnections;
    this.perAddress = new Map();
    this.total = 0;
  }
  // Counts one connection from `key` (and `site`, its /56, or null): why it is past a bound,
  // or null.
  admit(key, site = null) {
    this.total += 1;
    const held = this.count(key, 1);
    const atSite = site ? this.count(site, 1) : 0;
    if (this.maxConnections > 0 && this.total > this.maxConnections) {
      return `more than ${this.maxConnections} connections in all`;
    }
    if (this.maxPerAddress > 0 && held > this.maxPerAddress) {
      return `more than ${this.maxPerAddress} connections from ${key}`;
    }
    if (this.maxPerAddress > 0 && atSite > SITE_FACTOR * this.maxPerAddress) {
      return `more than ${SITE_FACTOR * this.maxPerAddress} connections from ${site}`;
    }
    return null;
  }
  release(key, site = null) {
    this.total -= 1;
    this.count(key, -1);
    if (site) this.count(site, -1);
  }
  count(key, step) {
    const n = (this.perAddress.get(key) || 0) + step;
    if (n > 0) this.perAddress.set(key, n);
    else this.perAddress.delete(key);
    return n;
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

// Ends a connection at once with all that is queued for it: a graceful close waits until
// the client has read everything, which one that does not read never does.
function cutOff(conn) {
  const ws = conn.transport && conn.transport.socket;
  if (ws && typeof ws.terminate === 'function') ws.terminate();
  else conn.close(true);
}

module.exports = { DEFAULT_CAPACITY, Admission, Backlog, packetBytes, cutOff };
