import assert from 'node:assert/strict';
import {test} from 'node:test';

import {DialogLogic, TEXTS, cleanPassword} from '../../ui/logic/dialog.js';
import {FakeClock, fakeBus, fakeFrame, fakeStore, settle} from './support/call_fakes.mjs';

const SELF = '111222333';
const PEER = '444555666';

// The frame lets the caller in unless told otherwise, as the native side does while its
// request stands.
function makeDialog(state, {store = fakeStore(), id = PEER, opened, params = {}, accept = 0} = {}) {
  const clock = new FakeClock();
  const frame = fakeFrame({get_id: SELF, acceptConnect: accept});
  const bus = fakeBus();
  const views = [];
  const countdowns = [];
  const closes = [];
  const logs = [];
  const d = new DialogLogic({
    params: {id, state, selfId: SELF, themeCurrent: 'light', ...params}, frame, bus, store, opened,
    clock,
    view: {render: (m) => views.push(m), countdown: (s) => countdowns.push(s)},
    close: (v) => closes.push(v), log: (l) => logs.push(l),
  });
  // Global events come back to the dialog as the engine would deliver them.
  bus.post = (name, data) => {
    bus.posted.push([name, data]);
    if (name === 'timeout')
      d.onTimeout(data);
  };
  return {d, clock, frame, bus, views, countdowns, closes, logs, store};
}

// Runs the window's close path the way the engine does: the close request first.
async function closeByUser(t) {
  return t.d.onCloseRequest();
}

test('Each state shows its view and runs its actions', async () => {
  const table = [
    // [state, view kind, title, native calls, closed with]
    [-1, 'info', TEXTS.notFound, [], null],
    [0, 'waiting', undefined, [], null],
    [1, 'request', undefined, [], null],
    [2, null, undefined, [], ['ok']],
    [3, 'retry', TEXTS.rejected, [['stop', PEER]], null],
    [4, 'waiting', undefined, [], null],
    [5, 'info', TEXTS.offline, [], null],
    [7, 'info', TEXTS.peerQuit, [], null],
    [8, null, undefined, [], [undefined]],
    [6, 'empty', undefined, [], null],
    [10, 'empty', undefined, [], null],
  ];
  for (const [state, kind, title, calls, closed] of table) {
    const t = makeDialog(state);
    await t.d.redraw();
    const label = `state ${state}`;
    assert.equal(t.logs[0], `dialog handleState ${state} Callee/Caller ${PEER}`, label);
    assert.equal(t.views.at(-1)?.kind ?? null, kind, label);
    if (title)
      assert.equal(t.views.at(-1).title, title, label);
    assert.deepEqual(t.frame.calls, calls, label);
    assert.deepEqual(t.closes, closed ?? [], label);
    if (state === 4)
      assert.equal(t.views.at(-1).showError, true);
    if (state === 0)
      assert.equal(t.views.at(-1).showError, false);
  }
});

test('The waiting countdown runs out into the retry view; "重新连接" starts a fresh one', async () => {
  const t = makeDialog(0);
  await t.d.redraw();
  t.clock.advance(30_000);
  await t.d.onStateMessage({id: PEER, state: 0});  // same kind of view: the countdown goes on
  t.clock.advance(29_400);
  await t.d.queue;
  assert.equal(t.countdowns.at(-1), 0);
  assert.equal(t.views.at(-1).kind, 'retry');
  assert.equal(t.views.at(-1).title, TEXTS.timedOut);
  assert.deepEqual(t.frame.calls, [['stop', PEER]]);
  assert.equal(t.d.timeout, false, 'the timeout mark is cleared');
  await t.d.retry();
  assert.deepEqual(t.frame.calls.at(-1), ['start', PEER]);
  assert.equal(t.views.at(-1).kind, 'retry', 'it stays until the next state');
  await t.d.onStateMessage({id: PEER, state: 0});
  assert.equal(t.views.at(-1).kind, 'waiting');
  const before = t.countdowns.length;
  t.clock.advance(300);
  assert.equal(t.countdowns.length, before + 1);
  assert.equal(t.countdowns.at(-1), 59, 'a new 60 s countdown');
});

test('In state 4 the countdown runs out and the view stays the waiting view', async () => {
  const t = makeDialog(0);
  await t.d.redraw();
  await t.d.onStateMessage({id: PEER, state: 4});
  t.clock.advance(60_000);
  await t.d.queue;
  assert.equal(t.views.at(-1).kind, 'waiting');
  assert.equal(t.countdowns.at(-1), 0);
  assert.deepEqual(t.frame.calls, []);
});

test('The request countdown closes the dialog with frame.stop(own id)', async () => {
  const t = makeDialog(1);
  await t.d.redraw();
  t.clock.advance(59_400);
  await t.d.queue;
  assert.deepEqual(t.frame.calls, [['stop', SELF]]);
  assert.deepEqual(t.closes, [undefined]);
  assert.equal(await closeByUser(t), 'none', 'closing then does nothing more');
  assert.equal(t.clock.active, 0);
});

test('Closing the dialog: what each state sends', async () => {
  const table = [
    [0, 'hangup', [], [['close-video-window', {id: PEER, action: 2}]]],
    [4, 'hangup', [], [['close-video-window', {id: PEER, action: 2}]]],
    [1, 'reject', [['rejectConnect', SELF, 0, PEER]], []],
    [5, 'stop', [['stop', PEER]], []],
    [6, 'stop', [['stop', PEER]], []],
    [-1, 'none', [], []],
    [3, 'none', [['stop', PEER]], []],
    [7, 'none', [], []],
  ];
  for (const [state, what, calls, posted] of table) {
    const t = makeDialog(state);
    await t.d.redraw();
    assert.equal(await closeByUser(t), what, `state ${state}`);
    assert.deepEqual(t.frame.calls, calls, `state ${state}`);
    assert.deepEqual(t.bus.posted, posted, `state ${state}`);
    assert.equal(await closeByUser(t), 'none', 'a second close does nothing');
  }
});

test('After a rejection and a retry, closing the new waiting view hangs up again', async () => {
  const t = makeDialog(0);
  await t.d.redraw();
  await t.d.onStateMessage({id: PEER, state: 3});
  assert.equal(t.views.at(-1).kind, 'retry');
  await t.d.retry();
  await t.d.onStateMessage({id: PEER, state: 0});
  assert.equal(t.views.at(-1).kind, 'waiting');
  assert.equal(await closeByUser(t), 'hangup');
  assert.deepEqual(t.bus.posted.at(-1), ['close-video-window', {id: PEER, action: 2}]);
});

test('States and countdowns of another peer do not reach this dialog', async () => {
  const t = makeDialog(0);
  await t.d.redraw();
  await t.d.onStateMessage({id: '777888999', state: 2});
  await t.d.onStateMessage({state: 2});
  await t.d.onTimeout({id: '777888999'});
  await t.d.onTimeout(undefined);
  assert.equal(t.views.at(-1).kind, 'waiting');
  assert.deepEqual(t.closes, []);
  assert.equal(t.d.state, 0);
});

test('The password field sends Latin-1 without white space', async () => {
  const cases = [['ab c中', 'abc'], ['  ', ''], ['Ab3\tdE9\n', 'Ab3dE9'], ['ÿé€', 'ÿé']];
  for (const [typed, sent] of cases)
    assert.equal(cleanPassword(typed), sent);
  const t = makeDialog(0);
  assert.equal(await t.d.confirmPassword('ab c中'), true);
  assert.equal(await t.d.confirmPassword(' 中 '), false);
  assert.deepEqual(t.frame.calls, [['verifyPassword', PEER, 'abc']]);
});

test('A typed password is remembered only when it was verified', async () => {
  const node = {id: PEER, alias: '', pwd: '', userName: 'u', platform: 'Linux'};
  const courses = [
    // [what happens after the dialog opens in state 0, remembered password]
    [async (d) => { await d.confirmPassword('right1'); await d.onStateMessage({id: PEER, state: 2}); },
      'right1'],
    [async (d) => {
      await d.confirmPassword('wrong1');
      await d.onStateMessage({id: PEER, state: 4});
      await d.onStateMessage({id: PEER, state: 2});  // the other side's user accepted by hand
    }, null],
    [async (d) => {
      await d.confirmPassword('wrong1');
      await d.onStateMessage({id: PEER, state: 4});
      await d.confirmPassword('right2');
      await d.onStateMessage({id: PEER, state: 2});
    }, 'right2'],
    [async (d) => { await d.onStateMessage({id: PEER, state: 2}); }, null],
  ];
  for (const [course, remembered] of courses) {
    const store = fakeStore({nodes: {[PEER]: {...node}}});
    const t = makeDialog(0, {store});
    await t.d.redraw();
    await course(t.d);
    assert.deepEqual(t.closes, ['ok']);
    if (remembered)
      assert.deepEqual(store.writes, [{...node, pwd: remembered}]);
    else
      assert.deepEqual(store.writes, []);
  }
  // No row for the peer: nothing is stored, the video window still opens.
  const t = makeDialog(0);
  await t.d.confirmPassword('right1');
  await t.d.onStateMessage({id: PEER, state: 2});
  assert.deepEqual(t.store.writes, []);
  assert.deepEqual(t.closes, ['ok']);
});

test('Accept and reject answer for the own id and name the caller', async () => {
  const a = makeDialog(1);
  await a.d.redraw();
  assert.equal(await a.d.accept(), true);
  assert.deepEqual(a.frame.calls, [['get_id'], ['acceptConnect', SELF, 0, PEER]]);
  assert.deepEqual(a.closes, ['accept']);
  assert.equal(await closeByUser(a), 'none');
  const r = makeDialog(1);
  await r.d.redraw();
  await r.d.reject();
  assert.deepEqual(r.frame.calls, [['rejectConnect', SELF, 0, PEER]]);
  assert.deepEqual(r.closes, [undefined]);
  assert.equal(await closeByUser(r), 'none');
});

test('The peer is shown by its alias, the request by its stored user name', async () => {
  const store = fakeStore({nodes: {[PEER]: {id: PEER, alias: '家里的电脑', userName: 'lin'}}});
  const w = makeDialog(0, {store});
  await w.d.redraw();
  assert.equal(w.views.at(-1).name, '家里的电脑');
  const r = makeDialog(1, {store});
  await r.d.redraw();
  assert.equal(r.views.at(-1).userName, 'lin');
  const unknown = makeDialog(1);
  await unknown.d.redraw();
  assert.equal(unknown.views.at(-1).userName, PEER);
});

function deferred() {
  let resolve, reject;
  const promise = new Promise((ok, fail) => { resolve = ok; reject = fail; });
  return {promise, resolve, reject};
}

test('A state that comes while the store opens is kept: a quick cancel closes the request', async () => {
  const open = deferred();
  const t = makeDialog(1, {opened: open.promise});
  t.d.redraw();  // as the document does at once
  t.d.onStateMessage({id: PEER, state: 8});
  await settle();
  assert.deepEqual(t.views, [], 'nothing is drawn before the store has opened');
  assert.deepEqual(t.closes, []);
  open.resolve();
  await t.d.queue;
  assert.deepEqual(t.views, [], 'the request view never shows');
  assert.deepEqual(t.closes, [undefined]);
  assert.equal(t.clock.active, 0, 'no countdown is left running');
  assert.equal(await closeByUser(t), 'none');
});

test('A store that fails still draws the view, and closing still answers', async () => {
  const failing = (what) => {
    const store = fakeStore();
    store[what] = async () => { throw new Error('database is locked'); };
    return store;
  };
  const courses = [
    // [label, options]
    ['the store does not open', {opened: Promise.reject(new Error('cannot open config.db'))}],
    ['getAlias fails', {store: failing('getAlias')}],
    ['getNode fails', {store: failing('getNode')}],
  ];
  for (const [label, options] of courses) {
    const r = makeDialog(1, options);
    await r.d.redraw();
    assert.equal(r.views.at(-1)?.kind, 'request', label);
    assert.equal(r.views.at(-1).userName, PEER, label);
    assert.equal(await closeByUser(r), 'reject', label);
    assert.deepEqual(r.frame.calls, [['rejectConnect', SELF, 0, PEER]], label);
    assert.ok(r.logs.some((l) => l.includes('database is locked') || l.includes('cannot open')),
        label);

    const w = makeDialog(0, options);
    await w.d.redraw();
    assert.equal(w.views.at(-1)?.kind, 'waiting', label);
    assert.equal(w.views.at(-1).name, PEER, label);
    assert.equal(await closeByUser(w), 'hangup', label);

    const ok = makeDialog(0, options);
    await ok.d.confirmPassword('right1');
    await ok.d.onStateMessage({id: PEER, state: 2});
    assert.deepEqual(ok.closes, ['ok'], `${label}: the video window still opens`);
  }
});

test('A stale "接受" accepts nothing: the dialog takes only the caller it was shown for', async () => {
  const OTHER = '777888999';
  const courses = [
    // [label, params at opening, requests announced afterwards, accepted]
    ['its own caller', {request: PEER}, [], true],
    ['shown before the main window knew the request', {}, [], true],
    ['another caller came after it opened', {request: PEER}, [OTHER], false],
    ['another caller came before it opened', {request: OTHER}, [], false],
    ['its caller called again after another', {request: PEER}, [OTHER, PEER], true],
  ];
  for (const [label, params, requests, accepted] of courses) {
    const t = makeDialog(1, {params});
    await t.d.redraw();
    for (const id of requests)
      t.d.onRequest({id});
    t.d.onRequest(undefined);
    t.d.onRequest({});
    assert.equal(await t.d.accept(), accepted, label);
    if (accepted) {
      assert.deepEqual(t.frame.calls, [['get_id'], ['acceptConnect', SELF, 0, PEER]], label);
      assert.deepEqual(t.closes, ['accept'], label);
    } else {
      assert.deepEqual(t.frame.calls, [], label);
      assert.deepEqual(t.closes, [], label);
      assert.equal(t.views.at(-1).kind, 'request', `${label}: the view stays`);
      assert.ok(t.logs.at(-1).startsWith(`dialog accept: ${PEER} no longer calls`), label);
    }
  }
});

test('A stale request dialog refuses nobody and stops nothing when it goes', async () => {
  const OTHER = '777888999';
  const ways = [
    // [label, how it goes, closed with]
    ['拒绝', (t) => t.d.reject(), [undefined]],
    ['closed by the user', (t) => closeByUser(t), []],
    ['its countdown ran out', async (t) => { t.clock.advance(59_400); await t.d.queue; }, [undefined]],
  ];
  for (const [label, go, closed] of ways) {
    const t = makeDialog(1, {params: {request: PEER}});
    await t.d.redraw();
    t.d.onRequest({id: OTHER});
    await go(t);
    assert.deepEqual(t.frame.calls, [], label);
    assert.deepEqual(t.closes, closed, label);
    assert.ok(t.logs.some((l) => l.includes(`${OTHER} does; nothing answered`)), label);
  }
});

test('"接受" that the native side refuses closes the dialog and opens nothing', async () => {
  const courses = [
    // [label, what acceptConnect answers]
    ['the caller went before the answer', -1],
    ['an error value', () => new Error('no such peer')],
    ['a thrown error', () => { throw new Error('no such peer'); }],
    ['no answer at all', () => undefined],
  ];
  for (const [label, accept] of courses) {
    const t = makeDialog(1, {accept});
    await t.d.redraw();
    assert.equal(await t.d.accept(), false, label);
    assert.deepEqual(t.frame.calls, [['get_id'], ['acceptConnect', SELF, 0, PEER]], label);
    assert.deepEqual(t.closes, [undefined], `${label}: closed without "accept"`);
    assert.ok(t.logs.at(-1).includes(`${PEER}'s request no longer stands`), label);
    assert.equal(t.clock.active, 0, `${label}: no countdown left running`);
    assert.equal(await closeByUser(t), 'none', `${label}: closing refuses nobody afterwards`);
    assert.equal(t.frame.calls.length, 2, label);
  }
});
