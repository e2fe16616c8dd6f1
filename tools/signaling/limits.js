// The signaling server's bounds on each client: how many connections one address may hold
// and how fast one connection may send.
'use strict';

// The ids a bindings file or another node may name; a login takes those of --id-pattern.
const ID_PATTERN = /^[0-9A-Za-z_-]{1,64}$/;
const MAX_ID_LENGTH = 64;

const DEFAULT_LIMITS = Object.freeze({
  maxMessageBytes: 65536,
  eventRate: 32,
  eventBurst: 256,
  maxPerAddress: 64,
  loginTimeout: 5000,
  maxBadEvents: 8,
});

// The key that connections are counted under: an IPv4 address as it is (also when it comes
// mapped into IPv6), an IPv6 address by its /64, since one site gets a whole /64.
function addressKey(address) {
  if (typeof address !== 'string' || address === '') return '?';
  let a = address.toLowerCase();
  const zone = a.indexOf('%');
  if (zone >= 0) a = a.slice(0, zone);
  if (!a.includes(':')) return a;
  const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/.exec(a);
  if (mapped) return mapped[1];
  const halves = a.split('::');
  if (halves.length > 2) return a;
  const head = halves[0] ? halves[0].split(':') : [];
  const tail = halves.length === 2 && halves[1] ? halves[1].split(':') : [];
  // An IPv4 tail ("::1.2.3.4") stands for two groups; only the first four matter here.
  const fill = Math.max(0, 8 - head.length - tail.length);
  const groups = halves.length === 2 ? [...head, ...Array(fill).fill('0'), ...tail] : head;
  const prefix = groups.slice(0, 4).map((g) => (parseInt(g, 16) || 0).toString(16));
  while (prefix.length < 4) prefix.push('0');
  return `${prefix.join(':')}::/64`;
}

// Events a connection may send: `burst` at once, refilled at `rate` a second. A rate of 0
// means no bound.
class TokenBucket {
  constructor(rate, burst, now) {
    this.rate = rate;
    this.burst = Math.max(1, burst);
    this.tokens = this.burst;
    this.at = now;
  }
  take(now) {
    if (this.rate === 0) return true;
    this.tokens = Math.min(this.burst, this.tokens + ((now - this.at) * this.rate) / 1000);
    this.at = now;
    if (this.tokens < 1) return false;
    this.tokens -= 1;
    return true;
  }
}

// A name from outside, fit for one log line.
function printable(value) {
  const text = typeof value === 'string' ? value : String(value);
  return JSON.stringify(text.length > 40 ? `${text.slice(0, 40)}...` : text);
}

module.exports = { ID_PATTERN, MAX_ID_LENGTH, DEFAULT_LIMITS, addressKey, TokenBucket, printable };
