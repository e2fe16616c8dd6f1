// A login for an id whose socket has stopped answering takes the id over; a live holder
// keeps it. The clients speak raw Engine.IO over the server's own `ws` package so that one
// can stop answering pings, as a client behind a dropped network does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

const serverDir = process.env.SIGNALING_DIR;
const require = createRequire(path.join(serverDir, 'server.js'));
const WebSocket = require('ws');

const root = mkdtempSync(path.join(tmpdir(), 'takeover-'));
const certs = path.join(root, 'certs');  // its CA's key goes beside it, into root
execFileSync('sh', [path.join(serverDir, 'make-certs.sh'), certs], { stdio: 'ignore' });
const ca = readFileSync(path.join(certs, 'ca.crt'));
const PING_INTERVAL = 400;

function startServer() {
  const child = spawn(process.execPath,
      [path.join(serverDir, 'server.js'), '--port', '0', '--cert-dir', certs,
       '--ping-interval', String(PING_INTERVAL), '--ping-timeout', '20000'],
      { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('server did not start')), 10000);
    child.stdout.on('data', (d) => {
      const m = /listening on https:\/\/[^:]+:(\d+)/.exec(String(d));
      if (m) {
        clearTimeout(timer);
        resolve({ child, port: Number(m[1]) });
      }
    });
    child.on('exit', () => reject(new Error('server exited')));
  });
}

// One raw client: answers pings while `answering`, records the "logined" replies.
class RawClient {
  constructor(port) {
    this.answering = true;
    this.logined = [];
    this.closed = false;
    this.waiters = [];
    this.ws = new WebSocket(`wss://127.0.0.1:${port}/socket.io/?EIO=4&transport=websocket`, { ca });
    this.ws.on('message', (raw) => this.onFrame(String(raw)));
    this.ws.on('close', () => { this.closed = true; this.wake(); });
    this.ws.on('error', () => {});
  }
  onFrame(frame) {
    if (frame[0] === '0') this.ws.send('40');
    else if (frame === '2') { if (this.answering) this.ws.send('3'); }
    else if (frame.startsWith('40')) this.connected = true;
    else if (frame.startsWith('42')) {
      const [name, arg] = JSON.parse(frame.slice(2));
      if (name === 'logined') this.logined.push(arg);
    }
    this.wake();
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
  async login(id) {
    await this.until(() => this.connected);
    const before = this.logined.length;
    this.ws.send(`42${JSON.stringify(['login', id])}`);
    await this.until(() => this.logined.length > before);
    return this.logined[this.logined.length - 1].ret;
  }
  close() { this.ws.terminate(); }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('an id held by a silent socket is taken over; a live holder keeps it', async (t) => {
  const { child, port } = await startServer();
  t.after(() => { child.kill('SIGKILL'); rmSync(root, { recursive: true, force: true }); });

  const live = new RawClient(port);
  assert.equal(await live.login('111'), 0);
  const rival = new RawClient(port);
  await sleep(PING_INTERVAL * 3 + 1500);
  assert.equal(await rival.login('111'), -1, 'a holder that answers pings keeps its id');
  assert.equal(live.closed, false);

  const stale = new RawClient(port);
  assert.equal(await stale.login('222'), 0);
  stale.answering = false;
  const newcomer = new RawClient(port);
  assert.equal(await newcomer.login('222'), -1, 'refused while the holder was heard just now');
  await sleep(PING_INTERVAL * 2 + 1500);
  assert.equal(await newcomer.login('222'), 0, 'the silent holder lost the id');
  await stale.until(() => stale.closed);

  for (const c of [live, rival, stale, newcomer]) c.close();
});
