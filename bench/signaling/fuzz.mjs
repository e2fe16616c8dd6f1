// Fuzzes the signaling server's event handlers over loopback: raw clients send mutations of
// the program's own frames (and frames of no kind at all) as fast as the server takes them,
// reconnecting when dropped. The server must stay up, throw in no handler, and serve a
// login, a status and a relay between two fresh clients at the end. Prints its figures;
// exits 1 on a fault.
//   node fuzz.mjs [--seconds S] [--seed N] [--clients C]
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ServerProcess, RawClient, makeCerts } from '../../tests/tools/raw_signaling.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const serverDir = path.join(here, '../../tools/signaling');

function args() {
  const a = { seconds: 5, seed: Date.now() % 1000000, clients: 4 };
  const v = process.argv.slice(2);
  for (let i = 0; i < v.length; i += 2) {
    const key = v[i].replace(/^--/, '');
    if (!(key in a)) throw new Error(`unknown option ${v[i]}`);
    a[key] = Number(v[i + 1]);
  }
  return a;
}

// xorshift32: the same seed gives the same run.
function prng(seed) {
  let x = (seed >>> 0) || 1;
  const next = () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  return { next, int, pick: (list) => list[int(list.length)] };
}

const OFFER = JSON.stringify({ type: 'offer', sdp: 'v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n' });
const CANDIDATE = JSON.stringify({ type: 'candidate', candidate: 'candidate:1 1 udp 2122260223 10.0.0.2 50000 typ host',
                                   sdpMid: '0', sdpMLineIndex: 0 });
const SEEDS = [
  ['login', '123456789'], ['login', 'fuzz-1'], ['status', '123456789'], ['status', 'fuzz-2'],
  ['message', { room: 'fuzz-2', src: 'fuzz-1', master: true, data: OFFER }],
  ['message', { room: 'fuzz-1', src: 'fuzz-2', master: false, data: CANDIDATE }],
  ['whoami'], ['echo', 1, 'two', { three: [3] }],
];

function randomValue(r, depth = 0) {
  switch (r.int(depth > 3 ? 6 : 9)) {
    case 0: return null;
    case 1: return r.next() < 0.5;
    case 2: return r.int(1 << 30) - (1 << 29);
    case 3: return r.next() * 1e300;
    case 4: return 'x'.repeat(r.pick([0, 1, 64, 65, 5000, 20000]));
    case 5: return String.fromCharCode(...Array.from({ length: r.int(20) }, () => r.int(0x10000)));
    case 6: return Array.from({ length: r.int(4) }, () => randomValue(r, depth + 1));
    case 7: {
      const o = {};
      for (const k of ['room', 'src', 'master', 'data', '__proto__', 'constructor', 'toString']) {
        if (r.next() < 0.4) o[k] = randomValue(r, depth + 1);
      }
      return o;
    }
    default: return r.pick(SEEDS)[1];
  }
}

// One frame as an Engine.IO client would write it: mostly events near the program's own.
function frame(r) {
  const kind = r.int(20);
  if (kind === 0) return Buffer.from(Array.from({ length: r.int(64) }, () => r.int(256)));
  if (kind === 1) {
    const n = r.pick([9, 100, 6000]);
    return `42["${r.pick(['message', 'status', 'echo'])}",${'['.repeat(n)}${']'.repeat(n)}]`;
  }
  // Any socket.io packet type; now and then no Engine.IO message at all, which ends the
  // connection.
  if (kind === 2) return `4${r.int(10)}${JSON.stringify(randomValue(r))}`;
  if (kind === 3) {
    return r.next() < 0.1 ? r.pick(['2', '3', '6', '5', '1', 'x', '']) :
      r.pick(['40', '41', '4', '42', '43', '44', '451-[]', '45-', '49', '42/x,["status","1"]']);
  }
  const event = structuredClone(r.pick(SEEDS));
  if (kind < 12) {
    // One part of a real event replaced.
    const m = event[1];
    if (m && typeof m === 'object' && r.next() < 0.7) {
      m[r.pick(['room', 'src', 'master', 'data', 'extra'])] = randomValue(r);
    } else {
      event[r.int(event.length)] = randomValue(r);
    }
  }
  let text = `42${r.next() < 0.1 ? r.int(1000) : ''}${JSON.stringify(event)}`;
  // A few characters flipped.
  if (kind >= 18) {
    const chars = [...text];
    for (let i = 0; i < 1 + r.int(3); i++) chars[r.int(chars.length)] = String.fromCharCode(r.int(128));
    text = chars.join('');
  }
  return text;
}

const rssKb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

async function main() {
  const a = args();
  const certs = makeCerts(serverDir);
  const server = await ServerProcess.start(serverDir, certs.dir, [
    '--state-dir', path.join(certs.dir, 'state'), '--max-bad-events', '1000000', '--event-rate', '0', '--login-timeout', '0', '--test-helpers']);
  const url = `wss://127.0.0.1:${server.port}`;
  const rss0 = rssKb(server.child.pid);
  const r = prng(a.seed);
  let sent = 0;
  let connections = 0;
  const end = Date.now() + a.seconds * 1000;
  const lane = async (n) => {
    while (Date.now() < end && !server.exited) {
      const c = new RawClient(serverDir, url, certs.ca, `127.0.0.${2 + n}`);
      connections += 1;
      await c.until(() => c.connected || c.closed, 10000, 'a connection').catch(() => {});
      while (!c.closed && Date.now() < end) {
        for (let k = 0; k < 50 && !c.closed; k++) {
          c.ws.send(frame(r));
          sent += 1;
        }
        // What the socket has not written yet stays small.
        do await new Promise((res) => setImmediate(res));
        while (!c.closed && c.ws.bufferedAmount > 1 << 20);
      }
      c.close();
    }
  };
  await Promise.all(Array.from({ length: a.clients }, (_, n) => lane(n)));

  const faults = [];
  if (server.exited) faults.push('the server exited');
  const thrown = server.lines.filter((l) => l.includes(': error in "'));
  if (thrown.length) faults.push(`${thrown.length} handler errors, the first: ${thrown[0]}`);
  if (!server.exited) {
    // Still serving: two fresh clients log in, ask and relay.
    const x = new RawClient(serverDir, url, certs.ca, '127.0.0.100');
    const y = new RawClient(serverDir, url, certs.ca, '127.0.0.101');
    try {
      if (await x.login('after-x') !== 0 || await y.login('after-y') !== 0) faults.push('no login after the run');
      else if (!(await x.online('after-y'))) faults.push('no status after the run');
      else {
        x.emit('message', { room: 'after-y', src: 'after-x', master: true, data: OFFER });
        await y.until(() => y.got('message').length === 1, 5000, 'the relay after the run');
      }
    } catch (e) {
      faults.push(e.message);
    }
    x.close();
    y.close();
  }
  const rss1 = server.exited ? 0 : rssKb(server.child.pid);
  const bad = server.lines.filter((l) => l.startsWith('signaling: bad event ')).length;
  console.log(`signaling fuzz: seed ${a.seed}, ${a.seconds} s, ${sent} frames (${(sent / a.seconds).toFixed(0)}/s) ` +
              `over ${connections} connections; ${bad} bad-event lines, ${server.dropped().length} dropped; ` +
              `server rss ${(rss0 / 1024).toFixed(0)} -> ${(rss1 / 1024).toFixed(0)} MB`);
  server.stop();
  certs.remove();
  if (faults.length) {
    console.log(`signaling fuzz: FAILED: ${faults.join('; ')}`);
    process.exit(1);
  }
  process.exit(0);
}

main().catch((e) => { console.error(`signaling fuzz: ${e.stack || e}`); process.exit(1); });
