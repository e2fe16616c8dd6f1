// Which connection holds which device id, the ids' bindings, and the way a relay reaches
// the holder of an id. One process keeps them in memory; several nodes keep them in Redis
// and relay through socket.io's Redis adapter. Both answer the same questions, so that the
// server's login, status and relay code is one path; the in-memory one answers at once.
'use strict';

const crypto = require('crypto');
const { Bindings } = require('./bindings');
const { ID_PATTERN, printable } = require('./limits');

const DAY_MS = 24 * 60 * 60 * 1000;
// Every connection joins the room of its id; the prefix keeps ids apart from the rooms
// socket.io makes of socket ids.
const roomOf = (id) => `id:${id}`;

const isPending = (v) => v !== null && typeof v === 'object' && typeof v.then === 'function';

// ---- one process ----

class MemoryRegistry {
  // `local` is the server's side: evict(socket, why) disconnects a holder with one log line.
  constructor({ io, local, bindings }) {
    this.io = io;
    this.local = local;
    // device id -> socket logged in under it.
    this.online = new Map();
    this.bindings = bindings ?
      new Bindings({ ...bindings, isOnline: (id) => this.online.has(id) }) : null;
  }
  load() { if (this.bindings) this.bindings.load(); }
  verdict(id, secret) { return this.bindings ? this.bindings.verdict(id, secret) : 'free'; }
  // Null when `socket` holds the id now, else what holds it.
  claim(id, socket) {
    const holder = this.online.get(id);
    if (holder && holder !== socket) return holder;
    this.online.set(id, socket);
    return null;
  }
  holderAnswers(holder) { return this.local.answers(holder); }
  // After its holder did not answer: whether the id went to `socket`.
  takeOver(id, holder, socket, why) {
    if (this.online.get(id) === holder) {
      this.online.delete(id);
      this.local.evict(holder, why);
    } else if (this.online.has(id)) {
      return false;
    }
    this.online.set(id, socket);
    return true;
  }
  loggedIn(id, secret) { return this.bindings ? this.bindings.loggedIn(id, secret) : undefined; }
  release(id, socket) {
    if (this.online.get(id) !== socket) return;
    if (this.bindings) this.bindings.touch(id);
    this.online.delete(id);
  }
  renew() {}
  isOnline(id) { return this.online.has(id); }
  // Whether the registry answers, for /healthz: memory always does.
  ping() { return true; }
  // True when relayed, false when nobody holds the id, else why its holder takes no more now.
  relay(id, payload, bytes) {
    const holder = this.online.get(id);
    if (!holder) return false;
    const full = this.local.refuses(holder, bytes);
    if (full) return full;
    this.io.to(roomOf(id)).emit('message', payload);
    return true;
  }
  close() { if (this.bindings) this.bindings.flush(); }
}

// ---- several nodes ----
//
// quorvale:holder:ID    "NODE SID" of the connection holding ID; it expires unless the
//                       holder's pongs renew it, so a node that dies frees its ids
// quorvale:binding:ID   hash { hash: SHA-256 of the secret, hex; used: last use, ms };
//                       it expires after the lapse, renewed while its id is held
// quorvale:bindings     sorted set of the bound ids by last use: the count of bindings
// quorvale:node:NODE    channel of a node's questions and answers

const PREFIX = 'quorvale:';
const holderKey = (id) => `${PREFIX}holder:${id}`;
const bindingKey = (id) => `${PREFIX}binding:${id}`;
const INDEX_KEY = `${PREFIX}bindings`;
const nodeChannel = (node) => `${PREFIX}node:${node}`;
const NODE_PATTERN = /^[A-Za-z0-9_-]{1,32}$/;
const HOLDER_PATTERN = /^([A-Za-z0-9_-]{1,32}) ([A-Za-z0-9_-]{1,64})$/;
const HASH_PATTERN = /^[0-9a-f]{64}$/;
// A Redis command that takes longer fails the login or status that waits for it.
const COMMAND_TIMEOUT_MS = 3000;
// An answer from another node passes Redis twice.
const ANSWER_MARGIN_MS = 1000;
// Bytes of one relay from Redis, envelope included, beyond the largest message.
const RELAY_ENVELOPE_BYTES = 4096;

// Redis scripts: each one step, atomic.
const REFRESH_BINDING = `
local function refresh(key, index, now, lapse, id)
  if redis.call('EXISTS', key) == 1 then
    redis.call('HSET', key, 'used', now)
    redis.call('PEXPIRE', key, lapse)
    redis.call('ZADD', index, 'XX', now, id)
  end
end
`;
const SCRIPTS = {
  // KEYS holder; ARGV stale, value, lease: the id goes to value if free or still stale.
  takeOver: `
local v = redis.call('GET', KEYS[1])
if v == false or v == ARGV[1] then
  redis.call('SET', KEYS[1], ARGV[2], 'PX', ARGV[3])
  return 1
end
return 0`,
  // KEYS holder, binding, index; ARGV value, lease, now, lapse, id, hash ('' for none): 1
  // renewed, 2 claimed again (Redis had lost it), 0 held by another connection; plus 4 when
  // its binding was lost and is made again from the holder's own secret.
  renew: `${REFRESH_BINDING}
local v = redis.call('GET', KEYS[1])
local r = 1
if v == false then
  redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2])
  r = 2
elseif v == ARGV[1] then
  redis.call('PEXPIRE', KEYS[1], ARGV[2])
else
  return 0
end
if ARGV[6] ~= '' and redis.call('HSETNX', KEYS[2], 'hash', ARGV[6]) == 1 then
  redis.call('HSET', KEYS[2], 'used', ARGV[3])
  redis.call('PEXPIRE', KEYS[2], ARGV[4])
  redis.call('ZADD', KEYS[3], ARGV[3], ARGV[5])
  return r + 4
end
refresh(KEYS[2], KEYS[3], ARGV[3], ARGV[4], ARGV[5])
return r`,
  // KEYS holder, binding, index; ARGV value, now, lapse, id.
  release: `${REFRESH_BINDING}
if redis.call('GET', KEYS[1]) == ARGV[1] then
  redis.call('DEL', KEYS[1])
  refresh(KEYS[2], KEYS[3], ARGV[2], ARGV[3], ARGV[4])
end
return 0`,
  // KEYS binding, index; ARGV hash ('' for none), now, lapse, max, id: 1 its binding,
  // 0 bound now or left unbound without a secret, -1 full, -2 bound to another secret.
  bind: `${REFRESH_BINDING}
local h = redis.call('HGET', KEYS[1], 'hash')
-- One that is no hash counts as none, as for the verdict.
if h and (#h ~= 64 or not string.find(h, '^[0-9a-f]+$')) then h = false end
if h then
  if h ~= ARGV[1] then return -2 end
  refresh(KEYS[1], KEYS[2], ARGV[2], ARGV[3], ARGV[5])
  return 1
end
if ARGV[1] == '' then return 0 end
redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', '(' .. (tonumber(ARGV[2]) - tonumber(ARGV[3])))
if redis.call('ZCARD', KEYS[2]) >= tonumber(ARGV[4]) then return -1 end
redis.call('HSET', KEYS[1], 'hash', ARGV[1], 'used', ARGV[2])
redis.call('PEXPIRE', KEYS[1], ARGV[3])
redis.call('ZADD', KEYS[2], ARGV[2], ARGV[5])
return 0`,
};

function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer from redis to ${what} within ${ms} ms`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// One log line for the first of a kind, then at most one a minute with the count since.
function quietNotice(notice) {
  const last = new Map();
  return (kind, line) => {
    const now = Date.now();
    const seen = last.get(kind);
    if (seen && now - seen.at < 60000) {
      seen.more += 1;
      return;
    }
    const more = seen && seen.more ? ` (${seen.more} more like it before)` : '';
    last.set(kind, { at: now, more: 0 });
    notice(`${line}${more}`);
  };
}

// The relay one node published for a room of another, as the adapter encodes it: checked
// before anything else sees it. Null, with the fault, when it is not one.
function readRelay(decoded, room) {
  if (!Array.isArray(decoded) || decoded.length !== 3) return { fault: 'not the adapter\'s triple' };
  const [uid, packet, opts] = decoded;
  if (typeof uid !== 'string') return { fault: 'no sender' };
  if (packet === null || typeof packet !== 'object' || (packet.type !== 2 && packet.type !== 5) ||
      (packet.nsp !== undefined && packet.nsp !== '/') || !Array.isArray(packet.data) ||
      packet.data.length !== 2 || packet.data[0] !== 'message') {
    return { fault: 'not a "message" event' };
  }
  const payload = packet.data[1];
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload) ||
      payload.room !== room.slice(3)) {
    return { fault: 'a message for another room' };
  }
  if (opts === null || typeof opts !== 'object' || !Array.isArray(opts.rooms) ||
      opts.rooms.length !== 1 || opts.rooms[0] !== room ||
      (opts.except !== undefined && (!Array.isArray(opts.except) || opts.except.length !== 0))) {
    return { fault: 'not for exactly its room' };
  }
  const out = {};
  for (const key of ['master', 'room', 'src', 'data']) {
    if (payload[key] !== undefined) out[key] = payload[key];
  }
  return { uid, packet: { type: packet.type, nsp: '/', data: ['message', out] } };
}

// The adapter as the server uses it: relays to one room. What comes from Redis is checked
// first; the adapter's requests between nodes (remote joins, disconnects, fetches) are not
// used here and not served, so that nobody with access to Redis can make a node act on them.
function relayAdapter({ RedisAdapter, pub, sub, key, maxBytes, quiet, refuses }) {
  class RelayAdapter extends RedisAdapter {
    onmessage(pattern, channel, msg) {
      channel = String(channel);
      if (!channel.startsWith(this.channel)) return;
      const room = channel.slice(this.channel.length, -1);
      // Not held here: not even decoded.
      if (!this.rooms.has(room)) return;
      let decoded;
      try {
        if (!Buffer.isBuffer(msg) || msg.length > maxBytes) throw new Error('too large or not binary');
        decoded = this.parser.decode(msg);
      } catch (e) {
        quiet('relay', `redis: a relay for ${printable(room)} dropped: ${printable(e.message)}`);
        return;
      }
      const relay = readRelay(decoded, room);
      if (relay.fault) {
        quiet('relay', `redis: a relay for ${printable(room)} dropped: ${relay.fault}`);
        return;
      }
      if (relay.uid === this.uid) return;
      const bytes = msg.length;
      for (const sid of this.rooms.get(room)) {
        const socket = this.nsp.sockets.get(sid);
        if (socket && refuses(socket, bytes)) {
          quiet('relay-full', `a relay for ${printable(room)} from another node dropped: its holder takes no more now`);
          return;
        }
      }
      this.broadcast(relay.packet, { rooms: new Set([room]), except: new Set(), flags: { local: true } });
    }
    onrequest() {}
  }
  return function adapter(nsp) { return new RelayAdapter(nsp, pub, sub, { key }); };
}

class RedisRegistry {
  // `local`: answers(socket) pings a holder, evict(socket, why) disconnects one, holds(socket,
  // id) tells whether it still holds the id here. `bindings` as for Bindings, or null.
  constructor({ io, local, bindings, notice, url, leaseMs, holderPingTimeout, maxMessageBytes }) {
    this.io = io;
    this.local = local;
    this.notice = notice;
    this.quiet = quietNotice(notice);
    this.url = url;
    this.leaseMs = leaseMs;
    this.holderPingTimeout = holderPingTimeout;
    this.maxMessageBytes = maxMessageBytes;
    this.bindings = bindings ? {
      lapseMs: Math.max(1, Math.round(bindings.bindingDays * DAY_MS)),
      maxBindings: bindings.maxBindings,
    } : null;
    this.node = crypto.randomBytes(9).toString('base64url');
    this.asks = new Map();      // request number -> resolve(alive)
    this.answering = new Map(); // sid -> promise of its answer, one ping at a time
    this.nextAsk = 1;
    this.renewedAt = new WeakMap();
  }

  where() {
    try {
      const u = new URL(this.url);
      return `${u.protocol}//${u.host}${u.pathname.length > 1 ? u.pathname : ''}`;
    } catch {
      return '?';
    }
  }

  // Connects both clients, the adapter and the node's channel; throws when Redis cannot be
  // reached at start.
  async load() {
    let url;
    try {
      url = new URL(this.url);
    } catch {
      throw new Error('--redis needs a URL such as redis://127.0.0.1:6379');
    }
    if (url.protocol !== 'redis:' && url.protocol !== 'rediss:') {
      throw new Error('--redis needs a redis:// or rediss:// URL');
    }
    const { createClient, defineScript } = require('redis');
    const { RedisAdapter } = require('@socket.io/redis-adapter');
    const scripts = {};
    const keys = { takeOver: 1, renew: 3, release: 3, bind: 2 };
    for (const [name, script] of Object.entries(SCRIPTS)) {
      scripts[name] = defineScript({
        NUMBER_OF_KEYS: keys[name], SCRIPT: script,
        transformArguments: (...args) => args.map(String),
        transformReply: (r) => r,
      });
    }
    const options = {
      url: this.url,
      // Commands fail at once while Redis is away, instead of piling up.
      disableOfflineQueue: true,
      commandsQueueMaxLength: 100000,
      socket: {
        connectTimeout: 5000,
        reconnectStrategy: (retries) => Math.min(100 * 2 ** Math.min(retries, 5), 2000),
      },
    };
    this.client = createClient({ ...options, scripts });
    this.sub = createClient(options);
    for (const [name, c] of [['commands', this.client], ['subscriber', this.sub]]) {
      c.on('error', (e) => this.quiet(`error-${name}`, `redis ${name}: ${printable(e.message)}`));
      c.on('ready', () => {
        if (this.up) this.notice(`redis ${name}: connected again to ${this.where()}`);
      });
    }
    await withTimeout(Promise.all([this.client.connect(), this.sub.connect()]), 10000, 'connecting');
    this.up = true;
    await withTimeout(this.sub.subscribe(nodeChannel(this.node), (m) => this.onNodeMessage(m)),
                      COMMAND_TIMEOUT_MS, 'subscribe');
    this.io.adapter(relayAdapter({
      RedisAdapter, pub: this.client, sub: this.sub, key: 'quorvale-sio',
      maxBytes: 2 * this.maxMessageBytes + RELAY_ENVELOPE_BYTES, quiet: this.quiet,
      refuses: (socket, bytes) => this.local.refuses(socket, bytes),
    }));
    this.notice(`node ${this.node} joined its peers through redis at ${this.where()}`);
  }

  // A failure of Redis, for the line of the login or status that it failed.
  fault(e) {
    this.quiet('command', `redis: ${printable(e && e.message)}`);
  }

  cmd(promise, what) { return withTimeout(promise, COMMAND_TIMEOUT_MS, what); }
  valueOf(socket) { return `${this.node} ${socket.id}`; }

  async verdict(id, secret) {
    if (!this.bindings) return 'free';
    const hash = await this.cmd(this.client.hGet(bindingKey(id), 'hash'), 'a binding');
    if (hash === null || hash === undefined) return 'free';
    if (typeof hash !== 'string' || !HASH_PATTERN.test(hash)) {
      this.quiet('binding', `redis: the binding of ${id} is no hash, taken as none`);
      return 'free';
    }
    if (secret.kind !== 'ok') return 'refused';
    return crypto.timingSafeEqual(Buffer.from(hash, 'hex'), secret.hash) ? 'bound' : 'refused';
  }

  async claim(id, socket) {
    const value = this.valueOf(socket);
    const held = await this.cmd(
      this.client.set(holderKey(id), value, { NX: true, PX: this.leaseMs, GET: true }), 'a claim');
    if (held === null || held === value) return null;
    const m = typeof held === 'string' ? HOLDER_PATTERN.exec(held) : null;
    if (!m) this.quiet('holder', `redis: the holder of ${id} is ${printable(held)}, no node and socket`);
    return { value: held, node: m ? m[1] : null, sid: m ? m[2] : null, id };
  }

  // Asks the holder's node, which pings it; a node that is gone, or does not answer in
  // time, has no holder that answers.
  async holderAnswers(holder) {
    if (holder.node === null) return false;
    if (holder.node === this.node) {
      const socket = this.io.sockets.sockets.get(holder.sid);
      return socket && this.local.holds(socket, holder.id) ? this.answerOf(socket) : false;
    }
    const req = this.nextAsk++;
    const answer = new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), this.holderPingTimeout + ANSWER_MARGIN_MS);
      this.asks.set(req, (alive) => { clearTimeout(timer); resolve(alive); });
    });
    try {
      const heard = await this.cmd(this.client.publish(nodeChannel(holder.node), JSON.stringify(
        { op: 'ask', req, from: this.node, id: holder.id, sid: holder.sid })), 'a question');
      if (heard === 0) return false;
      return await answer;
    } finally {
      this.asks.delete(req);
    }
  }

  answerOf(socket) {
    let p = this.answering.get(socket.id);
    if (!p) {
      p = this.local.answers(socket).finally(() => this.answering.delete(socket.id));
      this.answering.set(socket.id, p);
    }
    return p;
  }

  onNodeMessage(text) {
    let m;
    try {
      m = JSON.parse(text);
    } catch {
      m = null;
    }
    if (m && m.op === 'answer' && Number.isInteger(m.req) && typeof m.alive === 'boolean') {
      const resolve = this.asks.get(m.req);
      if (resolve) resolve(m.alive);
      return;
    }
    if (!m || m.op !== 'ask' || !Number.isInteger(m.req) || typeof m.from !== 'string' ||
        !NODE_PATTERN.test(m.from) || typeof m.id !== 'string' || !ID_PATTERN.test(m.id) ||
        typeof m.sid !== 'string') {
      this.quiet('node', `redis: a message on ${nodeChannel(this.node)} dropped: ` +
                 `${printable(typeof text === 'string' ? text : '?')}`);
      return;
    }
    const socket = this.io.sockets.sockets.get(m.sid);
    const reply = (alive) => {
      this.client.publish(nodeChannel(m.from), JSON.stringify({ op: 'answer', req: m.req, alive }))
        .catch((e) => this.fault(e));
    };
    if (!socket || !this.local.holds(socket, m.id)) {
      reply(false);
      return;
    }
    this.answerOf(socket).then((alive) => {
      if (!alive && this.local.holds(socket, m.id)) {
        this.local.evict(socket, `no answer to a ping within ${this.holderPingTimeout} ms, ` +
                                 `its id goes to a login on node ${m.from}`);
      }
      reply(alive);
    });
  }

  async takeOver(id, holder, socket, why) {
    if (holder.node === this.node) {
      const stale = this.io.sockets.sockets.get(holder.sid);
      if (stale && this.local.holds(stale, id)) this.local.evict(stale, why);
    }
    const r = await this.cmd(this.client.takeOver(holderKey(id), holder.value, this.valueOf(socket),
                                                  this.leaseMs), 'a takeover');
    return r === 1;
  }

  // 'refused' when another installation bound the id since the verdict.
  async loggedIn(id, secret) {
    if (!this.bindings) return undefined;
    const r = await this.cmd(this.client.bind(
      bindingKey(id), INDEX_KEY, secret.kind === 'ok' ? secret.hash.toString('hex') : '', Date.now(),
      this.bindings.lapseMs, this.bindings.maxBindings, id), 'a binding');
    if (r === -2) return 'refused';
    if (r === -1) return 'full';
    return undefined;
  }

  release(id, socket) {
    this.cmd(this.client.release(holderKey(id), bindingKey(id), INDEX_KEY, this.valueOf(socket),
                                 Date.now(), this.lapseMs(), id), 'a release')
      .catch((e) => this.fault(e));
  }

  lapseMs() { return this.bindings ? this.bindings.lapseMs : 1; }

  // On the holder's pongs, at most once in a third of the lease. `hash`, the hex hash of the
  // holder's secret (or null), binds its id again when Redis lost the binding.
  renew(id, socket, hash) {
    const now = Date.now();
    if (now - (this.renewedAt.get(socket) || 0) < this.leaseMs / 3) return;
    this.renewedAt.set(socket, now);
    const restore = this.bindings && hash ? hash : '';
    this.cmd(this.client.renew(holderKey(id), bindingKey(id), INDEX_KEY, this.valueOf(socket),
                               this.leaseMs, now, this.lapseMs(), id, restore), 'a renewal')
      .then((r) => {
        if (r === 0 && this.local.holds(socket, id)) {
          this.local.evict(socket, 'its id is held by another connection now');
        } else if (r >= 4) {
          this.notice(`redis had lost the binding of ${id}: bound again to its holder`);
        }
      })
      .catch((e) => this.fault(e));
  }

  async isOnline(id) {
    return (await this.cmd(this.client.exists(holderKey(id)), 'a status')) === 1;
  }

  // Whether Redis answers now, for /healthz: both clients connected and a PING in time.
  async ping() {
    if (!this.client || !this.client.isReady || !this.sub || !this.sub.isReady) return false;
    return (await this.cmd(this.client.ping(), 'a ping')) === 'PONG';
  }

  // Held here: written unless its holder takes no more now; held elsewhere: that node checks.
  relay(id, payload, bytes) {
    const room = roomOf(id);
    const here = this.io.sockets.adapter.rooms.get(room);
    if (here) {
      for (const sid of here) {
        const socket = this.io.sockets.sockets.get(sid);
        const full = socket && this.local.refuses(socket, bytes);
        if (full) return full;
      }
    }
    (here ? this.io.local : this.io).to(room).emit('message', payload);
    return true;
  }

  close() {
    for (const c of [this.client, this.sub]) {
      if (c) c.disconnect().catch(() => {});
    }
  }
}

module.exports = { MemoryRegistry, RedisRegistry, roomOf, isPending, readRelay };
