// The connection dialog's state machine: which view a state shows, what each
// state and button does, and what closing the dialog means. The document
// renders the view models and forwards clicks, events and close requests.
import {CountDown, systemClock} from '../tools.js';

export const TEXTS = {
  caption: '连接',
  notFound: '对方ID不存在或不在线!',
  waiting: '正在等待对方接受连接(',
  placeholder: '输入密码无需等待',
  wrongPassword: '密码错误,请重新输入!',
  timedOut: '连接请求已超时!',
  request: '对方正在向您发起远程控制请求...',
  rejected: '对方拒绝你的连接!',
  offline: '对端已下线!',
  peerQuit: '对方退出协助!',
};

function errorText(e) {
  return e && e.message ? e.message : String(e);
}

// What may be sent as a password: Latin-1 only, no white space.
export function cleanPassword(text) {
  return String(text ?? '').replace(/[^\u0000-\u00ff]/g, '').replace(/\s+/g, '');
}

// view: {render(model), countdown(seconds)}; close(value) closes the window.
// opened: the store's opening; events and redraws may come before it settles,
// and a store that fails to open leaves the views drawn from the parameters.
export class DialogLogic {
  constructor({params, frame, bus, store, opened, clock = systemClock, view, close,
               log = () => {}}) {
    this.id = String(params.id ?? '');
    // The caller the host serves now, as the main window last reported it: a
    // request dialog accepts only while that is its own caller.
    this.currentRequest = params.request === undefined || params.request === null ?
        this.id : String(params.request);
    this.state = Number(params.state);
    this.selfId = String(params.selfId ?? '');
    this.frame = frame;
    this.bus = bus;
    this.store = store;
    this.clock = clock;
    this.view = view;
    this.closeWindow = close;
    this.log = log;
    this.password = '';
    this.passwordFailed = false;  // a wrong-password state came after the last verification
    this.timeout = false;
    this.disableAutoClose = false;
    this.retrying = false;
    this.countdown = null;
    this.kind = null;
    this.closed = false;
    this.storeOpen = Promise.resolve(opened).then(() => true, (e) => {
      this.log(`dialog: the settings store did not open: ${errorText(e)}`);
      return false;
    });
    this.queue = this.storeOpen.then(() => {});
  }

  // A store read that fails, or a store that never opened, counts as no row.
  async read(what, fn) {
    if (!(await this.storeOpen))
      return undefined;
    try {
      return await fn();
    } catch (e) {
      this.log(`dialog: ${what} failed: ${errorText(e)}`);
      return undefined;
    }
  }

  // Events that concern another peer's dialog are not ours.
  mine(data) {
    return data && data.id !== undefined && String(data.id) === this.id;
  }

  onStateMessage(data) {
    if (!this.mine(data) || data.state === undefined)
      return this.queue;
    this.state = Number(data.state);
    if (this.state === 4)
      this.passwordFailed = true;
    return this.redraw();
  }

  // "app-request": the host now serves this caller's request.
  onRequest(data) {
    if (data && data.id !== undefined && data.id !== null)
      this.currentRequest = String(data.id);
  }

  onTimeout(data) {
    if (!this.mine(data))
      return this.queue;
    this.timeout = true;
    return this.redraw();
  }

  // Redraws run one after the other, each with the state at its time.
  redraw() {
    this.queue = this.queue.then(() => this.draw())
        .catch((e) => this.log(`dialog: ${errorText(e)}`));
    return this.queue;
  }

  async peerName() {
    const alias = await this.read('getAlias', () => this.store.getAlias(this.id));
    return alias ? String(alias) : this.id;
  }

  startCountdown(kind) {
    if (this.countdown && this.kind === kind)
      return;
    this.stopCountdown();
    this.countdown = new CountDown({
      clock: this.clock,
      onTick: (s) => this.view.countdown(s),
      onTimeout: () => this.bus.post('timeout', {id: this.id}),
    });
  }

  stopCountdown() {
    if (this.countdown)
      this.countdown.stop();
    this.countdown = null;
  }

  show(model) {
    if (model.kind !== 'waiting' && model.kind !== 'request')
      this.stopCountdown();
    this.kind = model.kind;
    this.view.render(model);
  }

  async draw() {
    if (this.closed)
      return;
    const state = this.state;
    this.log(`dialog handleState ${state} Callee/Caller ${this.id}`);
    const name = await this.peerName();
    switch (state) {
      case -1:
        this.disableAutoClose = true;
        this.show({kind: 'info', title: TEXTS.notFound, name});
        return;
      case 0:
      case 4:
        if (state === 0 && this.timeout) {
          await this.frame.stop(this.id);
          this.timeout = false;
          this.show({kind: 'retry', title: TEXTS.timedOut, name});
          return;
        }
        if (this.retrying && this.kind !== 'waiting') {
          // "重新连接" began a new attempt: closing it hangs up again.
          this.retrying = false;
          this.disableAutoClose = false;
        }
        this.startCountdown('waiting');
        this.show({kind: 'waiting', name, showError: state === 4});
        return;
      case 1: {
        if (this.timeout) {
          this.disableAutoClose = true;
          if (!this.stale('timeout'))
            await this.frame.stop(this.selfId);
          this.finish();
          return;
        }
        const row = await this.read('getNode', () => this.store.getNode(this.id));
        const userName = row && row.userName ? String(row.userName) : name;
        this.startCountdown('request');
        this.show({kind: 'request', userName, name});
        return;
      }
      case 2: {
        const row = await this.read('getNode', () => this.store.getNode(this.id));
        if (row && this.password && !this.passwordFailed)
          await this.read('setNode', () => this.store.setNode({...row, pwd: this.password}));
        this.disableAutoClose = true;
        this.finish('ok');
        return;
      }
      case 3:
        await this.frame.stop(this.id);
        this.disableAutoClose = true;
        this.show({kind: 'retry', title: TEXTS.rejected, name});
        return;
      case 5:
        this.show({kind: 'info', title: TEXTS.offline, name});
        return;
      case 7:
        this.disableAutoClose = true;
        this.show({kind: 'info', title: TEXTS.peerQuit, name});
        return;
      case 8:
        this.disableAutoClose = true;
        this.finish();
        return;
      default:
        this.show({kind: 'empty'});
    }
  }

  finish(value) {
    this.stopCountdown();
    this.closed = true;
    this.closeWindow(value);
  }

  // "确认" or Return in the password field.
  async confirmPassword(text) {
    const password = cleanPassword(text);
    if (!password)
      return false;
    this.password = password;
    this.passwordFailed = false;
    await this.frame.verifyPassword(this.id, password);
    return true;
  }

  // The request this dialog was shown for is gone and another caller's is served: its
  // answers (accept, reject, the countdown's stop) would reach that caller instead.
  stale(what) {
    if (this.currentRequest === this.id)
      return false;
    this.log(`dialog ${what}: ${this.id} no longer calls, ${this.currentRequest} does; ` +
        'nothing answered');
    return true;
  }

  // The native side lets the caller in only while its request is the one standing (0);
  // a caller that went meanwhile is let in by nobody, and no window opens for it.
  async accept() {
    if (this.stale('accept'))
      return false;
    const own = await this.frame.get_id();
    if (own)
      this.selfId = String(own);
    this.disableAutoClose = true;
    let answer;
    try {
      answer = await this.frame.acceptConnect(this.selfId, 0, this.id);
    } catch (e) {
      answer = errorText(e);
    }
    if (answer !== 0) {
      this.log(`dialog accept: ${this.id}'s request no longer stands (${answer}); nothing opened`);
      this.finish();
      return false;
    }
    // The main window opens the "being controlled" window, one per call.
    this.finish('accept');
    return true;
  }

  async reject() {
    this.disableAutoClose = true;
    if (!this.stale('reject'))
      await this.frame.rejectConnect(this.selfId, 0, this.id);
    this.finish();
  }

  async retry() {
    this.retrying = true;
    await this.frame.start(this.id);
  }

  // "关闭" and "确定": an ordinary close, judged by onCloseRequest.
  dismiss() {
    this.stopCountdown();
    this.closed = true;
    this.closeWindow();
  }

  // Every way of closing comes here first (once per close).
  async onCloseRequest() {
    this.stopCountdown();
    this.closed = true;
    if (this.disableAutoClose)
      return 'none';
    this.disableAutoClose = true;
    if (this.state === 1) {
      if (this.stale('close'))
        return 'none';
      await this.frame.rejectConnect(this.selfId, 0, this.id);
      return 'reject';
    }
    if (this.state === 0 || this.state === 4) {
      this.bus.post('close-video-window', {id: this.id, action: 2});
      return 'hangup';
    }
    await this.frame.stop(this.id);
    return 'stop';
  }
}
