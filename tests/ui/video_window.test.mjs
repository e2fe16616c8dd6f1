import assert from 'node:assert/strict';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {test} from 'node:test';

import {Config} from '../../ui/config.js';
import {FIT, ORIGINAL, VideoWindowLogic, displayButtons, platformLogo, storeAliasLookup}
  from '../../ui/video_window_logic.js';
import {videoIcons} from '../../ui/video_window_icons.js';
import {CliSQLite} from './support/cli_sqlite.mjs';
import {FakeKeychain} from './support/fake_keychain.mjs';

// The engine window: its state as the engine keeps it, the states asked for in order.
function makeWindow(state = 1, screen = 0) {
  const win = {
    current: state,
    asked: [],
    state: () => win.current,
    setState: (s) => {
      win.asked.push(s);
      win.current = s;
    },
    screen: async () => screen,
  };
  return win;
}

// The native VideoWindow object and the page, recording what they are asked.
function makeLogic({alias = null, localPlatform = 'Linux', lookupAlias = async () => alias,
                    win = makeWindow()} = {}) {
  const calls = [];
  const drawn = [];
  const posted = [];
  const native = new Proxy({}, {
    get: (_, name) => async (...args) => {
      calls.push([name, ...args]);
    },
  });
  const view = new Proxy({windowSize: () => ({width: 1200, height: 760}), addVideo: (id) => ({id})}, {
    get: (target, name) => target[name] || ((...args) => drawn.push([name, ...args])),
  });
  const logic = new VideoWindowLogic({
    native,
    bus: {post: (name, data) => posted.push([name, data])},
    view,
    decodeImage: (png) => (png && png.length && png[0] === 0x89 ? {png} : null),
    lookupAlias,
    localPlatform,
    win,
  });
  return {logic, calls, drawn, posted, win};
}

const last = (drawn, name) => drawn.filter((d) => d[0] === name).at(-1);

test('display buttons: none below two displays, two at most, the larger area large', () => {
  const d = (width, height) => ({width, height});
  const cases = [
    {displays: [], want: []},
    {displays: [d(1920, 1080)], want: []},
    {displays: [d(1920, 1080), d(1280, 1024)], want: [['1', true], ['2', false]]},
    {displays: [d(1280, 1024), d(1920, 1080)], want: [['1', false], ['2', true]]},
    {displays: [d(1920, 1080), d(1920, 1080)], want: [['1', true], ['2', true]]},
    {displays: [d(800, 600), d(800, 600), d(4000, 4000)], want: [['1', true], ['2', true]]},
  ];
  for (const c of cases) {
    const buttons = displayButtons(c.displays, 1);
    assert.deepEqual(buttons.map((b) => [b.label, b.large]), c.want, JSON.stringify(c.displays));
    for (const b of buttons) {
      assert.deepEqual([b.width, b.height], b.large ? [30, 24] : [20, 16]);
      assert.equal(b.selected, b.index === 1);
    }
  }
  assert.deepEqual(displayButtons(undefined, 0), []);
});

test('platform logos', () => {
  assert.equal(platformLogo('OSX'), 'apple');
  assert.equal(platformLogo('Windows'), 'windows');
  assert.equal(platformLogo('Linux'), 'linux');
  assert.equal(platformLogo(undefined), 'linux');
});

test('init shows the alias or the id and reports the window size', async () => {
  const info = JSON.stringify({system: {platform: 'OSX'}, display: [{width: 1920, height: 1080}, {width: 1280, height: 1024}]});
  for (const [alias, name] of [[null, '123'], ['办公室', '办公室']]) {
    const {logic, calls, drawn} = makeLogic({alias});
    await logic.init('123', info);
    const caption = last(drawn, 'caption')[1];
    assert.equal(caption.name, name);
    assert.equal(caption.logo, 'apple');
    assert.equal(caption.buttons.length, 2);
    assert.deepEqual(calls.at(-1), ['size', 1200, 760]);
  }
  // Device information that does not parse still opens the window.
  const {logic, calls} = makeLogic();
  await logic.init('9', '{not json');
  assert.deepEqual(calls.at(-1), ['size', 1200, 760]);
});

test('the caption takes the alias from the UI database the main window keeps', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'quorvale-video-alias-'));
  try {
    // The main window's store: one renamed device, one never renamed.
    const keychain = new FakeKeychain();
    const main = new Config(null, {sqlite: new CliSQLite(), keychain, folder});
    await main.open();
    await main.setNode({id: '123', pwd: '', alias: '办公室 电脑', userName: '', hostName: '',
                        platform: 'OSX', snapshot: ''});
    await main.setNode({id: '456', pwd: '', alias: '', userName: '', hostName: '', platform: '',
                        snapshot: ''});
    await main.close();

    const closed = [];
    const sqlite = new CliSQLite();
    const open = sqlite.open.bind(sqlite);
    sqlite.open = async (path) => {
      const db = await open(path);
      return {...db, close: async () => { closed.push(path); return db.close(); }};
    };
    const cases = [
      {what: 'renamed', id: '123', store: () => new Config(null, {sqlite, keychain, folder}), name: '办公室 电脑'},
      {what: 'never renamed', id: '456', store: () => new Config(null, {sqlite, keychain, folder}), name: '456'},
      {what: 'unknown', id: '789', store: () => new Config(null, {sqlite, keychain, folder}), name: '789'},
      // No database object in this window: the id, and the window still opens.
      {what: 'no database', id: '123', store: () => new Config(null, {sqlite: null, keychain, folder}), name: '123'},
      {what: 'a store that throws', id: '123', store: () => { throw new Error('broken'); }, name: '123'},
    ];
    for (const c of cases) {
      const {logic, calls, drawn} = makeLogic({lookupAlias: storeAliasLookup(c.store)});
      await logic.init(c.id, '{}');
      assert.equal(last(drawn, 'caption')[1].name, c.name, c.what);
      assert.deepEqual(calls.at(-1), ['size', 1200, 760], c.what);
      // Every store that opened is closed again.
      assert.equal(closed.length, sqlite.opened.length, c.what);
    }
    assert.equal(closed.length, 3);
  } finally {
    rmSync(folder, {recursive: true, force: true});
  }
});

test('cursor functions: cache, hot spot, positions, undecodable pictures', () => {
  const {logic, drawn} = makeLogic();
  const png = Uint8Array.from([0x89, 0x50, 0x4e, 0x47]);
  // Before any picture nothing is placed.
  logic.setCursorPosition(10, 10, 1);
  assert.equal(last(drawn, 'cursorPosition'), undefined);
  // A picture that does not decode sets hot spot and size only.
  logic.setCursorData(1, 3, 4, 20, 20, Uint8Array.from([1, 2, 3]));
  assert.deepEqual(last(drawn, 'cursorSize'), ['cursorSize', 20, 20]);
  assert.equal(last(drawn, 'cursorImage'), undefined);
  assert.equal(logic.imageBound, false);

  logic.setCursorData(7, 4, 5, 32, 32, png);
  logic.setCursorPosition(100, 50, 1);
  assert.deepEqual(last(drawn, 'cursorPosition'), ['cursorPosition', 96, 45]);
  assert.deepEqual(last(drawn, 'cursorShown'), ['cursorShown', true]);
  // A local move (kind 0) draws nothing.
  const count = drawn.length;
  logic.setCursorPosition(1, 1, 0);
  assert.equal(drawn.length, count);

  logic.setCursorData(8, 1, 1, 16, 16, png);
  logic.setCursorId(7);
  assert.deepEqual(last(drawn, 'cursorSize'), ['cursorSize', 32, 32]);
  logic.setCursorPosition(100, 50, 1);
  assert.deepEqual(last(drawn, 'cursorPosition'), ['cursorPosition', 96, 45]);
  logic.setCursorId(99);  // unknown: nothing
  assert.deepEqual(last(drawn, 'cursorSize'), ['cursorSize', 32, 32]);
  logic.clearCursors();
  const before = drawn.length;
  logic.setCursorId(7);
  assert.equal(drawn.length, before);
});

test('the remote-cursor switch hides and shows the picture and tells the host', async () => {
  const {logic, calls, drawn} = makeLogic();
  await logic.toggleRemoteCursor();
  assert.deepEqual(calls.at(-1), ['showRemoteCursor', true]);
  await logic.toggleRemoteCursor();
  assert.deepEqual(calls.at(-1), ['showRemoteCursor', false]);
  assert.deepEqual(last(drawn, 'cursorShown'), ['cursorShown', false]);
  assert.ok(drawn.some((d) => d[0] === 'resetVideoCursor'));
  // The next host position shows it again.
  logic.setCursorData(1, 0, 0, 8, 8, Uint8Array.from([0x89]));
  logic.setCursorPosition(5, 5, 1);
  assert.deepEqual(last(drawn, 'cursorShown'), ['cursorShown', true]);
});

test('picture mode, quality and displays reach the native object', async () => {
  const {logic, calls} = makeLogic();
  await logic.setPictureMode(ORIGINAL);
  await logic.chooseDisplay(1);
  await logic.setPictureMode(FIT);
  await logic.chooseDisplay(0);
  await logic.setQuality(2);
  assert.deepEqual(calls, [
    ['setRenderMode', 0],
    ['setActiveScreen', 1], ['setRenderMode', 0],
    ['setRenderMode', 1],
    ['setActiveScreen', 0], ['setRenderMode', 1],
    ['setQuality', 2],
  ]);
  assert.equal(logic.multiScreenState, 0);
  assert.equal(logic.panelState().quality, 2);
});

test('full screen: the caption follows the pointer, the end button shows', async () => {
  const {logic, calls, drawn} = makeLogic();
  await logic.toggleFullScreen();
  assert.deepEqual(calls.at(-1), ['setFullScreen', 0, true]);
  let caption = last(drawn, 'caption')[1];
  assert.equal(caption.visible, false);
  assert.equal(caption.endButton, true);
  assert.equal(caption.rightBox, false);
  logic.pointerAt(2);
  assert.equal(last(drawn, 'caption')[1].visible, true);
  logic.pointerAt(30);
  assert.equal(last(drawn, 'caption')[1].visible, true);
  logic.pointerAt(60);
  assert.equal(last(drawn, 'caption')[1].visible, false);
  // With the panel open the caption stays.
  logic.pointerAt(0);
  logic.togglePanel();
  logic.pointerAt(500);
  assert.equal(logic.captionVisible, true);
  assert.equal(last(drawn, 'panel')[1].open, true);
  logic.togglePanel();
  assert.equal(last(drawn, 'panel')[1].open, false);

  await logic.toggleFullScreen();
  assert.deepEqual(calls.at(-1), ['setFullScreen', 0, false]);
  caption = last(drawn, 'caption')[1];
  assert.equal(caption.visible, true);
  assert.equal(caption.endButton, false);
  assert.equal(caption.rightBox, true);
  // Outside full screen the pointer changes nothing.
  const n = drawn.length;
  logic.pointerAt(500);
  assert.equal(drawn.length, n);
});

test('the right box is hidden on macOS', () => {
  const {logic} = makeLogic({localPlatform: 'OSX'});
  assert.equal(logic.captionState().rightBox, false);
});

test('ending remote control names this call and closes the window', async () => {
  const {logic, posted, drawn} = makeLogic();
  await logic.init('4711', '{}');
  logic.endRemoteControl();
  assert.deepEqual(posted, [['close-video-window', {id: '4711', action: 2}]]);
  assert.deepEqual(drawn.at(-1), ['close']);
  logic.onRequestClose();
  assert.deepEqual(drawn.at(-1), ['close']);
});

test('startRemoteRender adds the element with the id', () => {
  const {logic} = makeLogic();
  assert.deepEqual(logic.startRemoteRender('5-remote'), {id: '5-remote'});
  assert.equal(logic.videoId, '5-remote');
});

test('full screen asks the native step for the window screen, then the window state', async () => {
  // A maximised window passes through the shown state, both ways; a shown one does not.
  const cases = [
    {start: 1, screen: 0, enter: [5], leave: [1], end: 1},
    {start: 3, screen: 1, enter: [1, 5], leave: [1, 3], end: 3},
  ];
  for (const c of cases) {
    const win = makeWindow(c.start, c.screen);
    const {logic, calls, drawn} = makeLogic({win});
    await logic.toggleFullScreen();
    assert.deepEqual(calls.at(-1), ['setFullScreen', c.screen, true], JSON.stringify(c));
    assert.deepEqual(win.asked, c.enter, JSON.stringify(c));
    assert.deepEqual(last(drawn, 'fullScreen'), ['fullScreen', true]);
    win.asked = [];
    await logic.toggleFullScreen();
    assert.deepEqual(calls.at(-1), ['setFullScreen', c.screen, false], JSON.stringify(c));
    assert.deepEqual(win.asked, c.leave, JSON.stringify(c));
    assert.equal(win.current, c.end);
    assert.deepEqual(last(drawn, 'fullScreen'), ['fullScreen', false]);
  }
});

test('the window state chooses the maximise or the restore icon', async () => {
  const {logic, calls, drawn} = makeLogic();
  assert.equal(logic.captionState().maximized, false);
  logic.onStateChange(3);
  assert.equal(last(drawn, 'caption')[1].maximized, true);
  logic.onStateChange(2);  // minimised: the icon stays
  assert.equal(last(drawn, 'caption')[1].maximized, true);
  logic.onStateChange(1);
  assert.equal(last(drawn, 'caption')[1].maximized, false);
  // A window that starts maximised starts with the restore icon.
  assert.equal(makeLogic({win: makeWindow(3)}).logic.captionState().maximized, true);
  // Pressing maximise re-applies the picture mode first.
  await logic.setPictureMode(ORIGINAL);
  await logic.maximizePressed();
  assert.deepEqual(calls.at(-1), ['setRenderMode', 0]);
  assert.ok(videoIcons.restore && videoIcons.restore !== videoIcons.maximize);
});

test('the host cursor picture becomes the video element mouse cursor with its hot spot', () => {
  const {logic, drawn} = makeLogic();
  const png = Uint8Array.from([0x89, 0x50, 0x4e, 0x47]);
  logic.setCursorData(3, 4, 6, 32, 32, png);
  assert.deepEqual(last(drawn, 'videoCursor'), ['videoCursor', {png}, 4, 6, 3]);
  logic.setCursorData(4, 1, 2, 16, 16, png);
  logic.setCursorId(3);
  assert.deepEqual(last(drawn, 'videoCursor'), ['videoCursor', {png}, 4, 6, 3]);
  // A picture that does not decode changes no cursor.
  const n = drawn.filter((d) => d[0] === 'videoCursor').length;
  logic.setCursorData(5, 0, 0, 8, 8, Uint8Array.from([1]));
  assert.equal(drawn.filter((d) => d[0] === 'videoCursor').length, n);
});

test('the switch resets the mouse cursor when used; every later picture becomes it at once', async () => {
  const png = Uint8Array.from([0x89, 0x50, 0x4e, 0x47]);
  // Switched on once; switched on and off again (the host then sends no positions).
  for (const uses of [1, 2]) {
    const {logic, calls, drawn} = makeLogic();
    logic.setCursorData(1, 2, 2, 16, 16, png);
    logic.setCursorPosition(40, 40, 1);
    for (let i = 0; i < uses; ++i) await logic.toggleRemoteCursor();
    assert.deepEqual(calls.at(-1), ['showRemoteCursor', uses === 1], `uses ${uses}`);
    const names = drawn.map((d) => d[0]);
    assert.ok(names.lastIndexOf('resetVideoCursor') > names.lastIndexOf('videoCursor'), `uses ${uses}`);
    const mark = drawn.length;
    // A new picture, and a known one again (as a new layout re-sends them), each becomes
    // the mouse cursor with its hot spot, with no host position in between.
    logic.setCursorData(2, 1, 3, 8, 8, png);
    assert.deepEqual(last(drawn, 'videoCursor'), ['videoCursor', {png}, 1, 3, 2], `uses ${uses}`);
    logic.setCursorId(1);
    assert.deepEqual(last(drawn, 'videoCursor'), ['videoCursor', {png}, 2, 2, 1], `uses ${uses}`);
    const after = drawn.slice(mark);
    assert.equal(after.some((d) => d[0] === 'resetVideoCursor' || d[0] === 'cursorPosition'), false,
                 `uses ${uses}: ${JSON.stringify(after)}`);
    // The drawn host cursor is another matter: switched off, it waits for the host's next
    // position.
    if (uses === 2) {
      assert.equal(after.some((d) => d[0] === 'cursorShown' && d[1]), false, JSON.stringify(after));
      logic.setCursorPosition(10, 10, 1);
      assert.deepEqual(last(drawn, 'cursorShown'), ['cursorShown', true]);
      assert.deepEqual(last(drawn, 'cursorPosition'), ['cursorPosition', 8, 8]);
    }
  }
});
