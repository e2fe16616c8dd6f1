// The server's per-client bounds on their own: the address connections are counted under,
// the event budget over time, which events have the protocol's shape, and the connections
// admitted per address and in all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.join(process.env.SIGNALING_DIR, 'server.js'));
const { addressKey, TokenBucket, printable } = require('./limits.js');
const { Admission } = require('./capacity.js');
const { EventShapes, idMatcher, TEST_ID_PATTERN, PROGRAM_ID_PATTERN, REFUSED_EVENT } =
  require('./validate.js');
const { siteKey } = require('./binding_limits.js');

test('connections are counted per IPv4 address and per IPv6 /64', () => {
  const cases = [
    ['127.0.0.1', '127.0.0.1'],
    ['::ffff:198.51.100.7', '198.51.100.7'],
    ['::FFFF:198.51.100.7', '198.51.100.7'],
    ['2001:db8:1:2::1', '2001:db8:1:2::/64'],
    ['2001:db8:1:2:aaaa:bbbb:cccc:dddd', '2001:db8:1:2::/64'],
    ['2001:0db8:0001:0002:0:0:0:9', '2001:db8:1:2::/64'],
    ['2001:db8::1', '2001:db8:0:0::/64'],
    ['::1', '0:0:0:0::/64'],
    ['fe80::1%eth0', 'fe80:0:0:0::/64'],
    ['', '?'],
    [undefined, '?'],
  ];
  for (const [address, key] of cases) assert.equal(addressKey(address), key, String(address));
});

test('an IPv6 address belongs to its /56 as well; IPv4 to none', () => {
  const cases = [
    ['2001:db8:1:2::1', '2001:db8:1:0::/56'],
    ['2001:db8:1:2ff:aaaa::1', '2001:db8:1:200::/56'],
    ['2001:db8:1:2ab::', '2001:db8:1:200::/56'],
    ['2001:DB8:1:FFFF::1%eth0', '2001:db8:1:ff00::/56'],
    ['::1', '0:0:0:0::/56'],
    ['127.0.0.1', null],
    ['::ffff:198.51.100.7', null],
    ['', null],
    [undefined, null],
  ];
  for (const [address, key] of cases) assert.equal(siteKey(address), key, String(address));
});

test('events: a burst at once, then the rate; no bound at rate 0', () => {
  const b = new TokenBucket(10, 5, 0);
  for (let i = 0; i < 5; i++) assert.ok(b.take(0), `burst ${i}`);
  assert.equal(b.take(0), false);
  assert.equal(b.take(50), false, 'half an event earned');
  assert.ok(b.take(100), 'one earned after 100 ms at 10/s');
  assert.equal(b.take(100), false);
  assert.ok(b.take(10000) && b.take(10000), 'a long pause refills up to the burst');
  for (let i = 0; i < 3; i++) b.take(10000);
  assert.equal(b.take(10000), false, 'never more than the burst');
  const free = new TokenBucket(0, 1, 0);
  for (let i = 0; i < 1000; i++) assert.ok(free.take(0));
});

test('the protocol events take one argument; other names only when allowed', () => {
  const none = new EventShapes({ isId: idMatcher(TEST_ID_PATTERN), maxDataBytes: 100 });
  const helpers = new EventShapes({ isId: idMatcher(TEST_ID_PATTERN), maxDataBytes: 100,
                                    extraEvents: new Set(['echo']) });
  const ack = () => {};
  assert.deepEqual(none.check(['login', '1']), { arg: '1' });
  assert.deepEqual(none.check(['status', '1', ack]), { arg: '1' }, 'an ack is no argument');
  assert.ok(none.check(['status']).fault);
  assert.ok(none.check(['message', {}, {}]).fault);
  assert.ok(none.check(['echo', 1, 2, 3]).fault);
  assert.ok(!helpers.check(['echo', 1, 2, 3]).fault);
  assert.ok(helpers.check(['logined', {}]).fault, 'a server event from a client');
  assert.ok(none.check(['__proto__']).fault);
  assert.match(none.check([REFUSED_EVENT, 'binary attachments']).fault, /binary attachments/);
});

test('ids and relayed messages of the wrong shape', () => {
  const shapes = new EventShapes({ isId: idMatcher(TEST_ID_PATTERN), maxDataBytes: 100 });
  const msg = (m) => ({ room: '1', src: '2', master: true, data: '{}', ...m });
  const ok = [
    ['login', '123456789'], ['login', 'a-Z_9'], ['login', '7'.repeat(64)],
    ['status', ''], ['status', 'any text up to 64'], ['status', '7'.repeat(64)],
    ['message', msg()], ['message', { room: '1', master: false, data: '' }],
    ['message', msg({ data: 'x'.repeat(100) })], ['message', msg({ data: 'é'.repeat(50) })],
  ];
  for (const [name, arg] of ok) assert.equal(shapes.fault(name, arg), null, `${name} ${JSON.stringify(arg)}`);
  const bad = [
    ['login', ''], ['login', '1 2'], ['login', '7'.repeat(65)], ['login', 7], ['login', null],
    ['login', ['1']], ['status', 7], ['status', '7'.repeat(65)], ['status', { room: '1' }],
    ['message', 'text'], ['message', null], ['message', [{ room: '1' }]], ['message', {}],
    ['message', { room: 1 }], ['message', { room: '7'.repeat(65) }], ['message', { room: '1' }],
    ['message', msg({ src: 5 })], ['message', msg({ master: 'x' })], ['message', msg({ data: [] })],
    ['message', msg({ data: { nested: '{}' } })], ['message', msg({ room: 'a b' })],
    ['message', msg({ data: 'x'.repeat(101) })], ['message', msg({ data: 'é'.repeat(51) })],
    ['message', msg({ extra: 1 })], ['message', msg({ src: '7'.repeat(65) })],
    ['message', Object.assign(Object.create({ inherited: 1 }), msg())],
  ];
  for (const [name, arg] of bad) assert.ok(shapes.fault(name, arg), `${name} ${JSON.stringify(arg)}`);
});

test('the program\'s ids: the decimal text of a 29-bit number', () => {
  const isId = idMatcher(PROGRAM_ID_PATTERN);
  for (const id of ['0', '7', '20590640', '339359030', '423257702', '999999999']) assert.ok(isId(id), id);
  for (const id of ['', '-1', '01', '1234567890', '12a', ' 1', '1\n', 'one-x', '١']) {
    assert.equal(isId(id), false, JSON.stringify(id));
  }
  assert.throws(() => idMatcher('('), /--id-pattern/);
});

test('names from outside are quoted and cut for the log', () => {
  assert.equal(printable('a\nb'), '"a\\nb"');
  assert.equal(printable('x'.repeat(100)), `"${'x'.repeat(40)}..."`);
  assert.equal(printable(undefined), '"undefined"');
});

test('connections admitted per address and in all, each until it closes', () => {
  // [maximum per address, maximum in all, steps: +key admits (expecting a refusal or null),
  // -key releases]
  const cases = [
    [2, 3, [['+a', null], ['+a', null], ['+a', 'more than 2 connections from a'],
            ['+b', 'more than 3 connections in all'], ['-a'], ['-b'], ['+b', null]]],
    [0, 2, [['+a', null], ['+a', null], ['+a', 'more than 2 connections in all'], ['-a'],
            ['+b', 'more than 2 connections in all'], ['-b'], ['-a'], ['+b', null]]],
    [1, 0, [['+a', null], ['+b', null], ['+a', 'more than 1 connections from a'], ['-a'],
            ['-a'], ['+a', null]]],
    [0, 0, Array.from({ length: 100 }, () => ['+a', null])],
    // Four /64s of one /56 take four times an address's bound, and no more.
    [1, 0, [['+a/s', null], ['+b/s', null], ['+c/s', null], ['+d/s', null],
            ['+e/s', 'more than 4 connections from s'], ['+f/t', null], ['-a/s'], ['-e/s'],
            ['+e/s', null]]],
  ];
  for (const [perAddress, inAll, steps] of cases) {
    const admission = new Admission(perAddress, inAll);
    steps.forEach(([step, refusal], i) => {
      const [key, site] = step.slice(1).split('/');
      if (step[0] === '-') admission.release(key, site || null);
      else assert.equal(admission.admit(key, site || null), refusal, `${perAddress}/${inAll} step ${i}`);
    });
  }
  const admission = new Admission(1, 1);
  admission.admit('a');
  admission.release('a');
  assert.equal(admission.perAddress.size, 0, 'a released address is forgotten');
  assert.equal(admission.total, 0);
});
