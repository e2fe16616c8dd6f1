// The video window's page: the caption, the options panel, the video element and the
// global functions native code calls. The picture itself is drawn natively over the
// video element's rectangle, which this page reports whenever its layout changes.
import {Config} from './config.js';
import {VideoWindowLogic, FIT, ORIGINAL, storeAliasLookup} from './video_window_logic.js';
import {videoIcons} from './video_window_icons.js';

const native = Window.this.VideoWindow;
const header = document.querySelector('header');
const wrapper = document.getElementById('video-wrapper');
let videoView = null;
let cursorImg = null;
let cursorUrl = null;

function el(tag, props = {}, children = []) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') e.className = v;
    else if (k === 'html') e.innerHTML = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
}

// The video element's rectangle to the native picture; nothing while a menu covers it.
let areaVisible = true;
function reportVideoRect() {
  if (!videoView || !native.videoRect) return;
  const r = videoView.getBoundingClientRect();
  let top = r.top;
  let height = r.height;
  // In full screen the caption comes back from the top 3 pixels: keep them for the page.
  if (document.body.classList.contains('full')) {
    const keep = logic.captionVisible ? 60 : 3;
    if (top < keep) {
      height -= keep - top;
      top = keep;
    }
  }
  if (!areaVisible || r.width < 1 || height < 1) native.videoRect(0, 0, 0, 0);
  else native.videoRect(Math.round(r.left), Math.round(top), Math.round(r.width), Math.round(height));
}
const resizeObserver = new ResizeObserver(reportVideoRect);

const view = {
  windowSize: () => ({width: window.innerWidth, height: window.innerHeight}),
  caption(state) {
    header.replaceChildren();
    if (!state.visible) {
      header.hidden = true;
      reportVideoRect();
      return;
    }
    header.hidden = false;
    const left = el('div', {class: 'left'}, [
      el('span', {class: 'logo', html: videoIcons[state.logo]}),
      el('span', {class: 'name'}, [state.name]),
    ]);
    for (const b of state.buttons) {
      const button = el('button', {class: 'screen' + (b.selected ? ' selected' : ''), 'data-screen': String(b.index),
                                   onclick: () => logic.chooseDisplay(b.index)}, [b.label]);
      button.style.width = b.width + 'px';
      button.style.height = b.height + 'px';
      left.append(button);
    }
    const middle = el('div', {class: 'middle'}, [
      el('button', {class: 'tool', id: 'options', title: '显示选项', html: videoIcons.options,
                    onclick: () => logic.togglePanel()}),
      el('button', {class: 'tool', id: 'fullscreen', title: '全屏',
                    html: state.fullScreen ? videoIcons.leaveFull : videoIcons.full,
                    onclick: () => logic.toggleFullScreen()}),
    ]);
    const right = el('div', {class: 'right'});
    if (state.endButton)
      right.append(el('button', {class: 'end', id: 'end', onclick: () => logic.endRemoteControl()}, ['结束远控']));
    if (state.rightBox) {
      right.append(
        el('button', {class: 'winbtn', role: 'window-minimize', html: videoIcons.minimize}),
        el('button', {class: 'winbtn', role: 'window-maximize', html: videoIcons.maximize,
                      onclick: () => native.setRenderMode(logic.defaultScreen === FIT ? 1 : 0)}),
        el('button', {class: 'winbtn', role: 'window-close', id: 'close', html: videoIcons.close,
                      onclick: () => Window.this.close()}));
    }
    header.append(left, middle, right);
    if (logic.panelOpen) view.panel(logic.panelState());
    reportVideoRect();
  },
  panel(state) {
    let panel = document.querySelector('.panel');
    if (!state.open) {
      if (panel) panel.remove();
      return;
    }
    const opt = (text, active, onclick) => el('button', {class: 'opt' + (active ? ' active' : ''), onclick}, [text]);
    const knob = el('div', {class: 'switch' + (state.remoteCursor ? ' on' : ''), id: 'cursor-switch',
                            onclick: () => logic.toggleRemoteCursor()}, [el('div', {class: 'knob'})]);
    const fresh = el('div', {class: 'panel', onclick: (e) => e.stopPropagation()}, [
      el('div', {class: 'row'}, [el('span', {class: 'label'}, ['画面比例']),
        opt('自适配', state.mode === FIT, () => logic.setPictureMode(FIT)),
        opt('原始比例', state.mode === ORIGINAL, () => logic.setPictureMode(ORIGINAL))]),
      el('div', {class: 'row'}, [el('span', {class: 'label'}, ['画质选择']),
        opt('自适配', state.quality === 0, () => logic.setQuality(0)),
        opt('低码率', state.quality === 1, () => logic.setQuality(1)),
        opt('高码率', state.quality === 2, () => logic.setQuality(2))]),
      el('div', {class: 'row'}, [el('span', {class: 'label'}, ['远程光标']), knob]),
    ]);
    if (panel) panel.replaceWith(fresh);
    else document.body.append(fresh);
  },
  addVideo(id) {
    videoView = el('video', {class: 'generator', id, vid: id});
    cursorImg = el('img', {id: 'cursor'});
    videoView.append(el('div', {style: 'position: relative'}, [cursorImg]));
    wrapper.append(videoView);
    resizeObserver.observe(videoView);
    resizeObserver.observe(document.body);
    return videoView;
  },
  cursorSize(w, h) {
    if (!cursorImg) return;
    cursorImg.style.width = w + 'px';
    cursorImg.style.height = h + 'px';
  },
  cursorImage(image) {
    if (!cursorImg) return;
    if (cursorUrl) URL.revokeObjectURL(cursorUrl);
    cursorUrl = URL.createObjectURL(image);
    cursorImg.src = cursorUrl;
  },
  cursorPosition(x, y) {
    if (!cursorImg) return;
    cursorImg.style.left = x + 'px';
    cursorImg.style.top = y + 'px';
  },
  cursorShown(on) {
    if (cursorImg) cursorImg.style.display = on ? 'block' : 'none';
  },
  resetVideoCursor() {
    if (videoView) videoView.style.cursor = 'default';
  },
  scrolling(on) {
    document.body.classList.toggle('scrolling', on);
  },
  videoAreaVisible(on) {
    areaVisible = on;
    reportVideoRect();
  },
  fullScreen(on) {
    document.body.classList.toggle('full', on);
  },
  close: () => Window.this.close(),
};

// A PNG's bytes as an image the page can show; null when they are not a PNG.
function decodeImage(bytes) {
  const b = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes;
  if (!b || b.length < 8 || b[0] !== 0x89 || b[1] !== 0x50 || b[2] !== 0x4e || b[3] !== 0x47) return null;
  return new Blob([b], {type: 'image/png'});
}

// The alias the user gave this device in the main window's list, from the UI database.
// No frame: the lookup never asks for the access password.
const lookupAlias = storeAliasLookup(() => new Config(null));

const logic = new VideoWindowLogic({
  native,
  bus: {post: (name, data) => Window.post(name, data)},
  view,
  decodeImage,
  lookupAlias,
  localPlatform: 'Linux',
  log: (t) => console.log(t),
});

// The global functions native code calls.
globalThis.init = (id, json) => logic.init(id, json);
globalThis.setDisplay = (x, y, w, h) => logic.setDisplay(x, y, w, h);
globalThis.startRemoteRender = (id) => logic.startRemoteRender(id);
globalThis.setCursorData = (id, x, y, w, h, png) => logic.setCursorData(id, x, y, w, h, png);
globalThis.setCursorId = (id) => logic.setCursorId(id);
globalThis.setCursorPosition = (x, y, kind) => logic.setCursorPosition(x, y, kind);
globalThis.clearCursors = () => logic.clearCursors();
globalThis.onRequestClose = () => logic.onRequestClose();

window.addEventListener('resize', () => {
  console.log(`window on size, 0-0-${window.innerWidth}-${window.innerHeight}`);
  native.size(window.innerWidth, window.innerHeight);
  reportVideoRect();
});
document.addEventListener('mousemove', (e) => logic.pointerAt(e.screenY));
// Over the picture the page sees no moves: leaving the caption downwards counts as one.
header.addEventListener('mouseleave', (e) => logic.pointerAt(Math.max(e.screenY, 60)));
document.addEventListener('should-close-dialog', () => Window.this.close());
Window.this.minSize = [880, 600];
view.caption(logic.captionState());
