// What the server holds for its clients: relays to a client that stops reading stop at its
// bound, and it is dropped once it takes nothing for a while (not whoever sent to it); one
// that asks and does not read its answers is dropped at its bound; the connections in all are
// bounded.
import { test, after } from 'node:test';
import { EventEmitter } from 'node:events';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { ServerProcess, RawClient, makeCerts, sleep } from './raw_signaling.mjs';

const serverDir = process.env.SIGNALING_DIR;
const serverRequire = createRequire(path.join(serverDir, 'server.js'));
const { TokenBucket } = serverRequire('./limits.js');
const { Unsent, UnsentTotal, REPLY_ROOM_BYTES } = serverRequire('./unsent.js');
const certs = makeCerts(serverDir);
after(() => certs.remove());

const MESSAGE = 'x'.repeat(60000);
// The kernel takes a few MB before the server holds anything: far fewer than this.
const MAX_EVENTS = 200000;

async function serve(t, args) {
  const server = await ServerProcess.start(serverDir, certs.dir, args);
  t.after(() => server.stop());
  const url = `wss://127.0.0.1:${server.port}`;
  return { server, client: (localAddress) => new RawClient(serverDir, url, certs.ca, localAddress) };
}

// A logged-in client, or a failed assertion.
async function loggedIn(client, id) {
  assert.equal(await client.login(id), 0, `login ${id}`);
  return client;
}

// Relayed 60 kB messages to the stalled client, and each one as well to the reader, which
// takes it before the next; paced under the server's event rate, so that the sender breaks
// no bound of its own.
async function relayToBoth(server, { sender, reader }) {
  const pace = new TokenBucket(15, 100, Date.now());
  let rounds = 0;
  while (server.dropped().length === 0 && rounds < 400) {
    while (!pace.take(Date.now())) await sleep(10);
    sender.emit('message', { room: 'stalled', master: true, data: MESSAGE });
    sender.emit('message', { room: 'reader', master: true, data: MESSAGE });
    rounds += 1;
    await reader.until(() => reader.got('message').length === rounds, 10000, `message ${rounds}`);
  }
  return { unsentAtLeast: rounds * MESSAGE.length, toReader: rounds };
}

// The stalled client's own questions, as fast as the server takes them (no event rate).
async function askMany(server, { stalled }) {
  let asked = 0;
  while (server.dropped().length === 0 && asked < MAX_EVENTS) {
    for (let k = 0; k < 500; k++) stalled.emit('status', 'reader');
    asked += 500;
    await new Promise((r) => setImmediate(r));
  }
  return { unsentAtLeast: null, toReader: 0 };
}

const STALL_MS = 1500;
const STALLED_CASES = [
  { what: 'messages relayed to it', bound: 262144, flood: relayToBoth,
    args: ['--max-data-bytes', '60000', '--pair-bytes', '0', '--target-bytes', '0',
           '--pair-messages', '0', '--target-messages', '0',
           '--stall-ms', String(STALL_MS)],
    line: `more than 262144 bytes unsent to it, none taken for ${STALL_MS} ms` },
  { what: 'the replies to its own questions', bound: 8192,
    args: ['--max-message-bytes', '4096', '--event-rate', '0'], flood: askMany,
    line: 'more than 8192 bytes unsent to it' },
];

for (const c of STALLED_CASES) {
  test(`a client that stops reading is dropped: ${c.what}`, async (t) => {
    // Three connections in all: a fourth gets in only once the stalled one is gone.
    const { server, client } = await serve(t, ['--max-unsent-bytes', String(c.bound),
                                               '--max-connections', '3', ...c.args]);
    const clients = {
      stalled: await loggedIn(client(), 'stalled'),
      sender: await loggedIn(client(), 'sender'),
      reader: await loggedIn(client(), 'reader'),
    };
    t.after(() => Object.values(clients).forEach((x) => x.close()));
    clients.stalled.stopReading();

    const { unsentAtLeast, toReader } = await c.flood(server, clients);
    await server.until(() => server.dropped().length > 0, 10000, 'the drop');
    await sleep(200);  // a second line would come with the first
    const lines = server.dropped();
    assert.equal(lines.length, 1, lines.join('\n'));
    assert.match(lines[0], new RegExp(
        `^signaling: dropped 127\\.0\\.0\\.1 sid=\\S+ id=stalled: ${c.line}$`));
    // Not before the bound: the server wrote at least that much to it.
    if (unsentAtLeast !== null) {
      assert.ok(unsentAtLeast > c.bound, `dropped after ${unsentAtLeast} bytes`);
    }

    // The others go on: the reader got every message, the sender is served.
    const { reader, sender } = clients;
    await reader.until(() => reader.got('message').length === toReader, 20000, 'the messages');
    assert.ok(reader.got('message').every((m) => m.src === 'sender' && m.data === MESSAGE));
    assert.equal(await sender.online('stalled'), false);
    assert.equal(await sender.online('reader'), true);
    assert.equal(sender.closed || reader.closed, false);

    // Its connection is gone while it still reads nothing: a fourth client gets its place.
    let fourth = null;
    for (let i = 0; i < 50 && fourth === null; i++) {
      const x = client();
      await x.until(() => x.connected || x.closed, 10000, 'the fourth client');
      if (x.connected) fourth = x;
      else await sleep(100);
    }
    assert.ok(fourth, 'the stalled client still holds its connection');
    t.after(() => fourth.close());
    await loggedIn(fourth, 'stalled');  // and its id is free again
  });
}

test('the connections in all are bounded before TLS, from any address', async (t) => {
  const { server, client } = await serve(t, ['--max-connections', '3']);
  const held = [];
  t.after(() => held.forEach((x) => x.close()));
  for (const n of [2, 3, 4]) held.push(await loggedIn(client(`127.0.0.${n}`), `held-${n}`));
  const extra = client('127.0.0.5');
  held.push(extra);
  await extra.until(() => extra.connected || extra.closed, 10000, 'the extra client');
  assert.equal(extra.connected, false);
  await server.until(() => server.dropped().length > 0, 5000, 'the line');
  assert.deepEqual(server.dropped(),
                   ['signaling: dropped 127.0.0.5: more than 3 connections in all']);
  for (const x of held.slice(0, 3)) assert.equal(await x.online('held-2'), true);

  // A place that frees is taken again.
  held[0].close();
  let next = null;
  for (let i = 0; i < 50 && next === null; i++) {
    const x = client('127.0.0.5');
    held.push(x);
    await x.until(() => x.connected || x.closed, 10000, 'the next client');
    if (x.connected) next = x;
    else await sleep(100);
  }
  assert.ok(next, 'the freed place was not given again');
  assert.equal(await next.login('next'), 0);
});

test('relays stop at a connection\'s bound and at the total; a receiver goes when it takes nothing', () => {
  let now = 0;
  const events = [];
  // A connection whose WebSocket holds `bufferedAmount` bytes after a flush.
  const conn = () => Object.assign(new EventEmitter(), { transport: { socket: { bufferedAmount: 0 } } });
  const write = (c, n) => c.emit('packetCreate', { data: 'x'.repeat(n) });
  const flushed = (c, held) => { c.emit('flush'); c.transport.socket.bufferedAmount = held; };
  const total = new UnsentTotal(1000);
  const watch = (c, name, maxBytes) => new Unsent(c, {
    maxBytes, stallMs: 100, total, now: () => now,
    onOver: (r) => events.push(`${name} over: ${r}`), onStalled: (r) => events.push(`${name} stalled: ${r}`),
  });
  const a = conn();
  const b = conn();
  const ua = watch(a, 'a', 600);
  const ub = watch(b, 'b', 600);
  write(a, 500);
  assert.equal(ua.refuses(200), 'more than 600 bytes unsent to it');
  assert.equal(ua.refuses(100), null);
  write(b, 450);
  assert.equal(total.bytes, 950);
  assert.equal(ub.refuses(100), 'more than 1000 bytes unsent in all');
  // a takes 100 bytes at 50 ms, then nothing: it goes 100 ms later, not before.
  now = 50;
  flushed(a, 400);
  ua.sample();
  now = 140;
  ua.sample();
  assert.deepEqual(events, []);
  now = 150;
  ua.sample();
  assert.deepEqual(events, ['a stalled: 400 bytes unsent to it, none taken for 100 ms']);
  assert.equal(total.bytes, 450, 'what a held leaves the total');
  // b read all: nothing waits, nothing goes.
  flushed(b, 0);
  now = 1000;
  ub.sample();
  assert.equal(events.length, 1);
  assert.equal(total.bytes, 0);
  // Its own answers past its bound and a room: at once.
  const c = conn();
  watch(c, 'c', 600);
  write(c, 600 + REPLY_ROOM_BYTES + 1);
  assert.equal(events[1], 'c over: more than 600 bytes unsent to it');
});
