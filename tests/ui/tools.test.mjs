import assert from 'node:assert/strict';
import {test} from 'node:test';

import {CountDown, PositiveTiming, formatDate, formatElapsed, formatId} from '../../ui/tools.js';
import {FakeClock} from './support/call_fakes.mjs';

test('formatId groups ids of at least eight digits', () => {
  const cases = [
    ['12345678', '123 456 78'],
    ['123456789', '123 456 789'],
    ['1234567890', '123 456 7890'],
    ['123456789012', '123 456 789012'],
    ['1234567', '1234567'],
    ['', ''],
    ['12a45678', '12a45678'],
    [123456789, '123 456 789'],
    [undefined, ''],
  ];
  for (const [id, want] of cases)
    assert.equal(formatId(id), want, `formatId(${id})`);
});

test('formatDate shows the time within a day, else the date', () => {
  const now = new Date(2026, 11, 15, 9, 5, 0).getTime();
  const hour = 3600 * 1000;
  const cases = [
    [now - 23 * hour, '10:05'],
    [now - 24 * hour, '09:05'],
    [now - 25 * hour, '12-14'],
    [new Date(2026, 0, 3, 1, 2).getTime(), '01-03'],
    [String(now - 60 * 1000), '09:04'],
    ['not a time', ''],
  ];
  for (const [time, want] of cases)
    assert.equal(formatDate(time, now), want, `formatDate(${time})`);
});

test('formatElapsed pads hours, minutes and seconds', () => {
  const cases = [[0, '00:00:00'], [59.9, '00:00:59'], [61, '00:01:01'], [3600 * 12 + 754, '12:12:34'],
    [-3, '00:00:00']];
  for (const [t, want] of cases)
    assert.equal(formatElapsed(t), want);
});

test('CountDown ticks every 300 ms and times out once after 59 s', () => {
  const clock = new FakeClock();
  const ticks = [];
  let timeouts = 0;
  const c = new CountDown({clock, onTick: (s) => ticks.push(s), onTimeout: () => ++timeouts});
  clock.advance(299);
  assert.deepEqual(ticks, [], 'nothing during the first 300 ms');
  clock.advance(1);
  assert.deepEqual(ticks, [59], 'the fraction is cut off');
  clock.advance(900);
  assert.deepEqual(ticks, [59, 59, 59, 58]);
  clock.advance(58_500 - 1200);
  assert.equal(ticks.at(-1), 1);
  clock.advance(500);  // 59 s exactly still shows 1
  assert.equal(ticks.at(-1), 1);
  assert.equal(timeouts, 0);
  clock.advance(300);  // 59.3 s: more than 59 s have passed
  assert.equal(ticks.at(-1), 0);
  assert.equal(timeouts, 1);
  assert.equal(c.running, false);
  assert.equal(clock.active, 0, 'its timer is gone');
  clock.advance(10_000);
  assert.equal(timeouts, 1);
});

test('A stopped CountDown neither ticks nor times out', () => {
  const clock = new FakeClock();
  let calls = 0;
  const c = new CountDown({clock, onTick: () => ++calls, onTimeout: () => ++calls});
  c.stop();
  clock.advance(120_000);
  assert.equal(calls, 0);
  assert.equal(clock.active, 0);
});

test('PositiveTiming shows the whole seconds since it started', () => {
  const clock = new FakeClock();
  const shown = [];
  const t = new PositiveTiming({clock, onTick: (s) => shown.push(s)});
  clock.advance(900);
  assert.deepEqual(shown, ['00:00:00', '00:00:00', '00:00:00']);
  clock.advance(3600 * 1000 + 61_000);
  assert.equal(shown.at(-1), '01:01:01');
  t.stop();
  const count = shown.length;
  clock.advance(5000);
  assert.equal(shown.length, count);
});
