// How much one sender may relay to one id, and all senders together to one id, over a window:
// messages and bytes, each a budget that refills over the window. A call's signaling (an
// offer or answer with its candidates) takes a small part of either; what passes them is
// dropped and charged to its sender, so that a stranger can neither flood an installation
// nor crowd out the others who call it.
'use strict';

const DEFAULT_RELAY_LIMITS = Object.freeze({
  maxDataBytes: 16384,
  relayWindow: 10000,
  pairMessages: 100,
  pairBytes: 131072,
  targetMessages: 400,
  targetBytes: 524288,
});

// `capacity` units, refilled at `capacity` a window; 0: no bound.
class Allowance {
  constructor(capacity, windowMs, now) {
    this.capacity = capacity;
    this.windowMs = windowMs;
    this.left = capacity;
    this.at = now;
  }
  refill(now) {
    if (now > this.at) {
      this.left = Math.min(this.capacity, this.left + ((now - this.at) * this.capacity) / this.windowMs);
      this.at = now;
    }
  }
  has(n, now) {
    if (this.capacity === 0) return true;
    this.refill(now);
    return this.left >= n;
  }
  take(n) { if (this.capacity !== 0) this.left -= n; }
  full(now) {
    this.refill(now);
    return this.capacity === 0 || this.left >= this.capacity;
  }
}

class Flow {
  constructor(messages, bytes, windowMs, now) {
    this.messages = new Allowance(messages, windowMs, now);
    this.bytes = new Allowance(bytes, windowMs, now);
  }
  // What of the two it lacks for one message of `n` bytes, or null.
  lacks(n, now) {
    if (!this.messages.has(1, now)) return 'messages';
    if (!this.bytes.has(n, now)) return 'bytes';
    return null;
  }
  take(n) {
    this.messages.take(1);
    this.bytes.take(n);
  }
  idle(now) { return this.messages.full(now) && this.bytes.full(now); }
}

class RelayLimits {
  constructor(settings, now = Date.now) {
    this.s = { ...DEFAULT_RELAY_LIMITS, ...settings };
    this.now = now;
    this.pairs = new Map();    // "sender\ntarget" -> Flow
    this.targets = new Map();  // target id -> Flow
    this.sweptAt = now();
  }

  // Whether `sender` (a connection's own key) may relay `bytes` to `target` now: null, and
  // the message counted, or why not.
  admit(sender, target, bytes) {
    const now = this.now();
    if (now - this.sweptAt >= this.s.relayWindow) this.sweep(now);
    const s = this.s;
    const pairKey = `${sender}\n${target}`;
    let pair = this.pairs.get(pairKey);
    if (!pair) pair = new Flow(s.pairMessages, s.pairBytes, s.relayWindow, now);
    let total = this.targets.get(target);
    if (!total) total = new Flow(s.targetMessages, s.targetBytes, s.relayWindow, now);
    const pairLacks = pair.lacks(bytes, now);
    if (pairLacks) {
      return pairLacks === 'messages' ?
        `more than ${s.pairMessages} messages to ${target} in ${s.relayWindow} ms` :
        `more than ${s.pairBytes} bytes to ${target} in ${s.relayWindow} ms`;
    }
    const totalLacks = total.lacks(bytes, now);
    if (totalLacks) {
      return totalLacks === 'messages' ?
        `${target} got more than ${s.targetMessages} messages in ${s.relayWindow} ms` :
        `${target} got more than ${s.targetBytes} bytes in ${s.relayWindow} ms`;
    }
    pair.take(bytes);
    total.take(bytes);
    this.pairs.set(pairKey, pair);
    this.targets.set(target, total);
    return null;
  }

  // A flow that has refilled holds nothing a new one would not: forgotten.
  sweep(now) {
    this.sweptAt = now;
    for (const map of [this.pairs, this.targets]) {
      for (const [key, flow] of map) if (flow.idle(now)) map.delete(key);
    }
  }

  get size() { return this.pairs.size + this.targets.size; }
}

module.exports = { DEFAULT_RELAY_LIMITS, RelayLimits, Allowance };
