// Ids bound to installation secrets: the first login with a secret binds its id, a login
// without it is refused; the bindings survive a restart in a file of their own and lapse
// when unused. The file's parser takes whatever an operator or a broken disk left there.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { serverDir, makeScratch, startServer, RawClient, sleep, until } from './signaling_client.mjs';

const require = createRequire(path.join(serverDir, 'server.js'));
const { readSecretHeader, parseBindings, formatBindings } = require('./bindings.js');

const scratch = makeScratch('bindings');
after(() => scratch.remove());
const newSecret = () => randomBytes(32).toString('base64url');
const hashHex = (secret) => createHash('sha256').update(Buffer.from(secret, 'base64url')).digest('hex');

let stateCount = 0;
const newStateDir = () => path.join(scratch.dir, `state-${++stateCount}`);

async function server(t, stateDir, extra = []) {
  const s = await startServer(scratch, ['--state-dir', stateDir, '--verbose', ...extra]);
  t.after(() => s.stop());
  return s;
}

// One login of a fresh connection with this "device_secret" (none when undefined).
async function loginWith(port, id, secret) {
  const headers = { device_id: id };
  if (secret !== undefined) headers.device_secret = secret;
  const c = new RawClient(port, scratch.ca, { headers });
  const reply = await c.loginReply(id);
  return { c, reply };
}

const REFUSED = (id) => ({ room: id, id: '', ret: -4, error: 'id bound to another installation' });

test('the "device_secret" header: 43 base64url characters or nothing', () => {
  const good = newSecret();
  assert.equal(good.length, 43);
  assert.equal(readSecretHeader(undefined).kind, 'none');
  const ok = readSecretHeader(good);
  assert.equal(ok.kind, 'ok');
  assert.equal(ok.hash.toString('hex'), hashHex(good));
  for (const bad of ['', good.slice(1), `${good}A`, `${good.slice(1)}=`, `${good.slice(1)}+`,
                     `${good.slice(1)}/`, ` ${good.slice(1)}`, `${good}, ${good}`, ['x'], 7]) {
    assert.equal(readSecretHeader(bad).kind, 'bad', JSON.stringify(bad));
  }
});

test('the bindings file: good lines kept, every bad one skipped with its reason', () => {
  const now = Date.parse('2026-12-17T10:00:00.000Z');
  const day = 24 * 3600 * 1000;
  const h = 'a'.repeat(64);
  const lines = [
    ['# a comment', null],
    ['', null],
    [`111 ${h} 2026-12-16T10:00:00.000Z`, 'kept'],
    [`222 ${h} 2026-12-16T10:00:00Z\r`, 'kept'],
    [`  333\t${h}   2026-12-17T09:00:00.000Z  `, 'kept'],
    [`444 ${h} 2027-06-01T00:00:00.000Z`, 'kept'],  // ahead of the clock: counts from now
    [`555 ${h} 2026-11-01T00:00:00.000Z`, 'lapsed'],
    [`111 ${'b'.repeat(64)} 2026-12-16T10:00:00.000Z`, 'the id once more'],
    [`666 ${h}`, 'not three fields'],
    [`666 ${h} 2026-12-16T10:00:00.000Z extra`, 'not three fields'],
    [`6 6 ${h} 2026-12-16T10:00:00.000Z`, 'not three fields'],
    [`${'7'.repeat(65)} ${h} 2026-12-16T10:00:00.000Z`, 'a bad id'],
    [`77/7 ${h} 2026-12-16T10:00:00.000Z`, 'a bad id'],
    [`777 ${'a'.repeat(63)} 2026-12-16T10:00:00.000Z`, 'a bad hash'],
    [`777 ${'A'.repeat(64)} 2026-12-16T10:00:00.000Z`, 'a bad hash'],
    [`777 ${'g'.repeat(64)} 2026-12-16T10:00:00.000Z`, 'a bad hash'],
    [`777 ${h} yesterday`, 'a bad time'],
    [`777 ${h} 2026-13-45T99:00:00.000Z`, 'a bad time'],
    [`777 ${h} 1765965000000`, 'a bad time'],
    ['\u0000\u00ff\ufffd', 'not three fields'],
    [`888 ${h} 2026-12-16T10:00:00.000Z`, 'more than 4 bindings'],
  ];
  const text = lines.map(([l]) => l).join('\n');
  const { bindings, bad, lapsed } = parseBindings(text, { now, lapseMs: 30 * day, maxBindings: 4 });
  assert.deepEqual([...bindings.keys()], ['111', '222', '333', '444']);
  assert.equal(bindings.get('444').lastUsed, now);
  assert.equal(bindings.get('111').hash.toString('hex'), h);
  assert.equal(lapsed, 1);
  const expected = lines.map(([, what], i) => ({ line: i + 1, fault: what }))
    .filter((e) => e.fault && e.fault !== 'kept' && e.fault !== 'lapsed');
  assert.deepEqual(bad, expected);
  // What the server writes reads back the same.
  const again = parseBindings(formatBindings(bindings), { now, lapseMs: 30 * day, maxBindings: 4 });
  assert.deepEqual(again.bad, []);
  assert.deepEqual([...again.bindings.keys()], [...bindings.keys()]);
  // Random bytes never throw.
  for (let i = 0; i < 200; i++) {
    parseBindings(randomBytes(300).toString('latin1'), { now, lapseMs: day, maxBindings: 10 });
  }
});

test('the first login with a secret binds the id; without it a login is refused', async (t) => {
  const stateDir = newStateDir();
  const s = await server(t, stateDir);
  const mine = newSecret();
  const theirs = newSecret();
  let { c: first, reply } = await loginWith(s.port, '4242', mine);
  assert.equal(reply.ret, 0);
  first.close();
  await sleep(200);

  for (const [name, secret] of [['another secret', theirs], ['no secret', undefined]]) {
    const { c, reply: refused } = await loginWith(s.port, '4242', secret);
    assert.deepEqual(refused, REFUSED('4242'), name);
    c.close();
  }
  const { c: malformed, reply: bad } = await loginWith(s.port, '4242', 'x'.repeat(42));
  assert.deepEqual(bad, { room: '4242', id: '', ret: -4, error: 'malformed device_secret' });
  malformed.close();
  // One line each, naming the address, the connection and the id; never a secret.
  const refusedLines = s.output().split('\n').filter((l) => l.startsWith('signaling: refused'));
  assert.equal(refusedLines.length, 3, refusedLines.join('\n'));
  for (const l of refusedLines.slice(0, 2)) {
    assert.match(l, /^signaling: refused 127\.0\.0\.1 sid=\S+ id=4242: bound to another installation$/);
  }
  assert.match(refusedLines[2], /^signaling: refused 127\.0\.0\.1 sid=\S+ id=4242: a malformed device_secret$/);

  ({ c: first, reply } = await loginWith(s.port, '4242', mine));
  assert.equal(reply.ret, 0, 'the rightful installation again');
  // An id logged in without a secret stays free: a later login with one binds it.
  const { c: old, reply: oldReply } = await loginWith(s.port, '5151', undefined);
  assert.equal(oldReply.ret, 0);
  old.close();
  await sleep(200);
  const { c: binder, reply: binds } = await loginWith(s.port, '5151', theirs);
  assert.equal(binds.ret, 0);
  binder.close();
  await sleep(200);
  const { c: late, reply: lateReply } = await loginWith(s.port, '5151', undefined);
  assert.deepEqual(lateReply, REFUSED('5151'));
  late.close();

  for (const secret of [mine, theirs]) assert.ok(!s.output().includes(secret), 'a secret in the log');
  first.close();
});

test('bindings are kept in a file of mode 0600 and survive a restart', async (t) => {
  const stateDir = newStateDir();
  const mine = newSecret();
  let s = await server(t, stateDir);
  const { c, reply } = await loginWith(s.port, '777', mine);
  assert.equal(reply.ret, 0);
  const file = path.join(stateDir, 'bindings');
  await until(() => { try { return readFileSync(file, 'utf8').includes('777 '); } catch { return false; } },
              5000, 'the bindings file');
  c.close();
  await s.stop();

  assert.equal(statSync(stateDir).mode & 0o777, 0o700);
  assert.equal(statSync(file).mode & 0o777, 0o600);
  const text = readFileSync(file, 'utf8');
  assert.ok(!text.includes(mine), 'the secret itself in the file');
  const lines = text.split('\n').filter((l) => l && !l.startsWith('#'));
  assert.equal(lines.length, 1);
  assert.match(lines[0], new RegExp(`^777 ${hashHex(mine)} \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$`));

  s = await server(t, stateDir);
  assert.match(s.output(), /signaling: 1 bindings loaded from /);
  const { c: squatter, reply: refused } = await loginWith(s.port, '777', newSecret());
  assert.deepEqual(refused, REFUSED('777'));
  squatter.close();
  const { c: again, reply: back } = await loginWith(s.port, '777', mine);
  assert.equal(back.ret, 0);
  again.close();
});

test('a bad line in the file is logged and skipped; the good ones still bind', async (t) => {
  const stateDir = newStateDir();
  mkdirSync(stateDir, { mode: 0o700 });
  const mine = newSecret();
  writeFileSync(path.join(stateDir, 'bindings'),
                `junk\n888 ${hashHex(mine)} ${new Date().toISOString()}\n999 zz 2026\n`, { mode: 0o600 });
  const s = await server(t, stateDir);
  assert.match(s.output(), /bindings line 1 skipped: not three fields/);
  assert.match(s.output(), /bindings line 3 skipped: a bad hash/);
  const { c: squatter, reply: refused } = await loginWith(s.port, '888', newSecret());
  assert.deepEqual(refused, REFUSED('888'));
  squatter.close();
  const { c, reply } = await loginWith(s.port, '888', mine);
  assert.equal(reply.ret, 0);
  c.close();
});

test('an unused binding lapses, in memory and across a restart', async (t) => {
  // 0.00003 days: 2.6 s.
  const days = ['--binding-days', '0.00003'];
  const stateDir = newStateDir();
  let s = await server(t, stateDir, days);
  const mine = newSecret();
  const { c, reply } = await loginWith(s.port, '31', mine);
  assert.equal(reply.ret, 0);
  // Held all the while: never lapses, however long.
  await sleep(3500);
  const { c: early, reply: tooEarly } = await loginWith(s.port, '31', newSecret());
  assert.deepEqual(tooEarly, REFUSED('31'));
  early.close();
  c.close();
  await sleep(3500);
  const theirs = newSecret();
  const { c: next, reply: taken } = await loginWith(s.port, '31', theirs);
  assert.equal(taken.ret, 0, 'free after the lapse');
  assert.match(s.output(), /signaling: binding of 31 lapsed/);
  next.close();
  await s.stop();

  // Bound to the new secret in the file; lapsed after a restart once it went unused.
  await sleep(3500);
  s = await server(t, stateDir, days);
  assert.match(s.output(), /signaling: 0 bindings loaded from \S+, 1 lapsed/);
  const { c: back, reply: backReply } = await loginWith(s.port, '31', mine);
  assert.equal(backReply.ret, 0);
  back.close();
});

test('with --no-bindings ids are served unbound; a full table refuses new ids', async (t) => {
  const s = await server(t, newStateDir(), ['--no-bindings']);
  for (const secret of [newSecret(), newSecret(), 'not a secret', undefined]) {
    const { c, reply } = await loginWith(s.port, '1', secret);
    assert.equal(reply.ret, 0, String(secret));
    c.close();
    await sleep(100);
  }
  const full = await server(t, newStateDir(), ['--max-bindings', '1']);
  const mine = newSecret();
  const { c: a, reply: ra } = await loginWith(full.port, '10', mine);
  assert.equal(ra.ret, 0);
  // Past the bound a new id is refused, never served unbound, and the program tries again.
  const { c: b, reply: rb } = await loginWith(full.port, '20', newSecret());
  assert.deepEqual(rb, { room: '20', id: '', ret: -1, error: 'bindings full' });
  assert.match(full.output(),
               /signaling: refused 127\.0\.0\.1 sid=\S+ id=20: bindings full \(1\), no new id bound/);
  assert.doesNotMatch(full.output(), /served unbound/);
  b.close();
  // The bound one still logs in; without a secret an id is not bound and still served.
  a.close();
  await sleep(100);
  const { c: a2, reply: ra2 } = await loginWith(full.port, '10', mine);
  assert.equal(ra2.ret, 0);
  const { c: none, reply: rn } = await loginWith(full.port, '30', undefined);
  assert.equal(rn.ret, 0);
  for (const c of [a2, none]) c.close();
});

test('refused logins count toward the bad-event bound', async (t) => {
  const s = await server(t, newStateDir(), ['--max-bad-events', '2']);
  const { c: holder, reply } = await loginWith(s.port, '66', newSecret());
  assert.equal(reply.ret, 0);
  holder.close();
  await sleep(100);
  const squatter = new RawClient(s.port, scratch.ca, { headers: { device_secret: newSecret() } });
  for (let i = 0; i < 2; i++) assert.equal(await squatter.login('66'), -4);
  assert.equal(squatter.closed, false);
  await squatter.login('66');
  await squatter.until(() => squatter.closed);
  assert.match(s.output(), /dropped 127\.0\.0\.1 sid=\S+ id=-: 3 malformed events, the last a refused login/);
});
