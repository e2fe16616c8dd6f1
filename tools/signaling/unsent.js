// The bytes written to each connection that its client has not taken yet, bounded per
// connection and in all. A relay that would pass either bound is not written (its receiver
// stays); a receiver is cut off only when it takes nothing of what waits for it over a
// window, however much others sent it. A client that asks and does not read its own answers
// passes its bound by itself, and goes at once; so does one that holds more than a room of
// them while the total is spent.
'use strict';

const { Backlog, packetBytes } = require('./capacity');

const DEFAULT_UNSENT = Object.freeze({
  stallMs: 10000,
  maxUnsentTotal: 256 * 1024 * 1024,
});
// What a connection's own answers and Engine.IO's pings may take beyond its relay bound.
const REPLY_ROOM_BYTES = 65536;

// The unsent bytes of all connections together, as each last reported them.
class UnsentTotal {
  constructor(maxBytes) {
    this.maxBytes = maxBytes;
    this.bytes = 0;
  }
  has(n) { return this.maxBytes === 0 || this.bytes + n <= this.maxBytes; }
}

// One connection's unsent bytes. onOver(reason): its own traffic passed the bound; onStalled(
// reason): it took nothing for `stallMs` while something waited.
class Unsent {
  constructor(conn, { maxBytes, stallMs, total, onOver, onStalled, now = Date.now }) {
    this.backlog = new Backlog(conn);
    this.maxBytes = maxBytes;
    this.stallMs = stallMs;
    this.total = total;
    this.onOver = onOver;
    this.onStalled = onStalled;
    this.now = now;
    this.added = 0;
    this.reported = 0;
    this.stuck = null;  // { since, taken, full } while something waits
    this.timer = null;
    this.closed = false;
    conn.on('packetCreate', (packet) => {
      const n = packetBytes(packet);
      this.backlog.add(packet);
      this.added += n;
      const bytes = this.sample();
      if (this.maxBytes > 0 && bytes > this.maxBytes + REPLY_ROOM_BYTES) {
        this.onOver(`more than ${this.maxBytes} bytes unsent to it`);
      } else if (!this.total.has(0) && bytes > REPLY_ROOM_BYTES) {
        // Relays stop at the total; past it only the clients' own answers add, and a client
        // that holds more than a room of them goes.
        this.onOver(`more than ${this.total.maxBytes} bytes unsent in all, ${bytes} to it`);
      }
    });
    conn.once('close', () => this.close());
  }

  // Reads the backlog, reports it to the total and watches for progress; returns the bytes.
  sample() {
    if (this.closed) return 0;
    const bytes = this.backlog.bytes();
    this.total.bytes += bytes - this.reported;
    this.reported = bytes;
    const now = this.now();
    const taken = this.added - bytes;
    if (bytes === 0) {
      this.stuck = null;
      clearInterval(this.timer);
      this.timer = null;
    } else if (!this.stuck || taken > this.stuck.taken) {
      this.stuck = { since: now, taken, full: false };
      if (!this.timer && this.stallMs > 0) {
        this.timer = setInterval(() => this.sample(), Math.max(50, Math.min(1000, this.stallMs / 4)));
        this.timer.unref();
      }
    } else if (this.stallMs > 0 && now - this.stuck.since >= this.stallMs) {
      const what = this.stuck.full ? `more than ${this.maxBytes}` : `${bytes}`;
      this.close();
      this.onStalled(`${what} bytes unsent to it, none taken for ${this.stallMs} ms`);
    }
    return bytes;
  }

  // Why a relay of `n` bytes would not be written now, or null.
  refuses(n) {
    const bytes = this.sample();
    if (this.maxBytes > 0 && bytes + n > this.maxBytes) {
      if (this.stuck) this.stuck.full = true;
      return `more than ${this.maxBytes} bytes unsent to it`;
    }
    if (!this.total.has(n)) return `more than ${this.total.maxBytes} bytes unsent in all`;
    return null;
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    clearInterval(this.timer);
    this.timer = null;
    this.total.bytes -= this.reported;
    this.reported = 0;
  }
}

module.exports = { DEFAULT_UNSENT, REPLY_ROOM_BYTES, UnsentTotal, Unsent };
