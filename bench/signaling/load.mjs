// Load on the signaling server over loopback: simulated installations log in the way the
// program does (WebSocket only, the "device_id" header, the server's ping settings) and stay
// connected; pairs of them ask each other's "status" and relay "message" events both ways;
// then one flooding client shows what it costs everybody else. Every phase is bounded in
// count and time, and the whole run stops itself. With --nodes 2, instead: one process
// against two nodes on a Redis of the bench's own, each pair's ends on different nodes.
//   node load.mjs [--installations N] [--workers W] [--rate R] [--seconds S] [--nodes 2]
import { fork, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { monitorEventLoopDelay } from 'node:perf_hooks';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startRedis } from '../../tests/tools/redis_server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const serverJs = path.join(here, '../../tools/signaling/server.js');
const PER_ADDRESS = 50;  // under the server's default bound of 64
// Ids of the program's form (decimal, up to nine digits); the victim and the flooder below.
const FIRST_ID = 100000000;
const VICTIM_ID = '2';
const FLOODER_ID = '3';

const now = () => Number(process.hrtime.bigint()) / 1e6;  // ms, one clock for all processes
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Installation i connects from its own loopback address, PER_ADDRESS to an address.
function sourceAddress(i) {
  const k = Math.floor(i / PER_ADDRESS);
  return `127.${1 + Math.floor(k / 62500)}.${1 + (Math.floor(k / 250) % 250)}.${1 + (k % 250)}`;
}

function connectOne(io, url, ca, id, localAddress) {
  return new Promise((resolve) => {
    const socket = io(url, {
      transports: ['websocket'], extraHeaders: { device_id: id }, ca, localAddress,
      reconnection: false, forceNew: true, timeout: 20000,
    });
    const limit = setTimeout(() => { socket.close(); resolve(null); }, 30000);
    socket.on('connect', () => socket.emit('login', id));
    socket.on('logined', (r) => {
      clearTimeout(limit);
      resolve(r && r.ret === 0 ? socket : (socket.close(), null));
    });
    socket.on('connect_error', () => { clearTimeout(limit); socket.close(); resolve(null); });
  });
}

async function connectAll(io, urls, ca, indices, inFlight) {
  const sockets = new Map();
  let next = 0;
  const lane = async () => {
    while (next < indices.length) {
      const i = indices[next++];
      const id = String(FIRST_ID + i);
      const s = await connectOne(io, urls[i % urls.length], ca, id, sourceAddress(i));
      if (s) sockets.set(id, s);
    }
  };
  await Promise.all(Array.from({ length: inFlight }, lane));
  return sockets;
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// ---- a worker: a share of the installations, in pairs (2j calls 2j + 1) ----
async function worker() {
  const { io } = await import('socket.io-client');
  let sockets = new Map();
  let pairs = [];
  let recording = null;
  let phase = 0;
  let lastArrival = 0;
  let dropped = 0;
  let sender = null;
  // How late this worker's own event loop ran: what of the latency is the client's.
  const loopDelay = monitorEventLoopDelay({ resolution: 10 });
  loopDelay.enable();
  const send = (m) => process.send(m);

  const onMessage = (socket, own) => (msg) => {
    let d;
    try { d = JSON.parse(msg.data); } catch { return; }
    lastArrival = now();
    // Late arrivals of an earlier phase are not this phase's.
    if (recording && d.p === phase) recording.push(lastArrival - d.t);
    // The callee answers the caller's offer, as a host would.
    if (msg.master === true) {
      socket.emit('message', { room: msg.src, src: own, master: false,
                               data: JSON.stringify({ type: 'answer', p: d.p, t: now() }) });
    }
  };

  process.on('message', async (m) => {
    if (m.cmd === 'connect') {
      const ca = readFileSync(m.caFile);
      sockets = await connectAll(io, m.urls, ca, m.indices, m.inFlight);
      for (const [id, s] of sockets) {
        s.on('message', onMessage(s, id));
        s.on('disconnect', () => { dropped += 1; });
      }
      const ids = m.indices.map((i) => String(FIRST_ID + i));
      pairs = [];
      for (let j = 0; j + 1 < ids.length; j += 2) {
        if (sockets.has(ids[j]) && sockets.has(ids[j + 1])) pairs.push([ids[j], ids[j + 1]]);
      }
      send({ cmd: 'connected', count: sockets.size, pairs: pairs.length });
    } else if (m.cmd === 'held') {
      let connected = 0;
      for (const s of sockets.values()) if (s.connected) connected += 1;
      send({ cmd: 'held', connected, dropped });
    } else if (m.cmd === 'relay') {
      // m.rate rounds a second, each a status, an offer and its answer: two relays.
      recording = [];
      phase = m.phase;
      loopDelay.reset();
      let credit = 0;
      let turn = 0;
      let last = now();
      let rounds = 0;
      sender = setInterval(() => {
        const t = now();
        credit += ((t - last) * m.rate) / 1000;
        last = t;
        while (credit >= 1 && pairs.length > 0) {
          credit -= 1;
          const [a, b] = pairs[turn++ % pairs.length];
          const s = sockets.get(a);
          if (rounds % 4 === 0) s.emit('status', b);
          s.emit('message', { room: b, src: a, master: true,
                              data: JSON.stringify({ type: 'candidate', p: phase, t: now() }) });
          rounds += 1;
        }
      }, 5);
    } else if (m.cmd === 'stop') {
      clearInterval(sender);
      // What is on its way arrives: until nothing has come for half a second (at most 20 s).
      const limit = now() + 20000;
      do await sleep(100);
      while (now() - lastArrival < 500 && now() < limit);
      const got = recording || [];
      recording = null;
      send({ cmd: 'stopped', latencies: got, loopP99: loopDelay.percentile(99) / 1e6 });
    } else if (m.cmd === 'close') {
      for (const s of sockets.values()) s.close();
      send({ cmd: 'closed' });
      setTimeout(() => process.exit(0), 200);
    }
  });
  send({ cmd: 'ready' });
}

// ---- the flooder: one installation that sends as fast as its socket takes it, at a victim
// of its own (so that the victim's load stays in this process), reconnecting when dropped ----
async function flooder() {
  const { io } = await import('socket.io-client');
  process.on('message', async (m) => {
    if (m.cmd !== 'flood') return;
    const ca = readFileSync(m.caFile);
    const victim = await connectOne(io, m.url, ca, VICTIM_ID, '127.0.0.2');
    const end = now() + m.ms;
    let sent = 0;
    let drops = 0;
    let received = 0;
    if (victim) victim.on('message', () => { received += 1; });
    const data = 'x'.repeat(m.bytes);
    while (now() < end) {
      const s = await connectOne(io, m.url, ca, FLOODER_ID, '127.0.0.3');
      if (!s) { await sleep(5); continue; }
      let open = true;
      s.on('disconnect', () => { open = false; });
      const gap = m.perSecond > 0 ? 1000 / m.perSecond : 0;
      while (open && now() < end) {
        if (gap > 0) {
          s.emit('message', { room: VICTIM_ID, src: FLOODER_ID, master: true, data });
          sent += 1;
          await sleep(gap);
        } else {
          // As fast as the socket drains: a batch, then a turn of the event loop.
          for (let k = 0; k < 200; k++) {
            s.emit('message', { room: VICTIM_ID, src: FLOODER_ID, master: true, data });
          }
          sent += 200;
          // What the socket has not written yet stays small: the flood is the server's.
          do await new Promise((r) => setImmediate(r));
          while (open && s.io.engine && s.io.engine.writeBuffer.length > 2000);
        }
      }
      if (!open) drops += 1;
      s.close();
      if (!m.reconnect) break;
    }
    if (victim) victim.close();
    process.send({ cmd: 'flooded', sent, drops, received });
  });
  process.send({ cmd: 'ready' });
}

// ---- the driver ----
function args() {
  const a = { installations: 10000, workers: 4, rate: 1000, seconds: 15, inFlight: 64, hold: 25,
              rounds: 7, floodSeconds: 3, nodes: 1 };
  const v = process.argv.slice(2);
  for (let i = 0; i < v.length; i += 2) {
    const key = v[i].replace(/^--/, '').replace(/-(\w)/g, (_, c) => c.toUpperCase());
    if (!(key in a)) throw new Error(`unknown option ${v[i]}`);
    a[key] = Number(v[i + 1]);
  }
  return a;
}

function startServer(certDir, extra) {
  // Bindings of its own beside the bench's certificates, removed with them.
  const stateDir = mkdtempSync(path.join(path.dirname(certDir), 'state-'));
  const child = spawn(process.execPath,
                      [serverJs, '--port', '0', '--cert-dir', certDir, '--state-dir', stateDir, ...extra],
                      { stdio: ['ignore', 'pipe', 'inherit'] });
  const log = [];
  return new Promise((resolve, reject) => {
    const limit = setTimeout(() => reject(new Error('server did not start')), 10000);
    child.stdout.on('data', (d) => {
      for (const line of String(d).split('\n')) {
        if (!line) continue;
        // Without the line's time and level.
        log.push(line.replace(/^\S+ (?:info|warn|error) /, ''));
        const m = /listening on https:\/\/[^:]+:(\d+)/.exec(line);
        if (m) { clearTimeout(limit); resolve({ child, port: Number(m[1]), log }); }
      }
    });
    child.on('exit', () => reject(new Error('server exited')));
  });
}

const rssKb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
function cpuMs(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(f[11]) + Number(f[12])) * 1000) / 100;  // utime + stime at 100 Hz
}
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

function child(role) {
  const c = fork(fileURLToPath(import.meta.url), [role], { stdio: 'inherit' });
  const waiters = [];
  c.on('message', (m) => {
    const i = waiters.findIndex((w) => w.cmd === m.cmd);
    if (i >= 0) waiters.splice(i, 1)[0].resolve(m);
  });
  c.next = (cmd, ms = 120000) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${role}: no ${cmd} within ${ms} ms`)), ms);
    waiters.push({ cmd, resolve: (m) => { clearTimeout(timer); resolve(m); } });
  });
  return c;
}

let phases = 0;
async function relayPhase(workers, rate, seconds, server) {
  const pids = [].concat(server).map((s) => s.pid);
  const cpuAll = () => pids.reduce((sum, pid) => sum + cpuMs(pid), 0);
  const cpu0 = cpuAll();
  const t0 = now();
  phases += 1;
  workers.forEach((w) => w.send({ cmd: 'relay', phase: phases, rate: rate / 2 / workers.length }));
  await sleep(seconds * 1000);
  const elapsed = (now() - t0) / 1000;
  const cpu = (cpuAll() - cpu0) / (elapsed * 10);
  const stopped = workers.map((w) => w.next('stopped'));
  workers.forEach((w) => w.send({ cmd: 'stop' }));
  const got = await Promise.all(stopped);
  const lat = got.flatMap((g) => g.latencies).sort((x, y) => x - y);
  return {
    relays: lat.length, perSecond: lat.length / elapsed,
    p50: percentile(lat, 50), p99: percentile(lat, 99), max: lat[lat.length - 1], cpu,
    clientLag: Math.max(...got.map((g) => g.loopP99)),
  };
}

const fmt = (r) => `${r.perSecond.toFixed(0)} relays/s delivered, p50 ${r.p50.toFixed(2)} ms, ` +
  `p99 ${r.p99.toFixed(2)} ms, max ${r.max.toFixed(1)} ms, server cpu ${r.cpu.toFixed(0)} % ` +
  `(${((r.cpu * 1e4) / Math.max(1, r.perSecond)).toFixed(0)} us a relay), ` +
  `client loop lag p99 ${r.clientLag.toFixed(0)} ms`;

async function heldNow(ctx, title) {
  const held = ctx.workers.map((w) => w.next('held'));
  ctx.workers.forEach((w) => w.send({ cmd: 'held' }));
  const h = await Promise.all(held);
  console.log(`${title}: ${h.reduce((s, x) => s + x.connected, 0)} connected, ` +
              `${h.reduce((s, x) => s + x.dropped, 0)} dropped; server rss ` +
              `${(rssKb(ctx.server.pid) / 1024).toFixed(0)} MB, load ${loadavg()}`);
}

async function session(a, certDir, extra, title, plan) {
  console.log(`\n== ${title}: server ${extra.join(' ') || 'with its defaults'}`);
  const server = await startServer(certDir, extra);
  const url = `https://127.0.0.1:${server.port}`;
  const caFile = path.join(certDir, 'ca.crt');
  const workers = Array.from({ length: a.workers }, () => child('worker'));
  const floodProc = child('flooder');
  await Promise.all([...workers, floodProc].map((w) => w.next('ready')));
  const rss0 = rssKb(server.child.pid);
  const cpu0 = cpuMs(server.child.pid);
  // Contiguous shares, even in size, so that both ends of a pair live in one worker.
  const share = Math.ceil(a.installations / a.workers / 2) * 2;
  const t0 = now();
  const connected = workers.map((w) => w.next('connected', 900000));
  workers.forEach((w, k) => {
    const indices = [];
    for (let i = k * share; i < Math.min(a.installations, (k + 1) * share); i++) indices.push(i);
    w.send({ cmd: 'connect', urls: [url], caFile, indices, inFlight: a.inFlight });
  });
  const c = await Promise.all(connected);
  const count = c.reduce((s, x) => s + x.count, 0);
  const loginSeconds = (now() - t0) / 1000;
  const rss1 = rssKb(server.child.pid);
  console.log(`logged in: ${count} of ${a.installations} in ${loginSeconds.toFixed(1)} s ` +
              `(${(count / loginSeconds).toFixed(0)} logins/s, server cpu ` +
              `${((cpuMs(server.child.pid) - cpu0) / (loginSeconds * 10)).toFixed(0)} %, ` +
              `${((cpuMs(server.child.pid) - cpu0) / Math.max(1, count)).toFixed(2)} ms a login), ` +
              `load ${loadavg()}`);
  console.log(`server memory: ${(rss0 / 1024).toFixed(0)} MB idle, ${(rss1 / 1024).toFixed(0)} MB ` +
              `with them: ${((rss1 - rss0) / Math.max(1, count)).toFixed(1)} kB per connection`);
  const ctx = { a, workers, floodProc, server: server.child, url, caFile, log: server.log, count };
  await plan(ctx);
  await heldNow(ctx, 'held at the end');
  const closed = workers.map((w) => w.next('closed'));
  workers.forEach((w) => w.send({ cmd: 'close' }));
  await Promise.all(closed);
  floodProc.kill();
  server.child.kill('SIGTERM');
  const drops = server.log.filter((l) => l.startsWith('signaling: dropped'));
  // By reason, so that a victim dropped for what it did not read shows beside the flooder.
  const reasons = new Map();
  for (const l of drops) {
    const reason = /^signaling: dropped \S+(?: sid=\S+ id=\S+)?: (.*)$/.exec(l)?.[1] ?? l;
    reasons.set(reason, (reasons.get(reason) || 0) + 1);
  }
  console.log(`server log: ${drops.length} dropped-client lines` +
              [...reasons].map(([r, n]) => `\n  ${n} x ${r}`).join(''));
}

// Baseline and flood phases in turn, so that the machine's other load falls on both alike;
// the medians of their p99s are compared.
async function flood(ctx, title, floodArgs) {
  const rounds = ctx.a.rounds;
  const seconds = ctx.a.floodSeconds;
  const base = [];
  const flooded = [];
  let sent = 0;
  let drops = 0;
  let received = 0;
  for (let k = 0; k < rounds; k++) {
    base.push(await relayPhase(ctx.workers, ctx.a.rate, seconds, ctx.server));
    const done = ctx.floodProc.next('flooded', seconds * 1000 + 60000);
    ctx.floodProc.send({ cmd: 'flood', url: ctx.url, caFile: ctx.caFile, ms: seconds * 1000,
                         ...floodArgs });
    flooded.push(await relayPhase(ctx.workers, ctx.a.rate, seconds, ctx.server));
    const f = await done;
    sent += f.sent;
    drops += f.drops;
    received += f.received;
  }
  const median = (rs, key) => rs.map((r) => r[key]).sort((x, y) => x - y)[Math.floor(rs.length / 2)];
  const show = (rs) => rs.map((r) => r.p99.toFixed(0)).join(' ');
  console.log(`${title}: ${rounds} rounds of ${seconds} s without and ${seconds} s with it; ` +
              `it sent ${sent} events, was dropped ${drops} times, its victim got ${received}`);
  console.log(`  the others without: p50 ${median(base, 'p50').toFixed(2)} ms, p99 ` +
              `${median(base, 'p99').toFixed(2)} ms (rounds: ${show(base)}), server cpu ` +
              `${median(base, 'cpu').toFixed(0)} %`);
  console.log(`  the others with:    p50 ${median(flooded, 'p50').toFixed(2)} ms, p99 ` +
              `${median(flooded, 'p99').toFixed(2)} ms (rounds: ${show(flooded)}), server cpu ` +
              `${median(flooded, 'cpu').toFixed(0)} %`);
  console.log(`  p99 ${((median(flooded, 'p99') / median(base, 'p99') - 1) * 100).toFixed(0)} % ` +
              `over the baseline (medians), load ${loadavg()}`);
}

// ---- one process against two nodes on one Redis ----

async function nodesRun(a, certDir, servers, redis) {
  const urls = servers.map((s) => `https://127.0.0.1:${s.port}`);
  const caFile = path.join(certDir, 'ca.crt');
  const procs = [...servers.map((s) => s.child), ...(redis ? [{ pid: redis.pid }] : [])];
  const rss = () => procs.reduce((sum, p) => sum + rssKb(p.pid), 0);
  const workers = Array.from({ length: a.workers }, () => child('worker'));
  await Promise.all(workers.map((w) => w.next('ready')));
  const rss0 = rss();
  const share = Math.ceil(a.installations / a.workers / 2) * 2;
  const t0 = now();
  const connected = workers.map((w) => w.next('connected', 900000));
  workers.forEach((w, k) => {
    const indices = [];
    for (let i = k * share; i < Math.min(a.installations, (k + 1) * share); i++) indices.push(i);
    // Installation i on node i % nodes: the two ends of each pair on different nodes.
    w.send({ cmd: 'connect', urls, caFile, indices, inFlight: a.inFlight });
  });
  const count = (await Promise.all(connected)).reduce((s, x) => s + x.count, 0);
  const r = { count, loginSeconds: (now() - t0) / 1000, kb: (rss() - rss0) / Math.max(1, count) };
  await sleep(a.hold * 1000);
  const held = workers.map((w) => w.next('held'));
  workers.forEach((w) => w.send({ cmd: 'held' }));
  const h = await Promise.all(held);
  r.held = h.reduce((s, x) => s + x.connected, 0);
  r.dropped = h.reduce((s, x) => s + x.dropped, 0);
  await relayPhase(workers, a.rate, 5, procs);
  r.relays = [];
  for (const rate of [a.rate, 2 * a.rate, 4 * a.rate]) {
    const seconds = rate === a.rate ? a.seconds : Math.min(a.seconds, 6);
    r.relays.push({ rate, ...(await relayPhase(workers, rate, seconds, procs)) });
  }
  r.load = loadavg();
  const closed = workers.map((w) => w.next('closed'));
  workers.forEach((w) => w.send({ cmd: 'close' }));
  await Promise.all(closed);
  // Gone before their Redis is stopped and the bench exits: nothing writes to a closed pipe.
  await Promise.all(servers.map((s) => new Promise((resolve) => {
    if (s.child.exitCode !== null || s.child.signalCode !== null) resolve();
    else { s.child.once('exit', resolve); s.child.kill('SIGTERM'); }
  })));
  r.drops = servers.flatMap((s) => s.log).filter((l) => l.startsWith('signaling: dropped')).length;
  return r;
}

async function compareNodes(a, certDir) {
  console.log(`signaling load, one process against ${a.nodes} nodes on one Redis: ` +
              `${a.installations} installations in ${a.workers} workers; load ${loadavg()}`);
  const one = await nodesRun(a, certDir, [await startServer(certDir, [])], null);
  const redis = await startRedis(mkdtempSync(path.join(path.dirname(certDir), 'redis-')));
  let many;
  try {
    const servers = [];
    for (let k = 0; k < a.nodes; k++) servers.push(await startServer(certDir, ['--redis', redis.url]));
    many = await nodesRun(a, certDir, servers, redis);
  } finally {
    await redis.stop();
  }
  const col = (x) => String(x).padEnd(34);
  const row = (title, f) => console.log(`${title.padEnd(30)}${col(f(one))}${f(many)}`);
  console.log(`\n${''.padEnd(30)}${col('one process')}${a.nodes} nodes + redis (pairs across nodes)`);
  row('logged in', (r) => `${r.count} in ${r.loginSeconds.toFixed(1)} s`);
  row(`held after ${a.hold} s`, (r) => `${r.held} (${r.dropped} dropped)`);
  row('memory per connection', (r) => `${r.kb.toFixed(1)} kB (all processes)`);
  for (let i = 0; i < one.relays.length; i++) {
    const rate = one.relays[i].rate;
    row(`relay at ${rate}/s: delivered`, (r) => `${r.relays[i].perSecond.toFixed(0)}/s`);
    row('  p50 / p99 / max ms', (r) => `${r.relays[i].p50.toFixed(2)} / ${r.relays[i].p99.toFixed(2)} / ` +
        `${r.relays[i].max.toFixed(1)}`);
    row('  cpu of the servers (+redis)', (r) => `${r.relays[i].cpu.toFixed(0)} %`);
  }
  row('dropped-client lines', (r) => `${r.drops}`);
  row('load at the end', (r) => r.load);
}

async function main() {
  const a = args();
  const certDir = process.env.BENCH_CERTS;
  const stopAll = setTimeout(() => { console.log('bench: out of time'); process.exit(1); },
                             30 * 60 * 1000);
  if (a.nodes > 1) {
    await compareNodes(a, certDir);
    clearTimeout(stopAll);
    process.exit(0);
  }
  console.log(`signaling load: ${a.installations} installations in ${a.workers} workers, ` +
              `${PER_ADDRESS} per loopback address; load ${loadavg()}`);

  await session(a, certDir, [], 'bounded', async (ctx) => {
    // Two ping rounds with the program's settings (server's 10 s interval, 5 s timeout).
    await sleep(a.hold * 1000);
    await heldNow(ctx, `after ${a.hold} s of pings`);
    const warm = await relayPhase(ctx.workers, a.rate, 5, ctx.server);
    console.log(`warm-up at ${a.rate}/s offered: ${fmt(warm)}`);
    const base = await relayPhase(ctx.workers, a.rate, a.seconds, ctx.server);
    console.log(`relay at ${a.rate}/s offered: ${fmt(base)}, load ${loadavg()}`);
    for (const [title, how] of [
      ['flooder at full speed, reconnecting after every drop',
       { bytes: 100, perSecond: 0, reconnect: true }],
      // Under the event rate, but past what one sender may relay to one id.
      ['flooder just under the event rate, messages of 16 kB',
       { bytes: 16000, perSecond: 30, reconnect: true }]]) {
      await flood(ctx, title, how);
    }
    await heldNow(ctx, 'held before the rate ladder');
    // Last, since past the server's capacity its ping timers fire before the pongs waiting
    // behind the backlog are read, and installations drop: up to where it no longer keeps up.
    for (const rate of [2 * a.rate, 3 * a.rate, 4 * a.rate, 6 * a.rate, 8 * a.rate]) {
      const r = await relayPhase(ctx.workers, rate, Math.min(a.seconds, 6), ctx.server);
      console.log(`relay at ${rate}/s offered: ${fmt(r)}`);
      if (r.perSecond < 0.9 * rate || r.p99 > 1000) break;
    }
  });

  const small = { ...a, installations: Math.min(a.installations, 2000) };
  // Without the unsent bound too: a victim that falls behind the flood is not dropped.
  await session(small, certDir, ['--event-rate', '0', '--max-per-address', '0',
                                 '--max-unsent-bytes', '0', '--max-connections', '0',
                                 '--pair-messages', '0', '--pair-bytes', '0', '--target-messages', '0',
                                 '--target-bytes', '0', '--max-unsent-total', '0', '--stall-ms', '0'],
                'unbounded, for comparison', async (ctx) => {
    const warm = await relayPhase(ctx.workers, a.rate, 5, ctx.server);
    console.log(`warm-up at ${a.rate}/s offered: ${fmt(warm)}`);
    await flood(ctx, 'flooder at full speed, never dropped',
                { bytes: 100, perSecond: 0, reconnect: false });
  });
  clearTimeout(stopAll);
  console.log(`\nload at the end: ${loadavg()}`);
  process.exit(0);
}

const role = process.argv[2];
if (role === 'worker') worker();
else if (role === 'flooder') flooder();
else main().catch((e) => { console.error(`bench: ${e.stack || e}`); process.exit(1); });
