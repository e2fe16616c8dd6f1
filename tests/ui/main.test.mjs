import assert from 'node:assert/strict';
import {test} from 'node:test';

import {Backend} from '../../ui/backend.js';
import {DialogLogic} from '../../ui/logic/dialog.js';
import {
  ID_HELD_TEXT, MainLogic, NETWORK_ERROR_TEXT, SELF_ID_TEXT, VIDEO_WINDOW_FAILED_TEXT, XWAYLAND_TEXT,
  centredGeometry, connectSteps, hangupArguments, passwordMatches, sessionNoticeText,
} from '../../ui/logic/main.js';
import {FakeClock, fakeBus, fakeFrame, fakeStore, settle} from './support/call_fakes.mjs';

const SELF = '111222333';
const PEER = '444555666';

// The frame lets a caller in unless told otherwise, as the native side does while its
// request stands.
function makeMain({store = fakeStore(), frameResults = {}, dialogValue} = {}) {
  const frame = fakeFrame({acceptConnect: 0, ...frameResults});
  const bus = fakeBus();
  const ui = {banner: null, redraws: 0, theme: null,
    showBanner(t) { this.banner = t; }, hideBanner() { this.banner = null; },
    redrawDevices() { this.redraws++; }, setTheme(t) { this.theme = t; }};
  const opened = {dialogs: [], connect: []};
  let resolveDialog = null;
  const windows = {
    openDialog(params) {
      opened.dialogs.push(params);
      if (dialogValue !== undefined)
        return Promise.resolve(dialogValue);
      return new Promise((r) => { resolveDialog = r; });
    },
    openConnectWindow(params) {
      opened.connect.push(params);
      return {close() {}};
    },
  };
  const logs = [];
  const main = new MainLogic({backend: new Backend(frame), bus, store, windows, ui, selfId: SELF,
    log: (l) => logs.push(l)});
  return {main, frame, bus, ui, opened, logs, store, closeDialog: (v) => resolveDialog(v)};
}

test('onConnect: what each state does with and without an open dialog', () => {
  const id = PEER;
  const table = [
    // [state, dialog open, posted events, video window opened]
    [-4, false, [], false],
    [-3, false, [], false],
    [-2, false, [], false],
    [-1, false, [['app-dialog', {id, state: -1}]], false],
    [0, false, [['app-dialog', {id, state: 0}]], false],
    [0, true, [['app-state-message', {id, state: 0}]], false],
    [1, false, [['app-dialog', {id, state: 1}]], false],
    [2, false, [], true],
    [2, true, [['app-state-message', {id, state: 2}]], false],
    [3, true, [['app-state-message', {id, state: 3}]], false],
    [4, false, [['app-dialog', {id, state: 4}]], false],
    [5, false, [['app-dialog', {id, state: 5}]], false],
    [6, false, [['app-dialog', {id, state: 6}]], false],
    [7, false, [['controlClose', {id}], ['app-dialog', {id, state: 7}]], false],
    [7, true, [['controlClose', {id}], ['app-state-message', {id, state: 7}]], false],
    [8, true, [['app-state-message', {id, state: 8}]], false],
    [8, false, [], false],  // no dialog that would only flash
    [9, false, [], false],
    [10, false, [], false],
    [11, false, [], false],
    [42, false, [], false],
  ];
  for (const [state, dialogOpen, events, video] of table) {
    const steps = connectSteps(id, state, dialogOpen);
    const label = `state ${state}, dialog ${dialogOpen}`;
    assert.deepEqual(steps.filter((s) => s.post).map((s) => s.post), events, label);
    assert.equal(steps.some((s) => s.videoWindow === id), video, label);
    const banner = {[-2]: NETWORK_ERROR_TEXT, [-4]: ID_HELD_TEXT}[state] ?? null;
    assert.equal(steps[0].banner, banner, label);
  }
});

test('A cancel right after the request reaches the dialog that is still opening', async () => {
  const {main, bus, opened} = makeMain();
  main.onConnect(PEER, 1);
  // The request's "app-dialog" is not handled yet when the cancel comes.
  main.onConnect(PEER, 8);
  assert.deepEqual(bus.posted.filter(([name]) => name !== 'app-request'),
      [['app-dialog', {id: PEER, state: 1}], ['app-dialog', {id: PEER, state: 8}]]);
  main.onAppDialog({id: PEER, state: 1});
  main.onAppDialog({id: PEER, state: 8});
  assert.equal(opened.dialogs.length, 1);
  assert.deepEqual(bus.posted.at(-1), ['app-state-message', {id: PEER, state: 8}]);
  await settle();
});

test('State 2 without a dialog opens the video window with zero geometry', () => {
  const {main, frame, bus} = makeMain();
  main.onConnect(PEER, 2);
  assert.deepEqual(frame.calls, [['createVideoWindow', 0, 0, 0, 0, PEER]]);
  assert.deepEqual(bus.posted, []);
});

test('The network banner shows on -2 and any later state hides it', () => {
  const {main, ui} = makeMain();
  main.onConnect(SELF, -2);
  assert.equal(ui.banner, NETWORK_ERROR_TEXT);
  main.onConnect(SELF, 9);
  assert.equal(ui.banner, null);
});

test('An own id held by another installation has a text of its own, not the network\'s', () => {
  const {main, ui} = makeMain();
  main.onConnect(SELF, -4);
  assert.equal(ui.banner, ID_HELD_TEXT);
  assert.notEqual(ID_HELD_TEXT, NETWORK_ERROR_TEXT);
  assert.match(ID_HELD_TEXT, /ID 已被其他设备占用/);
  main.onConnect(SELF, -3);
  assert.equal(ui.banner, null);
});

test('A video window that cannot be opened is said in the banner, from a dialog or at once',
    async () => {
      const table = [
        // [what createVideoWindow gives, whether the banner says it]
        [0, false],
        [undefined, false],
        [-1, true],
        [-5, true],
        [() => { throw new Error('no window'); }, true],
      ];
      for (const [result, said] of table) {
        for (const fromDialog of [false, true]) {
          const label = `result ${result}, from ${fromDialog ? 'a dialog' : 'state 2'}`;
          const {main, ui, logs, frame} = makeMain(
              {frameResults: {createVideoWindow: result}, dialogValue: 'ok'});
          if (fromDialog)
            await main.onAppDialog({id: PEER, state: 0});
          else
            main.onConnect(PEER, 2);
          await settle();
          assert.deepEqual(frame.calls.at(-1), ['createVideoWindow', 0, 0, 0, 0, PEER], label);
          assert.equal(ui.banner, said ? VIDEO_WINDOW_FAILED_TEXT : null, label);
          assert.equal(logs.some((l) => l.includes('not opened')), said, label);
        }
      }
      assert.match(VIDEO_WINDOW_FAILED_TEXT, /窗口无法打开/);
    });

test('The start\'s session notice under Xwayland reads in Chinese; other starts have none', () => {
  assert.equal(sessionNoticeText('xwayland'), XWAYLAND_TEXT);
  assert.match(XWAYLAND_TEXT, /Wayland 会话中仅能共享和控制 X11 窗口/);
  for (const none of [undefined, '', 'x11', null, 42])
    assert.equal(sessionNoticeText(none), null, String(none));
});

test('Dialogs are keyed by peer: another peer\'s state opens its own dialog', async () => {
  const {main, bus, opened, closeDialog, frame} = makeMain();
  main.onConnect(PEER, 0);
  assert.deepEqual(bus.posted.at(-1), ['app-dialog', {id: PEER, state: 0}]);
  const shown = main.onAppDialog({id: PEER, state: 0});
  assert.equal(main.has_diglog, true);
  main.onConnect(PEER, 4);
  assert.deepEqual(bus.posted.at(-1), ['app-state-message', {id: PEER, state: 4}]);
  main.onConnect('777888999', 1);
  assert.deepEqual(bus.posted.at(-1), ['app-dialog', {id: '777888999', state: 1}]);
  assert.equal(opened.dialogs.length, 1);
  assert.deepEqual(opened.dialogs[0],
      {id: PEER, state: 0, selfId: SELF, themeCurrent: 'light', request: null});
  closeDialog('ok');
  await shown;
  assert.equal(main.has_diglog, false);
  assert.deepEqual(frame.calls, [['createVideoWindow', 0, 0, 0, 0, PEER]]);
});

test('A dialog closed with "accept" opens the "being controlled" window for its peer', async () => {
  const {main, opened, frame} = makeMain({dialogValue: 'accept'});
  await main.onAppDialog({id: PEER, state: 1});
  assert.deepEqual(opened.connect, [{id: PEER, system: 'System', themeCurrent: 'light'}]);
  assert.deepEqual(frame.calls, []);
});

test('passwordMatches is exact and never accepts an empty password', () => {
  const cases = [
    ['Ab3dE9', 'Ab3dE9', true],
    ['Ab3dE9', 'ab3de9', false],
    ['Ab3dE9', 'Ab3dE9 ', false],
    ['Ab3dE9', 'Ab3dE', false],
    ['', '', false],
    [undefined, undefined, false],
    [undefined, '', false],
    [null, 'null', false],
    ['123456', 123456, false],
  ];
  for (const [stored, received, want] of cases)
    assert.equal(passwordMatches(stored, received), want, `${stored} vs ${received}`);
});

test('The password check accepts the right password once per call', async () => {
  const {main, frame, bus, opened} = makeMain();
  main.dialogs.add(PEER);  // the request dialog is showing
  assert.equal(await main.onRequestVerifyPassword(PEER, 'Ab3dE9'), true);
  assert.deepEqual(frame.calls, [['acceptConnect', SELF, 0, PEER]]);
  assert.deepEqual(bus.posted, [['app-state-message', {id: PEER, state: 8}]]);
  assert.deepEqual(opened.connect, [{id: PEER, system: 'System', themeCurrent: 'light'}]);
  // The caller switched displays and presented the password again.
  assert.equal(await main.onRequestVerifyPassword(PEER, 'Ab3dE9'), true);
  assert.equal(opened.connect.length, 1, 'no second "being controlled" window');
  // After that window is gone, the next call gets its own.
  await main.onCloseVideoWindow(undefined);
  await main.onRequestVerifyPassword(PEER, 'Ab3dE9');
  assert.equal(opened.connect.length, 2);
});

test('A wrong or empty password is refused with reason 1', async () => {
  for (const [stored, received] of [['Ab3dE9', 'wrong!'], ['', ''], ['Ab3dE9', '']]) {
    const {main, frame, opened} = makeMain({store: fakeStore({password: stored})});
    assert.equal(await main.onRequestVerifyPassword(PEER, received), false);
    assert.deepEqual(frame.calls, [['rejectConnect', SELF, 1, PEER]]);
    assert.equal(opened.connect.length, 0);
  }
});

test('A password check that cannot run refuses the caller instead of leaving it waiting', async () => {
  const store = fakeStore();
  store.getPassword = async () => { throw new Error('database is locked'); };
  const {main, frame, logs} = makeMain({store});
  assert.equal(await main.onRequestVerifyPassword(PEER, 'Ab3dE9'), false);
  assert.deepEqual(frame.calls, [['rejectConnect', SELF, 1, PEER]]);
  assert.match(logs.join('\n'), /database is locked/);
});

test('"close-video-window": the peer\'s id and action, or the own id with action 1', async () => {
  const cases = [
    [{id: PEER, action: 2}, [PEER, 2]],
    [{id: PEER, action: 0}, [PEER, 1]],
    [{id: PEER}, [PEER, 1]],
    [undefined, [SELF, 1]],
    [null, [SELF, 1]],
    [{}, [SELF, 1]],
  ];
  for (const [data, [id, action]] of cases) {
    assert.deepEqual(hangupArguments(data, SELF), {id, action});
    const {main, frame, logs} = makeMain();
    await main.onCloseVideoWindow(data);
    assert.deepEqual(frame.calls, [['hangup', id, action]]);
    assert.equal(logs.at(-1), `发关 hangup 给对方 id : + ${id} action: ${action}`);
  }
});

test('State 7 closes only the window of that call, and a new caller replaces an old window', async () => {
  const {main, bus, opened} = makeMain();
  await main.onRequestVerifyPassword(PEER, 'Ab3dE9');
  main.onControlClose({id: '999000111'});
  assert.equal(main.controlledBy.id, PEER, 'another call\'s end leaves it');
  await main.onRequestVerifyPassword('777888999', 'Ab3dE9');
  assert.deepEqual(bus.posted.at(-1), ['controlClose', {id: PEER}]);
  assert.equal(opened.connect.at(-1).id, '777888999');
  main.onControlClose({id: '777888999'});
  assert.equal(main.controlledBy, null);
});

test('Device information is stored only for a call this side started, as text', async () => {
  const store = fakeStore({nodes: {[PEER]: {id: PEER, alias: '办公室', pwd: 'kept', platform: 'Linux',
    userName: 'old'}}});
  const {main, ui} = makeMain({store});
  const info = (id, system) => JSON.stringify({type: 'device-info', id, display: [], system});
  // Not called: dropped, whatever id the peer claims.
  assert.equal(await main.onDeviceInfo(info(PEER, {platform: 'OSX', userName: 'x'})), false);
  assert.equal(store.writes.length, 0);
  main.connectFromField('444 555 666');
  assert.equal(await main.onDeviceInfo(info('123123123', {platform: 'OSX'})), false, 'another id');
  assert.equal(await main.onDeviceInfo('{"type":"device-info"}'), false, 'no id');
  assert.equal(await main.onDeviceInfo('not json'), false);
  assert.equal(await main.onDeviceInfo(info(PEER, {platform: 'OSX', userName: '<b>杨</b>'})), true);
  assert.deepEqual(store.writes, [{id: PEER, alias: '办公室', pwd: 'kept', platform: 'OSX',
    userName: '<b>杨</b>'}]);
  assert.equal(ui.redraws, 1);
  // A new device gets a full row; non-text members are not stored as such.
  main.connectFromField('777 888 999');
  await main.onDeviceInfo(info('777888999', {platform: {evil: 1}, userName: 42}));
  assert.deepEqual(store.writes.at(-1), {id: '777888999', pwd: '', alias: '', hostName: '',
    snapshot: '', videoScaleType: 'xxx', videoQuality: 'xxx', isShowRemoteCursor: 0,
    isExitLockScreen: 0, isAudio: 0, isClipboard: 0, platform: '', userName: ''});
  // The call ended: later device information for it is dropped.
  main.onConnect('777888999', 7);
  assert.equal(await main.onDeviceInfo(info('777888999', {platform: 'OSX'})), false);
});

test('Connecting from the field: own id refused, short ids ignored, others started', () => {
  const {main, frame, ui} = makeMain();
  assert.equal(main.connectFromField('111 222 333').action, 'self');
  assert.equal(ui.banner, SELF_ID_TEXT);
  main.connectFromField('123 456 7');
  assert.deepEqual(frame.calls, []);
  main.connectFromField('12345678');
  assert.deepEqual(frame.calls, [['start', '12345678']]);
});

test('Connecting from a card uses the remembered password', async () => {
  const store = fakeStore({nodes: {[PEER]: {id: PEER, pwd: 'Qw1234'}, '777888999': {id: '777888999'}}});
  const {main, frame} = makeMain({store});
  await main.connectFromCard(PEER);
  await main.connectFromCard('777888999');
  await main.connectFromCard(SELF);
  assert.deepEqual(frame.calls, [['start', PEER, 'Qw1234'], ['start', '777888999'], ['start', SELF]]);
});

test('The theme poll announces a change once', async () => {
  let dark = true;
  const {main, bus, ui} = makeMain({frameResults: {isDarkMode: () => dark}});
  assert.equal(await main.pollTheme(), true);
  assert.deepEqual(bus.posted, [['switchtTheme', {theme: 'dark'}]]);
  assert.equal(ui.theme, 'dark');
  assert.equal(await main.pollTheme(), false);
  dark = false;
  await main.pollTheme();
  assert.deepEqual(bus.posted.at(-1), ['switchtTheme', {theme: 'light'}]);
  assert.equal(main.themeCurrent, 'light');
});

test('The window is centred on a work area that does not start at 0', () => {
  const cases = [
    [{x: 0, y: 0, width: 1920, height: 1080}, {x: 520, y: 240, width: 880, height: 600}],
    [{x: 1920, y: 27, width: 1280, height: 997}, {x: 2120, y: 225, width: 880, height: 600}],
    [{x: -1280, y: 0, width: 1280, height: 1024}, {x: -1080, y: 212, width: 880, height: 600}],
    [{x: 0, y: 0, width: 800, height: 500}, {x: 0, y: 0, width: 800, height: 500}],
  ];
  for (const [area, want] of cases)
    assert.deepEqual(centredGeometry(area), want, JSON.stringify(area));
});

test('Backend forwards exactly what the scripts pass', async () => {
  const frame = fakeFrame();
  const b = new Backend(frame);
  await b.start(PEER);
  await b.connect(PEER, 'pw');
  await b.createVideoWindow(10, 20, 30, 40, PEER);
  await b.hangup(PEER, 2);
  await b.acceptConnect(SELF, 0);
  await b.acceptConnect(SELF, 0, PEER);
  await b.rejectConnect(SELF, 1);
  await b.rejectConnect(SELF, 1, PEER);
  assert.deepEqual(frame.calls, [['start', PEER], ['start', PEER, 'pw'],
    ['createVideoWindow', 0, 0, 0, 0, PEER], ['hangup', PEER, 2], ['acceptConnect', SELF, 0],
    ['acceptConnect', SELF, 0, PEER], ['rejectConnect', SELF, 1],
    ['rejectConnect', SELF, 1, PEER]]);
  await settle();
});

test('The copy text has the id, the password and the download address', () => {
  assert.equal(MainLogic.copyText(SELF, 'Ab3dE9', 'https://example.invalid'),
      '澄屿协助ID：111 222 333\n访问密码：Ab3dE9\n软件下载地址：https://example.invalid/softwaredownload.html');
  assert.equal(MainLogic.copyText(SELF, 'Ab3dE9', 'https://example.invalid/'),
      '澄屿协助ID：111 222 333\n访问密码：Ab3dE9\n软件下载地址：https://example.invalid/softwaredownload.html');
});

test('Without a download site the copy text leaves the download line out', () => {
  for (const base of ['', undefined, null, 42])
    assert.equal(MainLogic.copyText(SELF, 'Ab3dE9', base), '澄屿协助ID：111 222 333\n访问密码：Ab3dE9',
        String(base));
});

test('Every new request is announced, and a dialog learns whom the host serves', async () => {
  const OTHER = '777888999';
  const {main, bus, opened} = makeMain();
  main.onConnect(PEER, 1);
  assert.deepEqual(bus.posted, [['app-request', {id: PEER}], ['app-dialog', {id: PEER, state: 1}]]);
  main.onConnect(OTHER, 11);  // a caller with a password: no dialog of its own
  assert.deepEqual(bus.posted.at(-1), ['app-request', {id: OTHER}]);
  // The first caller's dialog opens only now: it learns that another caller is served.
  main.onAppDialog({id: PEER, state: 1});
  assert.equal(opened.dialogs[0].request, OTHER);
  for (const state of [0, 2, 3, 4, 7, 8, 9, 10])
    main.onConnect(PEER, state);
  assert.equal(bus.names().filter((n) => n === 'app-request').length, 2,
      'only requests are announced');
});

test('A password check answers only the caller that the host serves when it ends', async () => {
  const OTHER = '777888999';
  let release;
  const store = fakeStore();
  store.getPassword = () => new Promise((r) => { release = () => r('Ab3dE9'); });
  const {main, frame, opened, logs} = makeMain({store});
  main.onConnect(PEER, 11);
  const check = main.onRequestVerifyPassword(PEER, 'Ab3dE9');
  main.onConnect(OTHER, 11);  // the first caller went, another asks while the store is read
  release();
  assert.equal(await check, false);
  assert.deepEqual(frame.calls, [], 'neither accepted nor refused: the answer is not the new caller\'s');
  assert.deepEqual(opened.connect, []);
  assert.ok(logs.at(-1).includes(`${OTHER} calls now`));
});

// The main window with the real dialog logic as its request dialog, over one frame: the
// "being controlled" window opens only for a caller that the native side let in.
test('No "being controlled" window opens for a call the native side did not accept', async () => {
  const courses = [
    // [label, what acceptConnect answers, how the host's user lets the caller in]
    ['"接受", accepted', 0, 'dialog'],
    ['"接受", the caller went', -1, 'dialog'],
    ['the password, accepted', 0, 'password'],
    ['the password, the caller went', -1, 'password'],
  ];
  for (const [label, answer, way] of courses) {
    const {main, frame, bus, opened, logs} = makeMain({frameResults: {acceptConnect: answer,
      get_id: SELF}});
    let dialog;
    main.windows.openDialog = (params) => new Promise((resolve) => {
      dialog = new DialogLogic({params, frame, bus, store: fakeStore(), clock: new FakeClock(),
        view: {render() {}, countdown() {}}, close: resolve});
      dialog.redraw();
    });
    main.onConnect(PEER, 1);
    const shown = main.onAppDialog({id: PEER, state: 1});
    await dialog.queue;
    if (way === 'dialog') {
      await dialog.accept();
    } else {
      assert.equal(await main.onRequestVerifyPassword(PEER, 'Ab3dE9'), answer === 0, label);
      if (answer !== 0)
        assert.ok(logs.at(-1).includes('no longer stands'), label);
      // The caller's cancel closes the dialog, as the native side reports it.
      main.onConnect(PEER, 8);
      await dialog.onStateMessage(bus.posted.at(-1)[1]);
    }
    await shown;
    assert.deepEqual(frame.calls.filter(([name]) => name === 'acceptConnect'),
        [['acceptConnect', SELF, 0, PEER]], label);
    assert.equal(opened.connect.length, answer === 0 ? 1 : 0, label);
    assert.equal(main.has_diglog, false, `${label}: the dialog is gone`);
  }
});
