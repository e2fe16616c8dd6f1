// The server's per-client bounds on their own: the address connections are counted under,
// the event budget over time, which events have the protocol's shape, and the connections
// admitted per address and in all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.join(process.env.SIGNALING_DIR, 'server.js'));
const { addressKey, TokenBucket, protocolArgument, shapeFault, printable } =
  require('./limits.js');
const { Admission } = require('./capacity.js');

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
  const none = new Set();
  const helpers = new Set(['echo']);
  const ack = () => {};
  assert.deepEqual(protocolArgument('login', ['1'], none), { arg: '1' });
  assert.deepEqual(protocolArgument('status', ['1', ack], none), { arg: '1' }, 'an ack is no argument');
  assert.equal(protocolArgument('status', [], none), null);
  assert.equal(protocolArgument('message', [{}, {}], none), null);
  assert.equal(protocolArgument('echo', [1, 2, 3], none), null);
  assert.ok(protocolArgument('echo', [1, 2, 3], helpers));
  assert.equal(protocolArgument('logined', [{}], helpers), null, 'a server event from a client');
  assert.equal(protocolArgument('__proto__', [], none), null);
});

test('ids and relayed messages of the wrong shape', () => {
  const ok = [
    ['login', '123456789'], ['login', 'a-Z_9'], ['login', '7'.repeat(64)],
    ['status', ''], ['status', 'any text up to 64'], ['status', '7'.repeat(64)],
    ['message', { room: '1' }], ['message', { room: '1', src: 5, master: 'x', data: [] }],
  ];
  for (const [name, arg] of ok) assert.equal(shapeFault(name, arg), null, `${name} ${arg}`);
  const bad = [
    ['login', ''], ['login', '1 2'], ['login', '7'.repeat(65)], ['login', 7], ['login', null],
    ['login', ['1']], ['status', 7], ['status', '7'.repeat(65)], ['status', { room: '1' }],
    ['message', 'text'], ['message', null], ['message', [{ room: '1' }]], ['message', {}],
    ['message', { room: 1 }], ['message', { room: '7'.repeat(65) }],
  ];
  for (const [name, arg] of bad) assert.ok(shapeFault(name, arg), `${name} ${JSON.stringify(arg)}`);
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
  ];
  for (const [perAddress, inAll, steps] of cases) {
    const admission = new Admission(perAddress, inAll);
    steps.forEach(([step, refusal], i) => {
      const key = step.slice(1);
      if (step[0] === '-') admission.release(key);
      else assert.equal(admission.admit(key), refusal, `${perAddress}/${inAll} step ${i}`);
    });
  }
  const admission = new Admission(1, 1);
  admission.admit('a');
  admission.release('a');
  assert.equal(admission.perAddress.size, 0, 'a released address is forgotten');
  assert.equal(admission.total, 0);
});
