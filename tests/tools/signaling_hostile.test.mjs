// The real server against a hostile client: events of every wrong shape are dropped with
// their line and the server stays up; a stranger who floods an online installation is
// limited and dropped while the installation stays logged in and callable; one address that
// binds ids in bulk is stopped while another binds; with Redis, a binding that Redis lost is
// bound again by its holder's renewal. Raw clients on loopback.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import path from 'node:path';
import { ServerProcess, RawClient, makeCerts, sleep } from './raw_signaling.mjs';
import { MALFORMED, sendAll } from './signaling_malformed.mjs';
import { haveRedis, startRedis } from './redis_server.mjs';

const serverDir = process.env.SIGNALING_DIR;
const require = createRequire(path.join(serverDir, 'server.js'));
const { NewBindings } = require('./binding_limits.js');
const { RelayLimits } = require('./relay_limits.js');
const certs = makeCerts(serverDir);
after(() => certs.remove());

const newSecret = () => randomBytes(32).toString('base64url');

let servers = 0;
async function serve(t, args) {
  const stateDir = path.join(certs.dir, `state-${++servers}`);
  const server = await ServerProcess.start(serverDir, certs.dir, ['--state-dir', stateDir, ...args]);
  t.after(() => server.stop());
  const url = `wss://127.0.0.1:${server.port}`;
  const clients = [];
  t.after(() => clients.forEach((c) => c.close()));
  const client = (localAddress, headers) => {
    const c = new RawClient(serverDir, url, certs.ca, localAddress, headers);
    clients.push(c);
    return c;
  };
  return { server, client };
}
const badLines = (server) => server.lines.filter((l) => l.startsWith('signaling: bad event '));

test('every malformed event is dropped with its line; the server stays and serves', async (t) => {
  const { server, client } = await serve(t, ['--max-bad-events', '100']);
  const holder = client();
  assert.equal(await holder.login('hostile-events'), 0);
  const [hostile] = await sendAll(() => client(), MALFORMED.length);
  await server.until(() => badLines(server).length >= MALFORMED.length, 10000, 'the lines');
  const lines = badLines(server);
  assert.equal(lines.length, MALFORMED.length, lines.join('\n'));
  MALFORMED.forEach(([what, , reason], i) => {
    assert.match(lines[i], /^signaling: bad event from 127\.0\.0\.1 sid=\S+ id=-: /, what);
    assert.ok(lines[i].includes(reason), `${what}: ${lines[i]}`);
  });
  assert.equal(server.exited, false);
  assert.equal(hostile.closed, false);
  assert.equal(holder.got('message').length, 0, 'nothing of it relayed');
  assert.ok(!server.lines.some((l) => l.includes('error in')), server.lines.join('\n'));

  // The program's own message passes unchanged.
  const caller = client();
  assert.equal(await caller.login('caller'), 0);
  const offer = JSON.stringify({ type: 'offer', sdp: 'v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n' });
  caller.emit('message', { room: 'hostile-events', src: 'caller', master: true, data: offer });
  await holder.until(() => holder.got('message').length === 1, 5000, 'the offer');
  assert.deepEqual(holder.got('message')[0],
                   { master: true, room: 'hostile-events', src: 'caller', data: offer });
});

test('past the bad-event bound a malformed client goes; the others stay', async (t) => {
  const { server, client } = await serve(t, []);
  const holder = client();
  assert.equal(await holder.login('holder'), 0);
  const hostile = client();
  await hostile.until(() => hostile.connected, 5000, 'the connection');
  for (const [, frame] of MALFORMED) hostile.ws.send(frame);
  await hostile.until(() => hostile.closed, 5000, 'the drop');
  await server.until(() => server.dropped().length === 1, 5000, 'its line');
  assert.match(server.dropped()[0], /^signaling: dropped 127\.0\.0\.1 sid=\S+ id=-: 9 malformed events, the last /);
  assert.equal(badLines(server).length, 9);
  assert.equal(await holder.online('holder'), true);
});

test('a stranger floods an online installation: limited and dropped; it stays callable', async (t) => {
  const { server, client } = await serve(t, []);
  const victim = client('127.0.0.1');
  assert.equal(await victim.login('victim'), 0);
  const flooder = client('127.0.0.2');
  assert.equal(await flooder.login('flooder'), 0);
  // The attack that once cut its receiver off: large relays in a burst, within the event rate.
  const data = 'x'.repeat(16000);
  for (let i = 0; i < 60 && !flooder.closed; i++) {
    flooder.emit('message', { room: 'victim', master: true, data });
  }
  await flooder.until(() => flooder.closed, 10000, 'the flooder dropped');
  const lines = server.dropped();
  assert.equal(lines.length, 1, lines.join('\n'));
  assert.match(lines[0], /^signaling: dropped 127\.0\.0\.2 sid=\S+ id=flooder: 9 malformed events, the last a relay past its bound: more than 131072 bytes to victim in 10000 ms$/);
  // What passed the bound reached it; the victim read it all and is still there.
  await victim.until(() => victim.got('message').length === 8, 10000, 'the relays within the bound');
  await sleep(200);
  assert.equal(victim.got('message').length, 8);
  assert.equal(victim.closed, false);

  // Logged in and callable: a caller's offer and candidates reach it, its answer comes back.
  const caller = client('127.0.0.3');
  assert.equal(await caller.login('caller'), 0);
  assert.equal(await caller.online('victim'), true);
  for (let i = 0; i < 20; i++) {
    caller.emit('message', { room: 'victim', src: 'caller', master: true, data: JSON.stringify({ type: 'candidate', i }) });
  }
  await victim.until(() => victim.got('message').length === 28, 5000, 'the call');
  victim.emit('message', { room: 'caller', src: 'victim', master: false, data: '{"type":"answer"}' });
  await caller.until(() => caller.got('message').length === 1, 5000, 'the answer');
  assert.equal(server.dropped().length, 1);
});

test('relays: per sender and target, and per target from all, messages and bytes', () => {
  let now = 0;
  const limits = new RelayLimits({ relayWindow: 1000, pairMessages: 3, pairBytes: 300, targetMessages: 5,
                                   targetBytes: 1000 }, () => now);
  // [time, sender, target, bytes, refusal or null]
  const steps = [
    [0, 'a', 'v', 100, null], [0, 'a', 'v', 100, null], [0, 'a', 'v', 100, null],
    [0, 'a', 'v', 1, 'more than 3 messages to v in 1000 ms'],
    [0, 'b', 'v', 250, null],
    [0, 'b', 'v', 100, 'more than 300 bytes to v in 1000 ms'],
    [0, 'c', 'v', 10, null],
    [0, 'd', 'v', 10, 'v got more than 5 messages in 1000 ms'],
    [0, 'c', 'w', 10, null],
    [0, 'f', 'z', 300, null], [0, 'g', 'z', 300, null], [0, 'h', 'z', 300, null],
    [0, 'i', 'z', 200, 'z got more than 1000 bytes in 1000 ms'],
    [500, 'a', 'v', 10, null],  // half a window: a message and a half refilled
    [500, 'a', 'v', 10, 'more than 3 messages to v in 1000 ms'],
    [1000, 'd', 'v', 10, null],
  ];
  for (const [i, [at, sender, target, bytes, refusal]] of steps.entries()) {
    now = at;
    assert.equal(limits.admit(sender, target, bytes), refusal, `step ${i}`);
  }
  now = 10000;
  limits.admit('e', 'x', 1);
  assert.equal(limits.size, 2, 'refilled flows are forgotten');
});

test('new bindings per address, per /64 and per /56, refilled over the hour', () => {
  let now = 0;
  const hour = 3600 * 1000;
  const b = new NewBindings({ bindsPerHour: 2 }, () => now);
  assert.equal(b.take('1.2.3.4', null), null);
  assert.equal(b.take('1.2.3.4', null), null);
  assert.equal(b.take('1.2.3.4', null), 'more than 2 new bindings an hour from 1.2.3.4');
  assert.equal(b.take('1.2.3.5', null), null, 'another address');
  // Four /64s of one /56: eight in all, then the /56 is spent, whatever the /64.
  const site = '2001:db8:1:200::/56';
  for (let k = 0; k < 4; k++) {
    for (let i = 0; i < 2; i++) assert.equal(b.take(`2001:db8:1:20${k}::/64`, site), null, `${k} ${i}`);
  }
  assert.equal(b.take('2001:db8:1:204::/64', site), `more than 8 new bindings an hour from ${site}`);
  now = hour / 2;
  assert.equal(b.take('1.2.3.4', null), null, 'one refilled in half an hour');
  assert.ok(b.take('1.2.3.4', null));
  assert.equal(new NewBindings({ bindsPerHour: 0 }).take('1.2.3.4', null), null, '0: no bound');
});

test('one address binds ids in bulk: stopped at the bound; another address binds', async (t) => {
  const { server, client } = await serve(t, ['--binds-per-hour', '3', '--id-pattern',
                                             '^(0|[1-9][0-9]{0,8})$']);
  const mine = newSecret();
  const bulk = (id) => client('127.0.0.1', { device_secret: newSecret() }).login(id);
  for (const id of ['1001', '1002', '1003']) assert.equal(await bulk(id), 0, id);
  const refused = client('127.0.0.1', { device_secret: newSecret() });
  await refused.until(() => refused.connected, 5000, 'the connection');
  assert.deepEqual(await refused.ask('login', '1004', 'logined'),
                   { room: '1004', id: '', ret: -1, error: 'too many new bindings from this address' });
  assert.ok(server.lines.some((l) => /^signaling: refused 127\.0\.0\.1 sid=\S+ id=1004: more than 3 new bindings an hour from 127\.0\.0\.1$/.test(l)),
            server.lines.join('\n'));
  // A new installation from another address binds and logs in; ids of another form never.
  const other = client('127.0.0.2', { device_secret: mine });
  assert.equal(await other.login('1004'), 0);
  assert.equal(await client('127.0.0.2', { device_secret: mine }).login('one-x'), -2);
  // An id already bound to it logs in again without a new binding.
  other.close();
  await other.until(() => other.closed);
  await sleep(100);
  assert.equal(await client('127.0.0.2', { device_secret: mine }).login('1004'), 0);
});

test('redis: a binding that redis lost is bound again by its holder\'s renewal', async (t) => {
  if (!haveRedis()) {
    t.skip('redis-server is missing');
    return;
  }
  const redis = await startRedis(path.join(certs.dir, 'redis'));
  t.after(() => redis.stop());
  const { server, client } = await serve(t, ['--redis', redis.url, '--ping-interval', '300',
                                             '--ping-timeout', '1000']);
  const { createClient } = require('redis');
  const r = createClient({ url: redis.url });
  r.on('error', () => {});
  await r.connect();
  t.after(() => r.disconnect().catch(() => {}));

  const mine = newSecret();
  const hash = createHash('sha256').update(Buffer.from(mine, 'base64url')).digest('hex');
  const holder = client('127.0.0.1', { device_secret: mine });
  assert.equal(await holder.login('restored'), 0);
  assert.equal(await r.hGet('quorvale:binding:restored', 'hash'), hash);
  await r.flushAll();
  await server.until(() => server.lines.some((l) => l.includes('redis had lost the binding of restored')),
                     10000, 'the renewal');
  assert.equal(await r.hGet('quorvale:binding:restored', 'hash'), hash);
  // Bound to its holder again: another installation is refused, the holder logs in again.
  holder.close();
  await holder.until(() => holder.closed);
  const start = Date.now();
  let reply;
  do {
    await sleep(100);
    reply = await client('127.0.0.2', { device_secret: newSecret() }).login('restored');
  } while (reply === -1 && Date.now() - start < 10000);
  assert.equal(reply, -4);
  assert.equal(await client('127.0.0.1', { device_secret: mine }).login('restored'), 0);
});

test('a handler that throws or rejects is one line, never the end of the process', async () => {
  const { guarded } = require('./handlers.js');
  const faults = [];
  const onFault = (event, e) => faults.push(`${event}: ${e.message}`);
  guarded('login', () => { throw new RangeError('Maximum call stack size exceeded'); }, onFault)('1');
  guarded('status', async () => { throw new Error('later'); }, onFault)('1');
  guarded('message', (m) => faults.push(`fine ${m}`), onFault)('m');
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(faults, ['login: Maximum call stack size exceeded', 'fine m', 'status: later']);
});
