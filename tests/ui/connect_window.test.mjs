import assert from 'node:assert/strict';
import {test} from 'node:test';

import {ConnectWindowLogic, TEXTS} from '../../ui/logic/connectWindow.js';
import {MainLogic} from '../../ui/logic/main.js';
import {Backend} from '../../ui/backend.js';
import {FakeClock, fakeBus, fakeFrame, fakeStore} from './support/call_fakes.mjs';

const SELF = '111222333';
const PEER = '444555666';

function makeWindow() {
  const clock = new FakeClock();
  const bus = fakeBus();
  const win = {};
  const shown = [];
  const closes = [];
  const logs = [];
  const w = new ConnectWindowLogic({params: {id: PEER, system: 'System', themeCurrent: 'light'}, win,
    bus, clock, view: {elapsed: (t) => shown.push(t)}, close: () => closes.push(1),
    log: (l) => logs.push(l)});
  return {w, clock, bus, win, shown, closes, logs};
}

test('The window shows the grouped caller id and the elapsed time', () => {
  const t = makeWindow();
  assert.equal(t.w.peerText(), `${TEXTS.peer}444 555 666`);
  t.clock.advance(65_100);
  assert.equal(t.shown.at(-1), '00:01:05');
});

test('"断开" sends one bare hang-up and closing afterwards sends none', async () => {
  const t = makeWindow();
  await t.w.disconnect();
  assert.equal(t.win.DisableAutoClose, 1);
  assert.deepEqual(t.bus.posted, [['close-video-window', undefined]]);
  assert.deepEqual(t.closes, [1]);
  assert.equal(await t.w.onCloseRequest(), false);
  assert.equal(t.bus.posted.length, 1);
  assert.deepEqual(t.logs, ['connect page close, 手动, 发送 hangup 通知对方']);
  assert.equal(t.clock.active, 0);
});

test('Closing by the window\'s own control hangs up once', async () => {
  const t = makeWindow();
  assert.equal(await t.w.onCloseRequest(), true);
  assert.equal(await t.w.onCloseRequest(), false);
  assert.deepEqual(t.bus.posted, [['close-video-window', undefined]]);
  assert.deepEqual(t.logs, ['connect page close, 发送 hangup 通知对方']);
});

test('"controlClose" closes only the window of its call, without a hang-up', async () => {
  const t = makeWindow();
  assert.equal(t.w.onControlClose({id: '777888999'}), false);
  assert.equal(t.w.onControlClose(undefined), false);
  assert.deepEqual(t.closes, []);
  assert.equal(t.w.onControlClose({id: PEER}), true);
  assert.equal(await t.w.onCloseRequest(), false);
  assert.deepEqual(t.bus.posted, []);
});

test('The bare hang-up reaches the own serving peer through the main window', async () => {
  const t = makeWindow();
  const frame = fakeFrame();
  const main = new MainLogic({backend: new Backend(frame), bus: t.bus, store: fakeStore(),
    windows: {}, ui: {}, selfId: SELF});
  t.bus.on('close-video-window', (data) => main.onCloseVideoWindow(data));
  await t.w.disconnect();
  assert.deepEqual(frame.calls, [['hangup', SELF, 1]]);
});
