// New bindings per address, so that no single client binds the ids in bulk: an IPv4 address
// and an IPv6 /64 each get a few an hour, and the /56 around a /64 (one site, as providers
// hand them out) a few times that, so that a site cannot take them by changing its /64.
'use strict';

const { Allowance } = require('./relay_limits');

const HOUR_MS = 60 * 60 * 1000;
const DEFAULT_BINDING_LIMITS = Object.freeze({ bindsPerHour: 6 });
// How many addresses' worth a /56 gets, of new bindings and of connections.
const SITE_FACTOR = 4;

// The /56 that an IPv6 address belongs to ("2001:db8:1:200::/56"), or null for IPv4 (also
// IPv4 mapped into IPv6) and for what is no address.
function siteKey(address) {
  if (typeof address !== 'string' || !address.includes(':')) return null;
  let a = address.toLowerCase();
  const zone = a.indexOf('%');
  if (zone >= 0) a = a.slice(0, zone);
  if (/^::ffff:\d+\.\d+\.\d+\.\d+$/.test(a)) return null;
  const halves = a.split('::');
  if (halves.length > 2) return null;
  const head = halves[0] ? halves[0].split(':') : [];
  const tail = halves.length === 2 && halves[1] ? halves[1].split(':') : [];
  const fill = Math.max(0, 8 - head.length - tail.length);
  const groups = halves.length === 2 ? [...head, ...Array(fill).fill('0'), ...tail] : head;
  const g = groups.slice(0, 4).map((x) => parseInt(x, 16) || 0);
  while (g.length < 4) g.push(0);
  g[3] &= 0xff00;
  return `${g.map((x) => x.toString(16)).join(':')}::/56`;
}

class NewBindings {
  // perHour 0: no bound.
  constructor({ bindsPerHour }, now = Date.now) {
    this.perHour = bindsPerHour;
    this.now = now;
    this.allowances = new Map();
    this.sweptAt = now();
  }

  // Takes one new binding for `address` (its counted key) and `site` (its /56 or null): null,
  // or why not.
  take(address, site) {
    if (this.perHour === 0) return null;
    const now = this.now();
    if (now - this.sweptAt >= HOUR_MS / 4) this.sweep(now);
    const keys = [[address, this.perHour]];
    if (site) keys.push([site, SITE_FACTOR * this.perHour]);
    const found = keys.map(([key, n]) => [key, this.allowances.get(key) || new Allowance(n, HOUR_MS, now)]);
    for (const [key, a] of found) {
      if (!a.has(1, now)) return `more than ${a.capacity} new bindings an hour from ${key}`;
    }
    for (const [key, a] of found) {
      a.take(1);
      this.allowances.set(key, a);
    }
    return null;
  }

  sweep(now) {
    this.sweptAt = now;
    for (const [key, a] of this.allowances) if (a.full(now)) this.allowances.delete(key);
  }
}

module.exports = { DEFAULT_BINDING_LIMITS, SITE_FACTOR, NewBindings, siteKey };
