// The main window's call logic: connection states, the password check, the
// windows it opens and the events between windows. It takes the native
// wrapper, the event bus, the settings store and the clock, so that it runs
// without a window.
import {formatId} from '../tools.js';
import {decideConnect} from './remoteId.js';

export const NETWORK_ERROR_TEXT = '当前网络不可用，请检查网络设置！';
export const SELF_ID_TEXT = '请检查 ID 输入, 不能连接自己的 ID!';
// The own id is bound to another installation at the server (state -4).
export const ID_HELD_TEXT = '当前 ID 已被其他设备占用，请联系服务器管理员！';
export const VIDEO_WINDOW_FAILED_TEXT = '远程桌面窗口无法打开，请重新连接！';
// A Wayland session served through Xwayland: only X11 programs are seen and controlled.
export const XWAYLAND_TEXT = 'Wayland 会话中仅能共享和控制 X11 窗口！';

// The banner text that the start's session notice asks for, or null.
export function sessionNoticeText(notice) {
  return notice === 'xwayland' ? XWAYLAND_TEXT : null;
}

// The banner a connection state shows: null hides it.
function bannerFor(state) {
  if (state === -2)
    return NETWORK_ERROR_TEXT;
  if (state === -4)
    return ID_HELD_TEXT;
  return null;
}

export const WINDOW_WIDTH = 880;
export const WINDOW_HEIGHT = 600;

// Where the main window goes: centred on the work area, never larger than it.
export function centredGeometry(area, width = WINDOW_WIDTH, height = WINDOW_HEIGHT) {
  const w = Math.min(width, area.width);
  const h = Math.min(height, area.height);
  return {
    x: Math.trunc(area.x + (area.width - w) / 2),
    y: Math.trunc(area.y + (area.height - h) / 2),
    width: w,
    height: h,
  };
}

// What `onConnect` does for a state. `dialogOpen` tells whether a dialog for
// this id is showing, `dialogComing` whether one was asked for and is not up
// yet. Steps: {banner: text|null}, {post: [name, data]}, {videoWindow: id}.
export function connectSteps(id, state, dialogOpen, dialogComing = false) {
  const steps = [{banner: bannerFor(state)}];
  const event = dialogOpen ? 'app-state-message' : 'app-dialog';
  switch (state) {
    case 8:
      // A cancel closes the request dialog; with none showing or coming (the caller
      // gave up after a wrong remembered password) a new one would only flash and close.
      if (dialogOpen || dialogComing)
        steps.push({post: [event, {id, state}]});
      break;
    case -1: case 0: case 1: case 3: case 4: case 5: case 6:
      steps.push({post: [event, {id, state}]});
      break;
    case 2:
      if (dialogOpen)
        steps.push({post: ['app-state-message', {id, state}]});
      else
        steps.push({videoWindow: id});
      break;
    case 7:
      // Only the window of this call closes, and without a hang-up: the call is over.
      steps.push({post: ['controlClose', {id}]});
      steps.push({post: [event, {id, state}]});
      break;
    default:
      break;
  }
  return steps;
}

// The own access password against a received one: exact, never empty.
export function passwordMatches(stored, received) {
  return typeof stored === 'string' && typeof received === 'string' && stored.length > 0 &&
      stored === received;
}

// A hang-up asked for by another window: {id, action}, or nothing for the
// "being controlled" window, which ends the own serving peer's call.
export function hangupArguments(data, selfId) {
  const id = data && data.id ? String(data.id) : selfId;
  const action = data && data.action ? Number(data.action) : 1;
  return {id, action};
}

// States after which a call this side started is over (a rejection can
// still be retried from its dialog).
const CALL_OVER = new Set([-1, 7, 8]);

export class MainLogic {
  // backend: Backend; bus: {post(name, data), send(name, data)}; store: Config;
  // windows: {openDialog(params) -> Promise<value>, openConnectWindow(params) -> {close()}};
  // ui: {showBanner(text), hideBanner(), redrawDevices(), setTheme(theme)}.
  constructor({backend, bus, store, windows, ui, log = () => {}, selfId = '', clock}) {
    this.backend = backend;
    this.bus = bus;
    this.store = store;
    this.windows = windows;
    this.ui = ui;
    this.log = log;
    this.clock = clock;
    this.selfId = selfId;
    this.dialogs = new Set();   // peer ids whose dialog is showing
    this.dialogsComing = new Set();  // peer ids with an "app-dialog" not handled yet
    this.calling = new Set();   // peer ids this side started a call to
    this.controlledBy = null;   // {id, window}: the "being controlled" window
    this.requestFrom = null;    // the caller whose request the host serves now
    this.themeCurrent = 'light';
  }

  // `has_diglog` of the document: whether any dialog is showing.
  get has_diglog() {
    return this.dialogs.size > 0;
  }

  start(id, password) {
    this.calling.add(String(id));
    return password === undefined ? this.backend.start(id) : this.backend.connect(id, password);
  }

  // Connect from the remote-id field; returns what happened.
  connectFromField(text) {
    const decision = decideConnect(text, this.selfId);
    if (decision.action === 'self')
      this.ui.showBanner(SELF_ID_TEXT);
    else if (decision.action === 'start')
      this.start(decision.id);
    return decision;
  }

  // Connect from a device card: with the remembered password when there is one.
  async connectFromCard(id) {
    const password = await this.store.getNodePassword(id);
    if (password)
      await this.start(id, password);
    else
      await this.start(id);
  }

  onConnect(id, state) {
    id = String(id);
    state = Number(state);
    if (CALL_OVER.has(state))
      this.calling.delete(id);
    if (state === 1 || state === 11) {
      // A new request replaces the last one: an older caller's dialog must not accept it.
      this.requestFrom = id;
      this.bus.post('app-request', {id});
    }
    for (const step of connectSteps(id, state, this.dialogs.has(id), this.dialogsComing.has(id))) {
      if ('banner' in step) {
        if (step.banner)
          this.ui.showBanner(step.banner);
        else
          this.ui.hideBanner();
      } else if (step.post) {
        if (step.post[0] === 'app-dialog')
          this.dialogsComing.add(id);
        this.bus.post(step.post[0], step.post[1]);
      } else if (step.videoWindow) {
        this.openVideoWindow(step.videoWindow);
      }
    }
  }

  // "app-dialog": a modal dialog for the id until it closes. It closes with
  // "ok" for the video window, or "accept" when its user let the peer in.
  async onAppDialog(data) {
    if (!data || data.id === undefined)
      return;
    const id = String(data.id);
    this.dialogsComing.delete(id);
    if (this.dialogs.has(id)) {
      // A dialog for this peer is already up: it takes the state instead.
      this.bus.post('app-state-message', {id, state: data.state});
      return;
    }
    this.dialogs.add(id);
    let value;
    try {
      value = await this.windows.openDialog({
        id, state: Number(data.state), selfId: this.selfId, themeCurrent: this.themeCurrent,
        request: this.requestFrom,
      });
    } finally {
      this.dialogs.delete(id);
    }
    if (value === 'ok')
      await this.openVideoWindow(id);
    else if (value === 'accept')
      this.openControlledWindow(id);
  }

  // The call's video window. One that could not be opened has ended the call natively:
  // the banner says so, where the dialog would otherwise have closed without a word.
  async openVideoWindow(id) {
    let result;
    try {
      result = await this.backend.createVideoWindow(0, 0, 0, 0, id);
    } catch (e) {
      result = e && e.message ? e.message : String(e);
    }
    if (result === undefined || result === null || result === 0)
      return true;
    this.log(`video window for ${id} not opened: ${result}`);
    this.ui.showBanner(VIDEO_WINDOW_FAILED_TEXT);
    return false;
  }

  async onCloseVideoWindow(data) {
    const {id, action} = hangupArguments(data, this.selfId);
    this.log(`发关 hangup 给对方 id : + ${id} action: ${action}`);
    if (!data || !data.id)
      this.controlledBy = null;  // only the "being controlled" window sends it bare
    this.calling.delete(id);
    await this.backend.hangup(id, action);
  }

  onControlClose(data) {
    if (this.controlledBy && data && String(data.id) === this.controlledBy.id)
      this.controlledBy = null;
  }

  // One "being controlled" window per call; a repeated check of the same
  // caller (for a display switch) opens no second one.
  openControlledWindow(id) {
    id = String(id);
    if (this.controlledBy && this.controlledBy.id === id)
      return false;
    if (this.controlledBy)
      this.bus.post('controlClose', {id: this.controlledBy.id});
    const window = this.windows.openConnectWindow(
        {id, system: 'System', themeCurrent: this.themeCurrent});
    this.controlledBy = {id, window};
    return true;
  }

  // Controlled side: a caller's password. Anything that keeps the check from
  // running refuses the call as a wrong password would, so the caller is not
  // left waiting.
  async onRequestVerifyPassword(id, password) {
    id = String(id);
    let accepted = false;
    try {
      const stored = await this.store.getPassword();
      accepted = passwordMatches(stored, password);
    } catch (e) {
      this.log(`password check failed: ${e && e.message ? e.message : e}`);
      accepted = false;
    }
    if (this.requestFrom !== null && this.requestFrom !== id) {
      // Another caller's request came while the password was read: this answer is not its.
      this.log(`password check for ${id}: ${this.requestFrom} calls now, nothing answered`);
      return false;
    }
    if (!accepted) {
      await this.backend.rejectConnect(this.selfId, 1, id);
      return false;
    }
    // Natively only the standing request of this caller is let in: a caller that went
    // while the password was checked gets no window.
    let answer;
    try {
      answer = await this.backend.acceptConnect(this.selfId, 0, id);
    } catch (e) {
      answer = e && e.message ? e.message : e;
    }
    if (answer !== 0) {
      this.log(`password check for ${id}: its request no longer stands (${answer}); nothing opened`);
      return false;
    }
    if (this.dialogs.has(id))
      this.bus.post('app-state-message', {id, state: 8});
    this.openControlledWindow(id);
    return true;
  }

  // A peer's device information: stored only for a call this side started,
  // under that call's id.
  async onDeviceInfo(json) {
    let info;
    try {
      info = JSON.parse(String(json));
    } catch (e) {
      this.log('device info is not JSON');
      return false;
    }
    if (!info || typeof info !== 'object' || info.id === undefined || info.id === null)
      return false;
    const id = String(info.id);
    if (!this.calling.has(id)) {
      this.log(`device info for ${id}, not a call of ours: dropped`);
      return false;
    }
    const system = info.system && typeof info.system === 'object' ? info.system : {};
    const text = (v) => (typeof v === 'string' ? v : '');
    const old = await this.store.getNode(id);
    const row = old ? {...old} : {
      id, pwd: '', alias: '', hostName: '', snapshot: '', videoScaleType: 'xxx',
      videoQuality: 'xxx', isShowRemoteCursor: 0, isExitLockScreen: 0, isAudio: 0, isClipboard: 0,
    };
    row.id = id;
    row.platform = text(system.platform);
    row.userName = text(system.userName);
    await this.store.setNode(row);
    await this.ui.redrawDevices();
    return true;
  }

  // Theme poll: announce a change of the system's theme to every window.
  async pollTheme() {
    const theme = (await this.backend.isDarkMode()) ? 'dark' : 'light';
    if (theme === this.themeCurrent)
      return false;
    this.bus.post('switchtTheme', {theme});
    this.themeCurrent = theme;
    this.ui.setTheme(theme);
    this.log('sync theme to other windows');
    return true;
  }

  // The copy text of the id card; the download line only when a download site is set.
  static copyText(selfId, password, downloadBase) {
    const lines = [`澄屿协助ID：${formatId(selfId)}`, `访问密码：${password}`];
    const base = typeof downloadBase === 'string' ? downloadBase.replace(/\/+$/, '') : '';
    if (base)
      lines.push(`软件下载地址：${base}/softwaredownload.html`);
    return lines.join('\n');
  }
}
