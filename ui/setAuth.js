// The permission window: the state of the two permissions a controlled
// computer needs, a way to their settings panes, and a poll once a second
// until both are granted. `frame` is the main window's native object.

export const PERMISSION_ROWS = Object.freeze([
  Object.freeze({
    key: 'accessibility',
    text: '辅助功能：授权后，对方才能远程控制本机的鼠标和键盘',
    pane: 'Privacy_Accessibility',
    test: 'isForAccessibilityAccess',
  }),
  Object.freeze({
    key: 'screen',
    text: '屏幕录制：授权后，对方才能远程观看本机的屏幕',
    pane: 'Privacy_ScreenCapture',
    test: 'isScreenRecordingAuthorized',
  }),
]);
export const POLL_MS = 1000;

export class SetAuth {
  // post(name, data): a global event; clock: setTimeout/clearTimeout;
  // render(auth): redraws the window from auth.granted.
  constructor({frame, post, clock = globalThis, render = async () => {}}) {
    this.frame = frame;
    this.post = post;
    this.clock = clock;
    this.render = render;
    this.granted = {accessibility: false, screen: false};
    this.timer = null;
    this.stopped = false;
  }

  async ask() {
    const answers = await Promise.all(PERMISSION_ROWS.map((r) => this.frame[r.test]()));
    PERMISSION_ROWS.forEach((r, i) => { this.granted[r.key] = !!answers[i]; });
  }

  allGranted() {
    return PERMISSION_ROWS.every((r) => this.granted[r.key]);
  }

  async start() {
    await this.ask();
    await this.render(this);
    this.schedule();
  }

  // The next tick is set once this one has finished, so ticks never overlap.
  schedule() {
    if (!this.stopped)
      this.timer = this.clock.setTimeout(() => this.tick(), POLL_MS);
  }

  async tick() {
    this.timer = null;
    if (this.allGranted()) {
      this.post('welcome-update', {});
      this.stopped = true;
      await this.render(this);
      return;
    }
    try {
      await this.ask();
    } catch (e) {
      console.log('permission check failed: ' + e.message);
    }
    await this.render(this);
    this.schedule();
  }

  // "前往授权": only a missing permission opens its pane.
  async openPane(key) {
    const row = PERMISSION_ROWS.find((r) => r.key === key);
    if (!row || this.granted[key])
      return false;
    await this.frame.openPrivacySettingPane(row.pane);
    return true;
  }

  stop() {
    this.stopped = true;
    if (this.timer !== null)
      this.clock.clearTimeout(this.timer);
    this.timer = null;
  }
}

const PICTURES = {
  accessibility: "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 30 30'%3E%3Crect width='30' height='30' rx='10' fill='%23037afb'/%3E%3Ccircle cx='15' cy='8' r='2.5' fill='%23fff'/%3E%3Cpath d='M8 12h14M15 12v6l-4 6M15 18l4 6' stroke='%23fff' stroke-width='2' fill='none' stroke-linecap='round'/%3E%3C/svg%3E",
  screen: "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 30 30'%3E%3Crect width='30' height='30' rx='10' fill='%23f5a623'/%3E%3Crect x='7' y='8' width='16' height='11' rx='1.5' fill='none' stroke='%23fff' stroke-width='2'/%3E%3Cpath d='M11 23h8M15 19v4' stroke='%23fff' stroke-width='2'/%3E%3C/svg%3E",
};

// Draws the rows into `list`; the theme is read at every redraw. The rows are made once
// and then only changed: a row made anew at a poll would lose a click whose press came
// before it and whose release after.
export async function drawPermissions(doc, list, auth) {
  const theme = (await auth.frame.isDarkMode()) ? 'dark' : 'light';
  console.log('currentThemeStyle' + theme);
  doc.documentElement.setAttribute('theme', theme);
  for (const row of PERMISSION_ROWS) {
    const item = list.querySelector(`.perm-row[data-key="${row.key}"]`) ||
      list.appendChild(makePermissionRow(doc, auth, row));
    const granted = auth.granted[row.key];
    item.querySelector('.perm-dot').className = 'perm-dot ' + (granted ? 'granted' : 'missing');
    item.querySelector('.perm-word').textContent = granted ? '已授权' : '未授权';
    item.querySelector('.perm-button').className = 'perm-button' + (granted ? ' inactive' : '');
  }
}

function makePermissionRow(doc, auth, row) {
  const item = doc.createElement('div');
  item.className = 'perm-row';
  item.dataset.key = row.key;
  const pic = doc.createElement('img');
  pic.className = 'perm-picture';
  pic.src = PICTURES[row.key];
  pic.alt = '';
  const body = doc.createElement('div');
  body.className = 'perm-body';
  const textEl = doc.createElement('div');
  textEl.className = 'perm-text';
  textEl.textContent = row.text;
  const state = doc.createElement('div');
  state.className = 'perm-state';
  const dot = doc.createElement('span');
  dot.className = 'perm-dot';
  const word = doc.createElement('span');
  word.className = 'perm-word';
  const button = doc.createElement('button');
  button.className = 'perm-button';
  button.textContent = '前往授权';
  // Whether it opens anything is decided at the click, from the state then.
  button.addEventListener('click', () => {
    auth.openPane(row.key).catch((e) => console.log('openPrivacySettingPane failed: ' + e.message));
  });
  state.append(dot, word, button);
  body.append(textEl, state);
  item.append(pic, body);
  return item;
}
