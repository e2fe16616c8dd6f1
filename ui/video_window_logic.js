// The video window's script logic, apart from the page: it takes the native
// VideoWindow object, the window bus, an image decoder and a view (what the page
// draws), so that tests can hand in fakes.

export const FIT = '自适应';
// The engine's window states.
export const WINDOW_SHOWN = 1;
export const WINDOW_MAXIMIZED = 3;
export const WINDOW_FULL_SCREEN = 5;
export const ORIGINAL = '原始比例';
export const CAPTION_HEIGHT = 60;

// The display buttons: none for fewer than two displays, else "1" and "2" (further
// displays get no button); the larger area gets the large button, equal areas both.
export function displayButtons(displays, selected) {
  if (!Array.isArray(displays) || displays.length < 2) return [];
  const area = (d) => (Number(d.width) || 0) * (Number(d.height) || 0);
  const a0 = area(displays[0]);
  const a1 = area(displays[1]);
  return [0, 1].map((i) => {
    const mine = i === 0 ? a0 : a1;
    const other = i === 0 ? a1 : a0;
    const large = mine >= other;
    return {index: i, label: String(i + 1), large, width: large ? 30 : 20, height: large ? 24 : 16,
            selected: i === selected};
  });
}

export function platformLogo(platform) {
  if (platform === 'OSX') return 'apple';
  if (platform === 'Windows') return 'windows';
  return 'linux';
}

// The alias lookup the window's caption uses: `makeStore()` gives a settings store
// (config.js's Config) to open; the answer is its alias for the id, or null for an
// unknown device or a store that cannot be read. The store is closed again either way.
export function storeAliasLookup(makeStore) {
  return async (id) => {
    let store = null;
    try {
      store = makeStore();
      await store.open();
      const alias = await store.getAlias(String(id));
      return alias ? String(alias) : null;
    } catch (e) {
      return null;
    } finally {
      if (store) {
        try {
          await store.close();
        } catch (e) {
          // A store that never opened has nothing to close; the lookup only read.
        }
      }
    }
  };
}

export class VideoWindowLogic {
  // native: Window.this.VideoWindow; bus: {post(name, data)}; view: the page's drawing
  // operations; decodeImage(bytes) -> image or null; lookupAlias(id) -> Promise<string|null>;
  // win: the window, {state() -> its state, setState(state), screen() -> Promise<index>}.
  constructor({native, bus, view, decodeImage, lookupAlias, localPlatform, log, win}) {
    this.native = native;
    this.bus = bus;
    this.view = view;
    this.decodeImage = decodeImage;
    this.lookupAlias = lookupAlias || (async () => null);
    this.localPlatform = localPlatform || 'Linux';
    this.log = log || (() => {});
    this.win = win || {state: () => WINDOW_SHOWN, setState: () => {}, screen: async () => -1};
    this.remoteId = '';
    this.name = '';
    this.display = {x: 0, y: 0, width: 0, height: 0};
    this.displays = [];
    this.remotePlatform = '';
    this.cursors = {};
    this.hot = {x: 0, y: 0};
    this.imageBound = false;
    // The state the window had before full screen.
    this.previousState = WINDOW_SHOWN;
    // Chooses the caption's maximise icon (true) or restore icon (false); follows the
    // window's state from the start.
    this.maxLogoFlag = this.win.state() !== WINDOW_MAXIMIZED;
    this.defaultScreen = FIT;
    this.quality = 0;
    this.remoteCursor = false;
    this.panelOpen = false;
    this.fullScreen = false;
    this.captionVisible = true;
    this.multiScreenState = 0;
    this.videoId = null;
  }

  // --- the global functions native code calls ---

  async init(id, deviceInfoJson) {
    this.remoteId = String(id);
    let info = {};
    try {
      info = JSON.parse(deviceInfoJson || '{}') || {};
    } catch (e) {
      this.log('init, device information does not parse');
    }
    let alias = null;
    try {
      alias = await this.lookupAlias(this.remoteId);
    } catch (e) {
      alias = null;
    }
    this.name = alias || this.remoteId;
    this.remotePlatform = (info.system && info.system.platform) || '';
    this.displays = Array.isArray(info.display) ? info.display : [];
    this.view.caption(this.captionState());
    const size = this.view.windowSize();
    await this.native.size(size.width, size.height);
  }

  setDisplay(x, y, w, h) {
    this.display = {x, y, width: w, height: h};
  }

  startRemoteRender(id) {
    this.videoId = id;
    return this.view.addVideo(id);
  }

  setCursorData(id, x, y, w, h, png) {
    this.hot = {x, y};
    this.view.cursorSize(w, h);
    const image = this.decodeImage(png);
    if (!image) return;
    this.imageBound = true;
    this.cursors[id] = [image, x, y, w, h];
    this.view.cursorImage(image, x, y);
    // The video element's mouse cursor is the host's picture whatever the switch says:
    // the switch only resets it at the moment it is used.
    this.view.videoCursor(image, x, y, id);
  }

  setCursorId(id) {
    const c = this.cursors[id];
    if (!c) return;
    this.hot = {x: c[1], y: c[2]};
    this.view.cursorSize(c[3], c[4]);
    this.view.cursorImage(c[0], c[1], c[2]);
    this.view.videoCursor(c[0], c[1], c[2], id);
  }

  setCursorPosition(x, y, kind) {
    if (!this.imageBound || kind !== 1) return;
    this.view.cursorPosition(x - this.hot.x, y - this.hot.y);
    this.view.cursorShown(true);
  }

  clearCursors() {
    this.cursors = {};
  }

  onRequestClose() {
    this.view.close();
  }

  // --- the user's actions ---

  async chooseDisplay(index) {
    await this.native.setActiveScreen(index);
    await this.native.setRenderMode(this.defaultScreen === FIT ? 1 : 0);
    this.multiScreenState = index;
    this.view.caption(this.captionState());
  }

  async setPictureMode(mode) {
    this.defaultScreen = mode === ORIGINAL ? ORIGINAL : FIT;
    await this.native.setRenderMode(this.defaultScreen === FIT ? 1 : 0);
    this.view.scrolling(this.defaultScreen === ORIGINAL);
    this.view.panel(this.panelState());
  }

  async setQuality(level) {
    this.quality = level;
    await this.native.setQuality(level);
    this.view.panel(this.panelState());
  }

  async toggleRemoteCursor() {
    this.remoteCursor = !this.remoteCursor;
    this.view.cursorShown(this.remoteCursor);
    this.view.resetVideoCursor();
    this.view.panel(this.panelState());
    await this.native.showRemoteCursor(this.remoteCursor);
  }

  togglePanel() {
    this.panelOpen = !this.panelOpen;
    this.view.panel(this.panelState());
  }

  // The "全屏" button: the native step (menu bar, layout) for the window's screen, then
  // the window's state; a maximised window passes through the shown state both ways.
  async toggleFullScreen() {
    const screen = await this.win.screen();
    const entering = !this.fullScreen;
    await this.native.setFullScreen(screen, entering);
    if (entering) {
      this.previousState = this.win.state();
      if (this.previousState === WINDOW_MAXIMIZED) this.win.setState(WINDOW_SHOWN);
      this.win.setState(WINDOW_FULL_SCREEN);
    } else {
      if (this.previousState === WINDOW_MAXIMIZED) this.win.setState(WINDOW_SHOWN);
      this.win.setState(this.previousState);
    }
    this.fullScreen = entering;
    this.captionVisible = !this.fullScreen;
    this.view.fullScreen(this.fullScreen);
    this.view.caption(this.captionState());
  }

  // The window's "statechange": shown sets the maximise icon, maximised the restore icon.
  onStateChange(state) {
    this.log('当前窗口的状态' + state);
    if (state === WINDOW_SHOWN) this.maxLogoFlag = true;
    else if (state === WINDOW_MAXIMIZED) this.maxLogoFlag = false;
    this.view.caption(this.captionState());
  }

  // The maximise button re-applies the picture mode before the window changes its state.
  async maximizePressed() {
    await this.native.setRenderMode(this.defaultScreen === FIT ? 1 : 0);
  }

  // The pointer's screen y while in full screen: the top 3 pixels show the caption,
  // 60 or more hide it unless the panel is open.
  pointerAt(screenY) {
    if (!this.fullScreen) return;
    if (screenY >= 0 && screenY <= 3 && !this.captionVisible) {
      this.captionVisible = true;
      this.view.caption(this.captionState());
    } else if (screenY >= CAPTION_HEIGHT && this.captionVisible && !this.panelOpen) {
      this.captionVisible = false;
      this.view.caption(this.captionState());
    }
  }

  // "结束远控": the main window hangs up this call (the remote id, action 2), then
  // this window closes.
  endRemoteControl() {
    this.bus.post('close-video-window', {id: this.remoteId, action: 2});
    this.view.close();
  }

  captionState() {
    return {
      name: this.name,
      logo: platformLogo(this.remotePlatform),
      buttons: displayButtons(this.displays, this.multiScreenState),
      visible: this.captionVisible,
      fullScreen: this.fullScreen,
      endButton: this.fullScreen,
      rightBox: !this.fullScreen && this.localPlatform !== 'OSX',
      maximized: !this.maxLogoFlag,
    };
  }

  panelState() {
    return {
      open: this.panelOpen,
      mode: this.defaultScreen,
      quality: this.quality,
      remoteCursor: this.remoteCursor,
    };
  }
}
