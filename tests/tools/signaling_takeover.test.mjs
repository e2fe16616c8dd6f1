// A login for an id held by a connected socket asks the holder first: a holder that answers
// a ping keeps its id, also on a slow link; one that does not answer within the bound loses
// it to the new login. Refused logins count toward the bad-event bound.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { makeScratch, startServer, RawClient, sleep } from './signaling_client.mjs';

const scratch = makeScratch('takeover');
after(() => scratch.remove());
const PING_INTERVAL = 400;
const HOLDER_PING_TIMEOUT = 1500;

let serverCount = 0;
async function server(t, extra = []) {
  const s = await startServer(scratch, [
    '--state-dir', path.join(scratch.dir, `state-${++serverCount}`),
    '--ping-interval', String(PING_INTERVAL), '--ping-timeout', '20000',
    '--holder-ping-timeout', String(HOLDER_PING_TIMEOUT), ...extra]);
  t.after(() => s.stop());
  return s;
}

test('a holder that answers keeps its id, also when its answers come late', async (t) => {
  const { port } = await server(t, ['--max-bad-events', '20']);
  // A pong 1.2 s late: the silence between its packets is well past the ping interval and a
  // second, yet within the bound for an answer. The rival tries all through a heartbeat's
  // cycle.
  for (const [name, pongDelay] of [['quick', 0], ['slow link', 1200]]) {
    const id = `live-${pongDelay}`;
    const holder = new RawClient(port, scratch.ca, { pongDelay });
    assert.equal(await holder.login(id), 0, name);
    await sleep(PING_INTERVAL * 3 + 1500);
    const rival = new RawClient(port, scratch.ca);
    for (let i = 0; i < 12; i++) {
      assert.equal(await rival.login(id), -1, `${name}, try ${i}: a holder that answers keeps its id`);
      await sleep(150);
    }
    assert.equal(holder.closed, false, name);
    for (const c of [holder, rival]) c.close();
  }
});

test('a holder that no longer answers loses its id to the next login', async (t) => {
  const { port, output } = await server(t);
  const cases = [
    ['stops answering pings', (c) => { c.answering = false; }],
    ['stops reading', (c) => c.stopReading()],
  ];
  for (const [name, silence] of cases) {
    const id = `stale-${name.replace(/ /g, '-')}`;
    const stale = new RawClient(port, scratch.ca);
    assert.equal(await stale.login(id), 0, name);
    silence(stale);
    // Right away, without waiting for its heartbeat to run out.
    const newcomer = new RawClient(port, scratch.ca);
    assert.equal(await newcomer.login(id, HOLDER_PING_TIMEOUT + 5000), 0, `${name}: taken over`);
    assert.match(output(), new RegExp(`dropped 127\\.0\\.0\\.1 sid=\\S+ id=${id}: no answer to a ` +
                                      `ping within ${HOLDER_PING_TIMEOUT} ms`), name);
    if (name === 'stops answering pings') await stale.until(() => stale.closed);
    // The new holder is the one online now: a third login is refused.
    const third = new RawClient(port, scratch.ca);
    assert.equal(await third.login(id), -1, name);
    for (const c of [stale, newcomer, third]) c.close();
  }
});

test('refused logins count toward the bad-event bound', async (t) => {
  const { port, output } = await server(t, ['--max-bad-events', '3']);
  const holder = new RawClient(port, scratch.ca);
  assert.equal(await holder.login('held'), 0);
  const rival = new RawClient(port, scratch.ca);
  for (let i = 0; i < 3; i++) assert.equal(await rival.login('held'), -1, `refusal ${i + 1}`);
  assert.equal(rival.closed, false, 'within the allowance');
  await rival.login('held');
  await rival.until(() => rival.closed);
  assert.match(output(), /dropped 127\.0\.0\.1 sid=\S+ id=-: 4 malformed events, the last a refused login/);
  // A socket already logged in that asks for another id is refused, and that counts too.
  const other = new RawClient(port, scratch.ca);
  assert.equal(await other.login('mine'), 0);
  for (let i = 0; i < 3; i++) assert.equal(await other.login(`other-${i}`), -3);
  await other.login('other-3');
  await other.until(() => other.closed);
  assert.equal(holder.closed, false);
  for (const c of [holder, rival, other]) c.close();
});
