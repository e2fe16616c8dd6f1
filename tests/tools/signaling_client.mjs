// The test signaling server as a child process, and raw Engine.IO clients over the server's
// own `ws` package: each can stop answering pings, answer them late, or stop reading, as a
// client behind a dropped or slow network does.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const serverDir = process.env.SIGNALING_DIR;
const require = createRequire(path.join(serverDir, 'server.js'));
const WebSocket = require('ws');

// A folder per test file: certificates, and one state folder per server the tests start.
export function makeScratch(prefix) {
  const dir = mkdtempSync(path.join(tmpdir(), `${prefix}-`));
  execFileSync('sh', [path.join(serverDir, 'make-certs.sh'), path.join(dir, 'certs')],
               { stdio: 'ignore' });
  return {
    dir,
    certs: path.join(dir, 'certs'),
    ca: readFileSync(path.join(dir, 'certs', 'ca.crt')),
    remove() { rmSync(dir, { recursive: true, force: true }); },
  };
}

// The tests name their ids ("holder", "one-x"); the program's own are decimal.
export const TEST_ID_PATTERN = '^[0-9A-Za-z_-]{1,64}$';
export const withTestIds = (args) => (args.includes('--id-pattern') ? args :
  ['--id-pattern', TEST_ID_PATTERN, ...args]);

// Starts server.js with `args` (the port and certificates added); resolves once it listens.
// `output()` is everything it printed so far, each line without its time and level.
export function startServer(scratch, args, { port = 0 } = {}) {
  const child = spawn(process.execPath,
      [path.join(serverDir, 'server.js'), '--port', String(port), '--cert-dir', scratch.certs,
       ...withTestIds(args)],
      { stdio: ['ignore', 'pipe', 'pipe'] });
  let text = '';
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start: ${text}`)), 10000);
    const take = (d) => {
      text += String(d);
      const m = /listening on https:\/\/[^:]+:(\d+)/.exec(text);
      if (m && timer) {
        clearTimeout(timer);
        resolve({
          child,
          port: Number(m[1]),
          output: () => text.replace(/^\d{4}-\d\d-\d\dT[\d:.]+Z (?:info|warn|error) /gm, ''),
          async stop() {
            child.kill('SIGTERM');
            await exited;
          },
        });
      }
    };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
    child.on('exit', () => reject(new Error(`server exited: ${text}`)));
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Resolves once `pred()` holds, checking every 20 ms; rejects after `ms`.
export async function until(pred, ms = 10000, what = 'condition') {
  const end = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// One raw client. `pongDelay` answers each ping that much later; `answering = false` stops
// answering; stopReading() stops reading the socket altogether.
export class RawClient {
  constructor(port, ca, { headers = {}, pongDelay = 0 } = {}) {
    this.answering = true;
    this.pongDelay = pongDelay;
    this.logined = [];
    this.statuses = [];
    this.messages = [];
    this.closed = false;
    this.connected = false;
    this.waiters = [];
    this.ws = new WebSocket(`wss://127.0.0.1:${port}/socket.io/?EIO=4&transport=websocket`,
                            { ca, headers });
    this.ws.on('message', (raw) => this.onFrame(String(raw)));
    this.ws.on('close', () => { this.closed = true; this.wake(); });
    this.ws.on('error', () => {});
  }
  onFrame(frame) {
    if (frame[0] === '0') this.ws.send('40');
    else if (frame === '2') {
      if (!this.answering) return;
      if (this.pongDelay) setTimeout(() => this.send('3'), this.pongDelay);
      else this.send('3');
    } else if (frame.startsWith('40')) this.connected = true;
    else if (frame.startsWith('42')) {
      const [name, arg] = JSON.parse(frame.slice(2));
      if (name === 'logined') this.logined.push(arg);
      else if (name === 'status') this.statuses.push(arg);
      else if (name === 'message') this.messages.push(arg);
    }
    this.wake();
  }
  send(frame) {
    if (this.ws.readyState === WebSocket.OPEN) this.ws.send(frame);
  }
  wake() { this.waiters.splice(0).forEach((f) => f()); }
  until(pred, ms = 10000) {
    return new Promise((resolve, reject) => {
      const limit = setTimeout(() => reject(new Error('timed out')), ms);
      const check = () => {
        if (pred()) { clearTimeout(limit); resolve(); } else this.waiters.push(check);
      };
      check();
    });
  }
  // The whole "logined" reply to one login.
  async loginReply(id, ms = 10000) {
    await this.until(() => this.connected || this.closed, ms);
    const before = this.logined.length;
    this.send(`42${JSON.stringify(['login', id])}`);
    await this.until(() => this.logined.length > before || this.closed, ms);
    return this.logined.length > before ? this.logined[this.logined.length - 1] : null;
  }
  async login(id, ms) {
    const reply = await this.loginReply(id, ms);
    return reply ? reply.ret : null;
  }
  // The whole "status" reply about `id`.
  async status(id, ms = 10000) {
    await this.until(() => this.connected || this.closed, ms);
    const before = this.statuses.length;
    this.send(`42${JSON.stringify(['status', id])}`);
    await this.until(() => this.statuses.length > before || this.closed, ms);
    return this.statuses.length > before ? this.statuses[this.statuses.length - 1] : null;
  }
  relay(room, data) {
    this.send(`42${JSON.stringify(['message', { room, src: 'forged', master: true, data }])}`);
  }
  // The kernel buffers fill and nothing the server sends is read any more.
  stopReading() { this.ws._socket.pause(); }
  close() { this.ws.terminate(); }
}
