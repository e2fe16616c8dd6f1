// Device ids bound to the installation that first logged in under them with a secret. Only a
// SHA-256 of each secret is kept, in memory and in one file of the state folder: one line a
// binding, "ID HASH LAST-USE", so that an operator can free an id by deleting its line while
// the server is stopped.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { ID_PATTERN } = require('./limits');

// 32 bytes as base64url without padding.
const SECRET_PATTERN = /^[A-Za-z0-9_-]{43}$/;
const HASH_PATTERN = /^[0-9a-f]{64}$/;
const DAY_MS = 24 * 60 * 60 * 1000;
const FILE_NAME = 'bindings';
const HEADER = '# quorvale signaling bindings: device id, SHA-256 of its installation secret, ' +
  'last use (UTC).\n# Delete a line while the server is stopped to free that id.\n';
// A new binding reaches the file within this; a refreshed last use within TOUCH_WRITE_MS.
// A write blocks the server; the next one waits at least WRITE_SPACING times as long.
const BIND_WRITE_MS = 200;
const WRITE_SPACING = 10;
const TOUCH_WRITE_MS = 5 * 60 * 1000;
// What one line may take; a longer file is read up to its bindings' worth.
const MAX_LINE_BYTES = 160;

const DEFAULT_BINDINGS = Object.freeze({
  bindingDays: 30,
  maxBindings: 100000,
});

// The "device_secret" header: { kind: 'none' }, { kind: 'bad' } or { kind: 'ok', hash }.
function readSecretHeader(value) {
  if (value === undefined) return { kind: 'none' };
  if (typeof value !== 'string' || !SECRET_PATTERN.test(value)) return { kind: 'bad' };
  return { kind: 'ok', hash: hashSecret(value) };
}

function hashSecret(text) {
  return crypto.createHash('sha256').update(Buffer.from(text, 'base64url')).digest();
}

function sameHash(a, b) {
  return a.length === b.length && crypto.timingSafeEqual(a, b);
}

// The bindings a file's text holds, and what was wrong with each line that was skipped.
// Lines past `maxBindings` are skipped too; lapsed ones are dropped.
function parseBindings(text, { now, lapseMs, maxBindings }) {
  const bindings = new Map();
  const bad = [];
  let lapsed = 0;
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].replace(/\r$/, '');
    if (line.trim() === '' || line.startsWith('#')) continue;
    const fields = line.trim().split(/\s+/);
    let fault = null;
    if (fields.length !== 3) fault = 'not three fields';
    else if (!ID_PATTERN.test(fields[0])) fault = 'a bad id';
    else if (!HASH_PATTERN.test(fields[1])) fault = 'a bad hash';
    else if (!/^\d{4}-\d\d-\d\dT[\d:.]+Z$/.test(fields[2]) || !Number.isFinite(Date.parse(fields[2]))) {
      fault = 'a bad time';
    } else if (bindings.has(fields[0])) fault = 'the id once more';
    // A time ahead of the clock counts from now, so that it lapses all the same.
    const lastUsed = fault ? 0 : Math.min(Date.parse(fields[2]), now);
    if (!fault && now - lastUsed > lapseMs) {
      lapsed += 1;
      continue;
    }
    if (!fault && bindings.size >= maxBindings) fault = `more than ${maxBindings} bindings`;
    if (fault) {
      bad.push({ line: i + 1, fault });
      continue;
    }
    bindings.set(fields[0], { hash: Buffer.from(fields[1], 'hex'), lastUsed });
  }
  return { bindings, bad, lapsed };
}

function formatBindings(bindings) {
  const lines = [HEADER];
  for (const [id, b] of bindings) {
    lines.push(`${id} ${b.hash.toString('hex')} ${new Date(b.lastUsed).toISOString()}\n`);
  }
  return lines.join('');
}

class Bindings {
  // `notice` prints one line of the server's output; `isOnline(id)` tells whether a socket
  // holds the id now (its binding is in use and never lapses); `now` is the clock.
  constructor({ stateDir, bindingDays, maxBindings, notice, isOnline = () => false, now = Date.now }) {
    this.isOnline = isOnline;
    this.dir = stateDir;
    this.file = path.join(stateDir, FILE_NAME);
    this.lapseMs = bindingDays * DAY_MS;
    this.maxBindings = maxBindings;
    this.notice = notice;
    this.now = now;
    this.map = new Map();
    this.timer = null;
    this.timerDue = Infinity;
    this.lastWriteMs = 0;
  }

  // Makes the folder (0700) and reads the file; throws when the folder cannot be used.
  load() {
    fs.mkdirSync(this.dir, { recursive: true, mode: 0o700 });
    const info = fs.lstatSync(this.dir);
    if (!info.isDirectory()) throw new Error(`state folder ${this.dir} is not a folder`);
    if (typeof process.getuid === 'function' && info.uid !== process.getuid()) {
      throw new Error(`state folder ${this.dir} is not ours`);
    }
    fs.chmodSync(this.dir, 0o700);
    let text;
    try {
      text = this.readBounded();
    } catch (e) {
      if (e.code === 'ENOENT') return;
      throw e;
    }
    const { bindings, bad, lapsed } =
      parseBindings(text, { now: this.now(), lapseMs: this.lapseMs, maxBindings: this.maxBindings });
    for (const b of bad.slice(0, 10)) {
      this.notice(`${this.file} line ${b.line} skipped: ${b.fault}`);
    }
    if (bad.length > 10) this.notice(`${this.file}: ${bad.length - 10} more bad lines skipped`);
    this.map = bindings;
    this.notice(`${bindings.size} bindings loaded from ${this.file}` +
                (lapsed ? `, ${lapsed} lapsed` : ''));
    if (bad.length || lapsed) this.schedule(BIND_WRITE_MS);
  }

  readBounded() {
    const fd = fs.openSync(this.file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW);
    try {
      const limit = (this.maxBindings + 4) * MAX_LINE_BYTES;
      const buffer = Buffer.alloc(Math.min(fs.fstatSync(fd).size, limit));
      const got = fs.readSync(fd, buffer, 0, buffer.length, 0);
      return buffer.subarray(0, got).toString('utf8');
    } finally {
      fs.closeSync(fd);
    }
  }

  // What a login under `id` with this secret may do: 'bound' (its own binding), 'free' (no
  // binding), or 'refused' (bound to another secret, or to one while none came).
  verdict(id, secret) {
    const b = this.map.get(id);
    if (!b) return 'free';
    if (!this.isOnline(id) && this.now() - b.lastUsed > this.lapseMs) {
      this.map.delete(id);
      this.notice(`binding of ${id} lapsed, unused for ${this.lapseMs / DAY_MS} days`);
      this.schedule(BIND_WRITE_MS);
      return 'free';
    }
    if (secret.kind === 'ok' && sameHash(b.hash, secret.hash)) return 'bound';
    return 'refused';
  }

  // After a login that went through: binds a free id to its secret, refreshes the last use.
  // 'full' when a new binding finds no room: the login is refused rather than left unbound.
  loggedIn(id, secret) {
    const b = this.map.get(id);
    if (b) {
      this.touch(id);
      return undefined;
    }
    if (secret.kind !== 'ok') return undefined;
    if (this.map.size >= this.maxBindings) this.sweep();
    if (this.map.size >= this.maxBindings) return 'full';
    this.map.set(id, { hash: secret.hash, lastUsed: this.now() });
    this.schedule(BIND_WRITE_MS);
    return undefined;
  }

  // The holder of a bound id used it until now.
  touch(id) {
    const b = this.map.get(id);
    if (!b) return;
    b.lastUsed = this.now();
    this.schedule(Math.min(TOUCH_WRITE_MS, Math.max(BIND_WRITE_MS, this.lapseMs / 10)));
  }

  // Drops lapsed bindings; those in use count as used now.
  sweep() {
    const now = this.now();
    for (const [id, b] of this.map) {
      if (this.isOnline(id)) b.lastUsed = now;
      else if (now - b.lastUsed > this.lapseMs) this.map.delete(id);
    }
  }

  schedule(wanted) {
    const ms = Math.max(wanted, WRITE_SPACING * this.lastWriteMs);
    const due = Date.now() + ms;
    if (this.timer && this.timerDue <= due) return;
    clearTimeout(this.timer);
    this.timerDue = due;
    this.timer = setTimeout(() => this.flush(), ms);
    this.timer.unref();
  }

  // Writes the file now: a temporary file of mode 0600, renamed over the old one.
  flush() {
    clearTimeout(this.timer);
    this.timer = null;
    this.timerDue = Infinity;
    this.sweep();
    const temp = `${this.file}.${process.pid}.tmp`;
    const start = Date.now();
    try {
      fs.rmSync(temp, { force: true });
      const fd = fs.openSync(temp, fs.constants.O_WRONLY | fs.constants.O_CREAT |
                             fs.constants.O_EXCL | fs.constants.O_NOFOLLOW, 0o600);
      try {
        fs.writeFileSync(fd, formatBindings(this.map));
        fs.fsyncSync(fd);
      } finally {
        fs.closeSync(fd);
      }
      fs.renameSync(temp, this.file);
    } catch (e) {
      this.notice(`cannot write ${this.file}: ${e.message}`);
      fs.rmSync(temp, { force: true });
    }
    this.lastWriteMs = Date.now() - start;
  }

  get size() { return this.map.size; }
}

module.exports = {
  DEFAULT_BINDINGS, SECRET_PATTERN, FILE_NAME, Bindings, readSecretHeader, parseBindings,
  formatBindings,
};
