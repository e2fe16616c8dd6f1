// The video window's page: the caption, the options panel, the video element and the
// global functions native code calls. The picture itself is drawn natively over the
// video element's rectangle, which this page reports whenever its layout changes.
import {PLATFORM} from '@env';
import {Config} from './config.js';
import {VideoWindowLogic, FIT, ORIGINAL, storeAliasLookup} from './video_window_logic.js';
import {videoIcons} from './video_window_icons.js';

const native = Window.this.VideoWindow;
const header = document.querySelector('header');
const wrapper = document.getElementById('video-wrapper');
// The scrolling box of the original size ("原始比例"), below the caption.
const container = document.querySelector('.container');
let videoView = null;
let cursorImg = null;
let cursorUrl = null;
let pointerUrl = null;
// The caption button that had the keyboard when the caption was last drawn.
let captionFocus = '';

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

// The visible part of the video element to the native picture, which draws that part of
// the whole: cut by the scrolling box (its scrollbars stay the page's) and by the caption;
// the open options panel is left to the page, the picture showing around it.
function reportVideoRect() {
  if (!videoView || !native.videoRect) return;
  const round = Math.round;
  const panel = document.querySelector('.panel');
  if (native.videoHole) {
    const p = panel ? panel.getBoundingClientRect() : null;
    if (p) native.videoHole(round(p.left), round(p.top), round(p.width), round(p.height));
    else native.videoHole(0, 0, 0, 0);
  }
  const r = videoView.getBoundingClientRect();
  let clip = {left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight};
  if (document.body.classList.contains('scrolling')) {
    const c = container.getBoundingClientRect();
    const left = c.left + container.clientLeft;
    const top = c.top + container.clientTop;
    clip = {left, top, right: left + container.clientWidth, bottom: top + container.clientHeight};
  }
  // In full screen the caption comes back from the top 3 pixels: keep them for the page.
  const keep = document.body.classList.contains('full') ? (logic.captionVisible ? 60 : 3) : 60;
  clip.top = Math.max(clip.top, keep);
  const left = Math.max(r.left, clip.left);
  const top = Math.max(r.top, clip.top);
  const width = Math.min(r.right, clip.right) - left;
  const height = Math.min(r.bottom, clip.bottom) - top;
  if (width < 1 || height < 1) {
    native.videoRect(0, 0, 0, 0, 0, 0, 0, 0);
    return;
  }
  native.videoRect(round(left), round(top), round(width), round(height), round(left - r.left),
                   round(top - r.top), round(r.width), round(r.height));
}
const resizeObserver = new ResizeObserver(reportVideoRect);
container.addEventListener('scroll', reportVideoRect, {passive: true});

// An icon button: its tooltip is its accessible name; a <button> is reached with Tab
// and pressed with Enter or Space.
function iconButton(props, title, icon) {
  return el('button', {...props, type: 'button', title, 'aria-label': title, html: icon});
}

// The options tool while its panel is open: no tooltip, which would lie over the panel's
// first row.
function markOptionsTool(open) {
  const tool = document.getElementById('options');
  if (!tool) return;
  tool.setAttribute('aria-expanded', String(open));
  if (open) tool.removeAttribute('title');
  else tool.setAttribute('title', tool.getAttribute('aria-label'));
}

const view = {
  windowSize: () => ({width: window.innerWidth, height: window.innerHeight}),
  caption(state) {
    // The redrawn caption keeps the keyboard on the same button, also when it comes back
    // after hiding (full screen).
    if (header.contains(document.activeElement)) captionFocus = document.activeElement.id;
    else if (document.activeElement && document.activeElement !== document.body) captionFocus = '';
    const focusedId = captionFocus;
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
      iconButton({class: 'tool', id: 'options', 'aria-expanded': String(logic.panelOpen),
                  onclick: (e) => {
                    logic.togglePanel();
                    // Closed with the mouse, the keys go back to the host; with the keyboard
                    // (a click of no clicks), they stay on this button.
                    if (!logic.panelOpen && e.detail > 0) native.focusVideo();
                  }}, '显示选项', videoIcons.options),
      iconButton({class: 'tool', id: 'fullscreen', 'aria-pressed': String(state.fullScreen),
                  onclick: () => logic.toggleFullScreen()},
                 '全屏', state.fullScreen ? videoIcons.leaveFull : videoIcons.full),
    ]);
    const right = el('div', {class: 'right'});
    if (state.endButton)
      right.append(el('button', {class: 'end', id: 'end', onclick: () => logic.endRemoteControl()}, ['结束远控']));
    if (state.rightBox) {
      // The engine does what the roles say, after the button's own click.
      right.append(
        iconButton({class: 'winbtn', role: 'window-minimize', id: 'minimize'}, '最小化',
                   videoIcons.minimize),
        iconButton({class: 'winbtn', role: 'window-maximize', id: 'maximize',
                    onclick: () => logic.maximizePressed()},
                   state.maximized ? '还原' : '最大化',
                   state.maximized ? videoIcons.restore : videoIcons.maximize),
        iconButton({class: 'winbtn', role: 'window-close', id: 'close'}, '关闭', videoIcons.close));
    }
    header.append(left, middle, right);
    markOptionsTool(logic.panelOpen);
    if (focusedId) {
      const again = document.getElementById(focusedId);
      if (again) again.focus();
    }
    if (logic.panelOpen) view.panel(logic.panelState());
    reportVideoRect();
  },
  panel(state) {
    let panel = document.querySelector('.panel');
    markOptionsTool(state.open);
    if (!state.open) {
      if (panel) panel.remove();
      reportVideoRect();
      return;
    }
    const opt = (text, active, onclick) =>
      el('button', {class: 'opt' + (active ? ' active' : ''), type: 'button', 'aria-pressed': String(active),
                    onclick}, [text]);
    const knob = el('div', {class: 'switch' + (state.remoteCursor ? ' on' : ''), id: 'cursor-switch',
                            role: 'switch', tabindex: '0', 'aria-label': '远程光标',
                            'aria-checked': String(state.remoteCursor),
                            onclick: () => logic.toggleRemoteCursor(),
                            onkeydown: (e) => {
                              if (e.key !== 'Enter' && e.key !== ' ') return;
                              e.preventDefault();
                              logic.toggleRemoteCursor();
                            }}, [el('div', {class: 'knob'})]);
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
    // The redrawn panel keeps the keyboard where it was.
    const focused = panel && panel.contains(document.activeElement) ?
      [...panel.querySelectorAll('button, [tabindex]')].indexOf(document.activeElement) : -1;
    if (panel) panel.replaceWith(fresh);
    else document.body.append(fresh);
    if (focused >= 0) {
      const again = fresh.querySelectorAll('button, [tabindex]')[focused];
      if (again) again.focus();
    }
    reportVideoRect();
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
    if (pointerUrl) URL.revokeObjectURL(pointerUrl);
    pointerUrl = null;
    native.videoCursor(-1);
  },
  // The host's cursor picture as the video element's mouse cursor, hot spot (x, y); the
  // native picture over the element shows the same.
  videoCursor(image, x, y, id) {
    if (!videoView) return;
    if (pointerUrl) URL.revokeObjectURL(pointerUrl);
    pointerUrl = URL.createObjectURL(image);
    videoView.style.cursor = `url("${pointerUrl}") ${Math.max(0, x)} ${Math.max(0, y)}, default`;
    native.videoCursor(id);
  },
  scrolling(on) {
    document.body.classList.toggle('scrolling', on);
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
  localPlatform: PLATFORM,
  log: (t) => console.log(t),
  win: {
    state: () => Window.this.state,
    setState: (s) => { Window.this.state = s; },
    screen: () => Window.this.screen,
  },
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
// The host's displays changed during the call: the caption's display buttons are drawn
// again, as "init" drew them, for its new list and the display shown now.
globalThis.setDisplays = (json, selected) => {
  let info;
  try {
    info = JSON.parse(json) || {};
  } catch (e) {
    console.log('setDisplays, the display list does not parse');
    return;
  }
  logic.displays = Array.isArray(info.display) ? info.display : [];
  logic.multiScreenState = Number(selected) || 0;
  view.caption(logic.captionState());
};

window.addEventListener('resize', () => {
  console.log(`window on size, 0-0-${window.innerWidth}-${window.innerHeight}`);
  native.size(window.innerWidth, window.innerHeight);
  reportVideoRect();
});
document.addEventListener('mousemove', (e) => logic.pointerAt(e.screenY));
// Over the picture the page sees no moves: leaving the caption downwards counts as one.
header.addEventListener('mouseleave', (e) => logic.pointerAt(Math.max(e.screenY, 60)));
document.addEventListener('should-close-dialog', () => Window.this.close());
window.addEventListener('statechange', (e) => logic.onStateChange(e.detail.state));
Window.this.minSize = [880, 600];
view.caption(logic.captionState());
