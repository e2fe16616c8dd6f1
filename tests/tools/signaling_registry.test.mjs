// Two server nodes on one redis-server of the test's own: one holder per id across them,
// status and relays that cross them, takeovers asked of the holder's node, bindings kept in
// Redis, a node that dies, what Redis holds or carries that is no such thing, and Redis
// going away. Raw clients on loopback. Skipped (77) without redis-server.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { makeScratch, startServer, RawClient, serverDir, sleep, until } from './signaling_client.mjs';
import { haveRedis, startRedis } from './redis_server.mjs';

if (!haveRedis()) {
  console.log('redis-server is missing: skipped');
  process.exit(77);
}
const { createClient } = createRequire(path.join(serverDir, 'server.js'))('redis');

const scratch = makeScratch('registry');
const redis = await startRedis(path.join(scratch.dir, 'redis'));
after(async () => { await redis.stop(); scratch.remove(); });

const PING_INTERVAL = 400;
const PING_TIMEOUT = 1000;
const LEASE = 2 * PING_INTERVAL + PING_TIMEOUT;
const HOLDER_PING_TIMEOUT = 1500;
const ARGS = ['--ping-interval', String(PING_INTERVAL), '--ping-timeout', String(PING_TIMEOUT),
              '--holder-ping-timeout', String(HOLDER_PING_TIMEOUT), '--max-bad-events', '50',
              '--verbose'];
const SECRET_1 = 'A'.repeat(43);
const SECRET_2 = 'B'.repeat(43);

let count = 0;
async function node(t, { url = redis.url, extra = [] } = {}) {
  const s = await startServer(scratch, ['--redis', url, '--state-dir',
                                        path.join(scratch.dir, `unused-${++count}`), ...ARGS, ...extra]);
  t.after(() => s.stop());
  s.node = /node (\S+) joined its peers/.exec(s.output())[1];
  return s;
}
async function redisClient(t, url = redis.url) {
  const c = createClient({ url });
  c.on('error', () => {});
  await c.connect();
  t.after(() => c.disconnect().catch(() => {}));
  return c;
}
const client = (s, secret) =>
  new RawClient(s.port, scratch.ca, { headers: secret ? { device_secret: secret } : {} });

test('one holder per id over two nodes; status and relays cross them', async (t) => {
  const a = await node(t);
  const b = await node(t);
  const x = client(a);
  assert.equal(await x.login('one-x'), 0);
  const rival = client(b);
  assert.equal(await rival.login('one-x'), -1, 'held on the other node, and its holder answers');
  const y = client(b);
  assert.equal(await y.login('one-y'), 0);
  for (const [asker, id, online] of [[y, 'one-x', true], [x, 'one-y', true], [x, 'one-x', true],
                                     [y, 'nobody', false]]) {
    const r = await asker.status(id);
    assert.deepEqual([r.room, r.online, r.ret], [id, online, 0], id);
  }
  // Each way across, the sender's own id stamped as its source.
  y.relay('one-x', 'to x');
  x.relay('one-y', 'to y');
  await x.until(() => x.messages.length === 1);
  await y.until(() => y.messages.length === 1);
  assert.deepEqual(x.messages[0], { master: true, room: 'one-x', src: 'one-y', data: 'to x' });
  assert.deepEqual(y.messages[0], { master: true, room: 'one-y', src: 'one-x', data: 'to y' });
  // The holder leaves: the id is free on both nodes at once.
  x.close();
  await until(() => /disconnect .* id=one-x/.test(a.output()), 10000, 'x to leave');
  let r;
  for (let i = 0; i < 50 && (r = await y.status('one-x')).online; i++) await sleep(20);
  assert.equal(r.online, false);
  assert.equal(await rival.login('one-x'), 0, 'free again');
  for (const c of [rival, y]) c.close();
});

test('a holder on the other node is asked: it keeps its id while it answers, else loses it', async (t) => {
  // The heartbeat's own timeout far off: the question finds the silent holder still there.
  const extra = ['--ping-timeout', '20000'];
  const a = await node(t, { extra });
  const b = await node(t, { extra });
  const cases = [
    ['quick', (c) => c, -1],
    ['slow link', (c) => { c.pongDelay = 1200; }, -1],
    ['stops answering pings', (c) => { c.answering = false; }, 0],
    ['stops reading', (c) => c.stopReading(), 0],
  ];
  for (const [name, how, expected] of cases) {
    const id = `ask-${name.replace(/ /g, '-')}`;
    const holder = client(a);
    assert.equal(await holder.login(id), 0, name);
    how(holder);
    const rival = client(b);
    assert.equal(await rival.login(id, HOLDER_PING_TIMEOUT + 5000), expected, name);
    if (expected === 0) {
      const line = new RegExp(`dropped 127\\.0\\.0\\.1 sid=\\S+ id=${id}: no answer to a ping ` +
                              `within ${HOLDER_PING_TIMEOUT} ms, its id goes to a login on node ${b.node}`);
      await until(() => line.test(a.output()), 5000, `${name}: the holder's node drops it`);
      // The new holder is the one online now, on both nodes.
      const third = client(a);
      assert.equal(await third.login(id), -1, name);
      third.close();
    } else {
      assert.equal(holder.closed, false, name);
    }
    for (const c of [holder, rival]) c.close();
  }
});

test('ids bound on one node are bound on all, kept while held, lapsed when unused', async (t) => {
  // 2.6 s: a holder online for longer keeps its binding through its renewals.
  const extra = ['--binding-days', '0.00003'];
  const a = await node(t, { extra });
  const b = await node(t, { extra });
  const first = client(a, SECRET_1);
  assert.equal(await first.login('bound-id'), 0);
  await sleep(4000);
  first.close();
  await until(() => /disconnect .* id=bound-id/.test(a.output()), 10000, 'the holder to leave');
  await sleep(300);
  for (const [name, secret] of [['another secret', SECRET_2], ['no secret', null]]) {
    const other = client(b, secret);
    const reply = await other.loginReply('bound-id');
    assert.deepEqual([reply.ret, reply.error], [-4, 'id bound to another installation'], name);
    other.close();
  }
  assert.match(b.output(), /refused 127\.0\.0\.1 sid=\S+ id=bound-id: bound to another installation/);
  const again = client(b, SECRET_1);
  assert.equal(await again.login('bound-id'), 0, 'its own secret, on the other node');
  again.close();
  // Unused past the lapse: the next installation binds it anew.
  await until(() => /disconnect .* id=bound-id/.test(b.output()), 10000, 'the holder to leave');
  await sleep(3500);
  const newcomer = client(a, SECRET_2);
  assert.equal(await newcomer.login('bound-id'), 0, 'lapsed');
  newcomer.close();
  await until(() => (a.output().match(/disconnect .* id=bound-id/g) || []).length === 2, 10000, 'leave');
  const old = client(b, SECRET_1);
  assert.equal(await old.login('bound-id'), -4, 'bound to the newcomer now');
  old.close();
});

test('a node that dies frees its ids within the lease; the other node loses nothing', async (t) => {
  const a = await node(t);
  const b = await node(t);
  const ids = ['dead-1', 'dead-2'];
  const held = [];
  for (const id of ids) {
    const c = client(a);
    assert.equal(await c.login(id), 0);
    held.push(c);
  }
  const y = client(b);
  assert.equal(await y.login('alive'), 0);
  a.child.kill('SIGKILL');
  // A login right away finds a holder whose node no longer answers, and takes the id.
  const early = client(b);
  assert.equal(await early.login('dead-1', HOLDER_PING_TIMEOUT + 5000), 0, 'taken over');
  // The other one is offline once its claim has run out.
  const since = Date.now();
  let r;
  while ((r = await y.status('dead-2')).online && Date.now() - since < LEASE + 3000) await sleep(50);
  assert.equal(r.online, false, 'offline within the lease');
  // The node comes back; its installations log in again and reach the other node.
  const a2 = await node(t);
  const back = client(a2);
  assert.equal(await back.login('dead-2'), 0);
  back.relay('alive', 'after');
  await y.until(() => y.messages.length === 1);
  assert.equal(y.messages[0].src, 'dead-2');
  assert.equal(y.closed, false);
  assert.doesNotMatch(b.output(), /dropped .* id=alive/);
  assert.equal((await back.status('alive')).online, true);
  for (const c of [...held, y, early, back]) c.close();
});

test('what Redis holds or carries that is no such thing is dropped with a line', async (t) => {
  const a = await node(t);
  const b = await node(t);
  const r = await redisClient(t);
  // A holder that names no node and socket: taken over like one that does not answer.
  await r.set('quorvale:holder:junk-holder', 'no such holder !');
  assert.equal(await client(a).login('junk-holder', HOLDER_PING_TIMEOUT + 5000), 0);
  assert.match(a.output(), /the holder of junk-holder is "no such holder !", no node and socket/);
  // A binding that is no hash counts as none.
  await r.hSet('quorvale:binding:junk-binding', 'hash', 'zz');
  assert.equal(await client(a, SECRET_1).login('junk-binding'), 0);
  assert.match(a.output(), /the binding of junk-binding is no hash, taken as none/);
  // Relays for a room held here, that the adapter did not make, and requests to act on the
  // node's sockets: dropped, the holder keeps being served.
  const x = client(b);
  assert.equal(await x.login('junk-room'), 0);
  const channel = 'quorvale-sio#/#id:junk-room#';
  const bad = [
    Buffer.from([0xc1, 0x01]),
    Buffer.from([0x93, 0xa1, 0x75, 0xc0, 0xc0]),  // ["u", nil, nil]
  ];
  for (const m of bad) await r.publish(channel, m);
  // The adapter's "disconnect every socket" request.
  await r.publish('quorvale-sio-request#/#', JSON.stringify(
    { uid: 'x', type: 4, opts: { rooms: [], except: [] }, close: true }));
  await r.publish(`quorvale:node:${b.node}`, 'no question');
  await until(() => /redis: a relay for "id:junk-room" dropped/.test(b.output()), 5000, 'the relay line');
  await until(() => /redis: a message on quorvale:node:\S+ dropped: "no question"/.test(b.output()),
              5000, 'the node line');
  const y = client(a);
  assert.equal(await y.login('junk-sender'), 0);
  y.relay('junk-room', 'still served');
  await x.until(() => x.messages.length === 1);
  assert.equal(x.messages[0].data, 'still served');
  assert.equal(x.closed, false);
  for (const c of [x, y]) c.close();
});

test('while Redis is away logins and status are refused; when it is back they work again', async (t) => {
  const own = await startRedis(path.join(scratch.dir, 'redis-away'));
  t.after(() => own.stop());
  const a = await node(t, { url: own.url });
  const x = client(a);
  assert.equal(await x.login('away-x'), 0);
  await own.stop();
  const y = client(a);
  const reply = await y.loginReply('away-y');
  assert.deepEqual([reply.ret, reply.error], [-1, 'registry unavailable']);
  const s = await y.status('away-x');
  assert.deepEqual([s.online, s.ret], [false, -5]);
  assert.match(a.output(), /signaling: redis: /);
  // An empty Redis again on the same port: the holder claims its id again at its next
  // renewal, and logins go through.
  const again = await startRedis(path.join(scratch.dir, 'redis-away'), { port: own.port });
  t.after(() => again.stop());
  let online = false;
  for (let i = 0; i < 100 && !online; i++) {
    await sleep(100);
    online = (await y.status('away-x')).online;
  }
  assert.equal(online, true, 'claimed again');
  assert.equal(await y.login('away-y'), 0);
  assert.equal(x.closed, false);
  for (const c of [x, y]) c.close();
});
