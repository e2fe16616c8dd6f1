// The "being controlled" window: elapsed time, "断开", and what closing it
// means. `win` is the window object, whose DisableAutoClose it keeps.
import {PositiveTiming, formatId, systemClock} from '../tools.js';

export const TEXTS = {
  caption: '正在被远控中',
  title: '您的桌面正被远控!',
  peer: '对方ID: ',
  disconnect: '断开',
};

export class ConnectWindowLogic {
  // bus: {send(name, data)}; view: {elapsed(text)}; close() closes the window.
  constructor({params, win, bus, clock = systemClock, view, close, log = () => {}}) {
    this.id = String(params.id ?? '');
    this.win = win;
    this.bus = bus;
    this.view = view;
    this.closeWindow = close;
    this.log = log;
    this.closedByPeer = false;
    this.timing = new PositiveTiming({clock, onTick: (t) => view.elapsed(t)});
  }

  peerText() {
    return TEXTS.peer + formatId(this.id);
  }

  async disconnect() {
    this.log('connect page close, 手动, 发送 hangup 通知对方');
    this.win.DisableAutoClose = 1;
    // Without data: the main window hangs up its own serving peer.
    await this.bus.send('close-video-window');
    this.timing.stop();
    this.closeWindow();
  }

  // "controlClose" names the call that ended; another call's is not ours.
  onControlClose(data) {
    if (!data || String(data.id) !== this.id)
      return false;
    this.closedByPeer = true;
    this.timing.stop();
    this.closeWindow();
    return true;
  }

  async onCloseRequest() {
    this.timing.stop();
    if (this.win.DisableAutoClose === 1 || this.closedByPeer)
      return false;
    this.win.DisableAutoClose = 1;
    this.log('connect page close, 发送 hangup 通知对方');
    await this.bus.send('close-video-window');
    return true;
  }
}
