// The permission window's poll and buttons, on a fake clock.
import assert from 'node:assert/strict';
import {describe, it} from 'node:test';

import {PERMISSION_ROWS, SetAuth} from '../../ui/setAuth.js';
import {FakeClock} from './support/fake_clock.mjs';

function setup({screen = false, accessibility = false} = {}) {
  const state = {screen, accessibility};
  const frame = {
    asked: 0,
    opened: [],
    async isScreenRecordingAuthorized() { ++this.asked; return state.screen; },
    async isForAccessibilityAccess() { ++this.asked; return state.accessibility; },
    async openPrivacySettingPane(pane) { this.opened.push(pane); },
    async isDarkMode() { return false; },
  };
  const posted = [];
  const renders = [];
  const clock = new FakeClock();
  const auth = new SetAuth({
    frame, clock, post: (name, data) => posted.push(name),
    render: async (a) => renders.push({...a.granted}),
  });
  return {state, frame, posted, renders, clock, auth};
}

describe('the once-a-second poll', () => {
  it('with both granted at the start: "welcome-update" a second later, then it stops', async () => {
    const t = setup({screen: true, accessibility: true});
    await t.auth.start();
    assert.deepEqual(t.renders, [{screen: true, accessibility: true}]);
    await t.clock.advance(999);
    assert.deepEqual(t.posted, []);
    await t.clock.advance(1);
    assert.deepEqual(t.posted, ['welcome-update']);
    assert.equal(t.renders.length, 2);
    assert.equal(t.clock.pending(), 0);
    await t.clock.advance(10000);
    assert.deepEqual(t.posted, ['welcome-update']);
  });

  it('one permission granted meanwhile turns its row within two seconds; the other stays', async () => {
    const t = setup();
    await t.auth.start();
    t.state.screen = true;
    await t.clock.advance(2000);
    assert.deepEqual(t.renders.at(-1), {screen: true, accessibility: false});
    assert.deepEqual(t.posted, []);
    assert.equal(t.clock.pending(), 1);
    t.state.accessibility = true;
    await t.clock.advance(1000);  // sees both
    assert.deepEqual(t.posted, []);
    await t.clock.advance(1000);  // both were granted at the previous tick
    assert.deepEqual(t.posted, ['welcome-update']);
    assert.equal(t.clock.pending(), 0);
  });

  it('never starts a tick while the previous one waits for its answers', async () => {
    const t = setup();
    await t.auth.start();
    let release;
    const gate = new Promise((r) => { release = r; });
    t.frame.isScreenRecordingAuthorized = async () => { await gate; return false; };
    await t.clock.advance(1000);
    await t.clock.advance(5000);
    assert.equal(t.clock.pending(), 0);
    release();
    await t.clock.advance(0);
    assert.equal(t.clock.pending(), 1);
  });

  it('keeps polling after a failed check', async () => {
    const t = setup();
    await t.auth.start();
    t.frame.isForAccessibilityAccess = async () => { throw new Error('gone'); };
    await t.clock.advance(1000);
    assert.equal(t.clock.pending(), 1);
  });
});

describe('"前往授权"', () => {
  for (const row of PERMISSION_ROWS) {
    it(`opens ${row.pane} only while ${row.key} is missing`, async () => {
      const t = setup();
      await t.auth.start();
      assert.equal(await t.auth.openPane(row.key), true);
      assert.deepEqual(t.frame.opened, [row.pane]);
      t.state[row.key] = true;
      await t.clock.advance(1000);
      assert.equal(await t.auth.openPane(row.key), false);
      assert.deepEqual(t.frame.opened, [row.pane]);
    });
  }

  it('has the two rows with their panes', () => {
    assert.deepEqual(PERMISSION_ROWS.map((r) => r.pane), ['Privacy_Accessibility', 'Privacy_ScreenCapture']);
  });
});
