// The test signaling server as a child process, and raw Engine.IO clients over the server's
// own `ws` package: unlike a socket.io client, one can stop reading. Loopback only.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

// Resolves when pred() holds, checked at each wake(); rejects after `ms`.
class Waitable {
  constructor() { this.waiters = []; }
  wake() { this.waiters.splice(0).forEach((f) => f()); }
  until(pred, ms = 10000, what = 'a condition') {
    return new Promise((resolve, reject) => {
      const limit = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
      const check = () => {
        if (pred()) {
          clearTimeout(limit);
          resolve();
        } else this.waiters.push(check);
      };
      check();
    });
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The tests name their ids ("stalled", "reader"); the program's own are decimal.
const withTestIds = (args) => (args.includes('--id-pattern') ? args :
  ['--id-pattern', '^[0-9A-Za-z_-]{1,64}$', ...args]);

// Certificates for 127.0.0.1 in a folder of their own, removed by remove().
export function makeCerts(serverDir) {
  const dir = mkdtempSync(path.join(tmpdir(), 'signaling-raw-'));
  execFileSync('sh', [path.join(serverDir, 'make-certs.sh'), dir], { stdio: 'ignore' });
  return { dir, ca: readFileSync(path.join(dir, 'ca.crt')),
           remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// The server's lines start with their ISO time and level.
export const LINE_PREFIX = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (?:info|warn|error) /;

// server.js on a free loopback port; `lines` holds what it printed without the time and
// level, `raw` as it printed it. `env` is added to the environment.
export class ServerProcess extends Waitable {
  static async start(serverDir, certDir, args, { env } = {}) {
    const s = new ServerProcess(serverDir, certDir, args, env);
    await s.until(() => s.port !== null || s.exited, 10000, 'the server to listen');
    if (s.port === null) throw new Error(`server did not start: ${s.lines.join('\n')}`);
    return s;
  }
  constructor(serverDir, certDir, args, env = {}) {
    super();
    this.lines = [];
    this.raw = [];
    this.port = null;
    this.exited = false;
    this.child = spawn(process.execPath,
        [path.join(serverDir, 'server.js'), '--port', '0', '--cert-dir', certDir, ...withTestIds(args)],
        { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    let rest = '';
    const take = (chunk) => {
      const parts = (rest + chunk).split('\n');
      rest = parts.pop();
      for (const line of parts) {
        this.raw.push(line);
        this.lines.push(line.replace(LINE_PREFIX, ''));
        const m = /listening on https:\/\/(?:\[[^\]]+\]|[^:/]+):(\d+)/.exec(line);
        if (m) this.port = Number(m[1]);
      }
      this.wake();
    };
    this.child.stdout.on('data', take);
    this.child.stderr.on('data', take);
    this.child.on('exit', () => { this.exited = true; this.wake(); });
  }
  dropped() { return this.lines.filter((l) => l.startsWith('signaling: dropped ')); }
  stop() { this.child.kill('SIGKILL'); }
}

// One raw client (from `localAddress`, with extra upgrade `headers`): answers pings,
// records the events it gets by name.
export class RawClient extends Waitable {
  constructor(serverDir, url, ca, localAddress, headers = {}) {
    super();
    const WebSocket = createRequire(path.join(serverDir, 'server.js'))('ws');
    this.events = new Map();
    this.connected = false;
    this.closed = false;
    this.blindPongs = null;
    this.ws = new WebSocket(`${url}/socket.io/?EIO=4&transport=websocket`,
                            { ca, localAddress, headers, handshakeTimeout: 10000 });
    this.ws.on('message', (raw) => this.onFrame(String(raw)));
    this.ws.on('close', () => {
      this.closed = true;
      clearInterval(this.blindPongs);
      this.wake();
    });
    this.ws.on('error', () => {});
  }
  onFrame(frame) {
    if (frame[0] === '0') this.ws.send('40');
    else if (frame === '2') this.ws.send('3');
    else if (frame.startsWith('40')) this.connected = true;
    else if (frame.startsWith('42')) {
      const [name, arg] = JSON.parse(frame.slice(2));
      if (!this.events.has(name)) this.events.set(name, []);
      this.events.get(name).push(arg);
    }
    this.wake();
  }
  got(name) { return this.events.get(name) || []; }
  emit(name, arg) { this.ws.send(`42${JSON.stringify([name, arg])}`); }
  // The reply to one event, or a rejection after `ms`.
  async ask(name, arg, reply, ms = 10000) {
    const before = this.got(reply).length;
    this.emit(name, arg);
    await this.until(() => this.got(reply).length > before || this.closed, ms, reply);
    if (this.got(reply).length === before) throw new Error(`closed before "${reply}"`);
    return this.got(reply)[before];
  }
  async login(id) {
    await this.until(() => this.connected || this.closed, 10000, 'the connection');
    return (await this.ask('login', id, 'logined')).ret;
  }
  online(id) { return this.ask('status', id, 'status').then((s) => s.online); }
  // Reads nothing more: what the server sends stays in the kernel, then in the server. Its
  // pongs, sent unasked, keep it from the ping timeout as long as the server lets it stay.
  stopReading() {
    this.ws.pause();
    this.blindPongs = setInterval(() => this.ws.send('3'), 2000);
  }
  close() {
    clearInterval(this.blindPongs);
    this.ws.terminate();
  }
}
