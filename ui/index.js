// The main window: the own id and password, the remote-id field, recent
// devices, and the script side of every call (the logic lives in logic/).
import * as env from '@env';
import {Backend} from './backend.js';
import {MyClipboard} from './clipboard.js';
import {Config} from './config.js';
import {backgrounds, icons, platformKey, platformLogo} from './icon.js';
import {MainLogic, centredGeometry, sessionNoticeText} from './logic/main.js';
import {afterInput, showsConnectButton} from './logic/remoteId.js';
import {mountSplitScreen} from './splitScreen.js';
import {formatDate, formatId, systemClock} from './tools.js';
import {windowBus} from './windowBus.js';

const frame = Window.this.frame;
const backend = new Backend(frame);
const bus = windowBus();
const $ = (id) => document.getElementById(id);
const log = (text) => console.log(text);
const isMac = env.PLATFORM === 'OSX';
// The download site is a native setting; without one the copy text has no download line.
const startParams = Window.this.parameters || {};
const DOWNLOAD_BASE = typeof startParams.downloadUrl === 'string' ? startParams.downloadUrl : '';

// The device information that peers receive is copied from these after load.
frame.userName = env.userName();
frame.machineName = env.machineName();
frame.domainName = env.domainName();
frame.language = env.language();

const store = new Config(frame);
// The engine's clipboard facility (not the web's Clipboard interface).
const facility = globalThis.Clipboard;
const clipboard = facility && typeof facility.writeHtml === 'function' ? new MyClipboard(facility) : null;

const ui = {
  showBanner(text) {
    $('banner').textContent = text;
    $('banner').hidden = false;
  },
  hideBanner() {
    $('banner').hidden = true;
  },
  redrawDevices: () => renderDevices(),
  setTheme(theme) {
    document.documentElement.setAttribute('theme', theme);
  },
};

const windows = {
  openDialog: (params) => Window.this.modal({
    url: 'dialog.htm', width: 380, height: 210, alignment: 5,
    parameters: {...params, parent: frame, frame},
  }),
  openConnectWindow: (params) => new Window({
    url: 'connectTime.htm', width: 380, height: 210, alignment: 9, parameters: params,
  }),
};

const main = new MainLogic({backend, bus, store, windows, ui, log, clock: systemClock});

// Native code may call in before the rest has loaded: each waits for it.
let markReady;
const ready = new Promise((r) => { markReady = r; });
const whenReady = (fn) => async (...args) => {
  await ready;
  return fn(...args);
};

globalThis.onConnect = whenReady((id, state) => main.onConnect(id, state));
globalThis.onDeviceInfo = whenReady((json) => main.onDeviceInfo(json));
// Refuses (reason 1) when anything on the way fails: the caller gets an answer.
globalThis.onRequestVerifyPassword = async (id, password) => {
  try {
    await ready;
    return await main.onRequestVerifyPassword(id, password);
  } catch (e) {
    log(`password check failed: ${e && e.message ? e.message : e}`);
    await frame.rejectConnect(main.selfId, 1, String(id));
    return false;
  }
};
globalThis.onClipboardData = (type, data) => {
  if (clipboard)
    clipboard.updateClipboard(type, data);
};
globalThis.onSearchDeviceInfo = (info) => {
  bus.post('searchInfo', info && typeof info === 'object' ? info.info : undefined);
};
globalThis.onStatsInfo = () => {};

bus.on('app-dialog', (data) => ready.then(() => main.onAppDialog(data)));
bus.on('close-video-window', (data) => ready.then(() => main.onCloseVideoWindow(data)));
bus.on('controlClose', (data) => main.onControlClose(data));
bus.on('welcome-update', () => renderWelcome());

// --- remote-id field and connect ---
const field = $('remote-id');
const connectButton = $('connect');
field.addEventListener('input', (e) => {
  ui.hideBanner();
  field.classList.add('typing');
  const typed = e.inputType === 'insertText' && typeof e.data === 'string' && e.data.length === 1;
  const next = afterInput(field.value, {typedOneCharacter: typed});
  if (next !== field.value || typed) {
    field.value = next;
    if (typed)
      field.setSelectionRange(next.length, next.length);
  }
  connectButton.hidden = !showsConnectButton(field.value);
});
field.addEventListener('blur', () => {
  if (!field.value)
    field.classList.remove('typing');
});
field.addEventListener('keydown', (e) => {
  if (e.key === 'Enter')
    main.connectFromField(field.value);
});
connectButton.addEventListener('click', () => main.connectFromField(field.value));

// --- id card ---
let password = '';
let eyesFlag = false;
let copyText = '';

function renderEye() {
  $('password').type = eyesFlag ? 'text' : 'password';
  $('eye').innerHTML = eyesFlag ? icons.eyeOpen : icons.eyeClosed;
  $('eye').setAttribute('aria-pressed', eyesFlag ? 'true' : 'false');
}

$('copy').innerHTML = icons.copy;
$('eye').addEventListener('click', () => {
  eyesFlag = !eyesFlag;
  renderEye();
});
$('copy').addEventListener('click', async () => {
  const area = $('copy-text');
  area.value = copyText;
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch (e) {
    copied = false;
  }
  if (!copied && clipboard)
    await facility.writeText(copyText);
  showToast('已复制设备协助ID和密码', 1000);
});

let toastTimers = [];
function showToast(text, ms) {
  const toast = $('toast');
  toastTimers.forEach((t) => clearTimeout(t));
  toast.textContent = text;
  toast.hidden = false;
  requestAnimationFrame(() => toast.classList.add('shown'));
  toastTimers = [
    setTimeout(() => toast.classList.remove('shown'), ms),
    setTimeout(() => { toast.hidden = true; }, ms + 1400),
  ];
}

async function renderWelcome() {
  const line = $('welcome');
  // Asked on every platform: where the system has no such permissions the checks
  // report granted, unless a setting says otherwise.
  const [screen, access] = await Promise.all(
      [frame.isScreenRecordingAuthorized(), frame.isForAccessibilityAccess()]);
  const granted = !!screen && !!access;
  line.replaceChildren();
  if (granted) {
    line.textContent = '将协助 ID 发送给朋友，对方即可发起协助请求';
    return;
  }
  const hint = document.createElement('span');
  hint.className = 'hint';
  hint.textContent = '如需远程控制本机，需要授予澄屿"屏幕录制"和"辅助功能"权限';
  const button = iconButton('icon-button settings', '系统权限访问授权', icons.settings);
  button.addEventListener('click', () => new Window(
      {url: 'setAuth.htm', width: 400, height: 300, alignment: 5, parameters: {frame}}));
  line.append(hint, button);
}

// --- recent devices ---
// A refresh updates the cards in place: a card replaced under the pointer loses its
// hover, which alone shows its buttons, and a click on its way to one of them.
const cards = new Map();  // device id -> {card, update(node)}

async function renderDevices() {
  const list = $('device-list');
  const nodes = (await store.getNodes()) || [];
  const ids = new Set(nodes.map((node) => String(node.id)));
  for (const [id, entry] of cards) {
    if (!ids.has(id)) {
      entry.card.remove();
      cards.delete(id);
    }
  }
  if (!nodes.length) {
    if (!list.querySelector('.empty'))
      list.replaceChildren(emptyNote());
    return;
  }
  list.querySelectorAll('.empty').forEach((e) => e.remove());
  nodes.forEach((node, i) => {
    const id = String(node.id);
    let entry = cards.get(id);
    if (entry) {
      entry.update(node);
    } else {
      entry = deviceCard(node);
      cards.set(id, entry);
    }
    // Only a card out of place moves.
    if (list.children[i] !== entry.card)
      list.insertBefore(entry.card, list.children[i] || null);
  });
}

function emptyNote() {
  const empty = document.createElement('div');
  empty.className = 'empty';
  const picture = document.createElement('div');
  picture.className = 'picture';
  picture.innerHTML = icons.emptyList;
  const line = document.createElement('div');
  line.className = 'line';
  line.textContent = '目前还未访问过任何设备，可以尝试一下喔!';
  empty.append(picture, line);
  return empty;
}

// A picture button: its name for screen readers is the tooltip's text (or, for
// one without a tooltip, what it does); Tab reaches it, Return and Space press it.
function iconButton(className, name, picture, tip) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = className;
  b.setAttribute('aria-label', name);
  if (tip)
    b.dataset.tip = tip;
  b.innerHTML = picture;
  return b;
}

function menuEntry(text) {
  const entry = document.createElement('div');
  entry.setAttribute('role', 'menuitem');
  entry.tabIndex = 0;
  entry.textContent = text;
  entry.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      entry.click();
    }
  });
  return entry;
}

function closeMenus() {
  document.querySelectorAll('.device .menu').forEach((m) => m.remove());
}
document.addEventListener('click', closeMenus);

// A device's card and how a later row of the same device updates it.
function deviceCard(node) {
  const id = String(node.id);
  const card = document.createElement('div');
  card.dataset.id = id;
  card.tabIndex = 0;
  card.setAttribute('role', 'group');
  const background = document.createElement('div');
  background.className = 'background';
  const bar = document.createElement('div');
  bar.className = 'bar';
  const name = document.createElement('input');
  name.className = 'name';
  name.readOnly = true;
  name.tabIndex = -1;
  const time = document.createElement('span');
  time.className = 'time';
  let shownPlatform = null;
  const update = (row) => {
    const platform = platformKey(row.platform);
    card.className = `device platform-${platform}`;
    if (platform !== shownPlatform) {
      background.innerHTML = backgrounds[platform];
      shownPlatform = platform;
    }
    // Peer-supplied and user texts are values, never markup. A name being edited stays.
    if (name.readOnly)
      name.value = row.alias ? String(row.alias) : formatId(id);
    card.setAttribute('aria-label', name.value);
    time.textContent = formatDate(row.lastConnectTime);
  };
  update(node);
  const go = iconButton('card-button go', '发起连接', icons.connect, '发起连接');
  go.addEventListener('click', async (e) => {
    e.stopPropagation();
    await main.connectFromCard(id);
    await renderDevices();
  });
  const more = iconButton('card-button more', '更多', icons.more, '更多');
  more.addEventListener('click', (e) => {
    e.stopPropagation();
    closeMenus();
    const menu = document.createElement('div');
    menu.className = 'menu';
    const rename = menuEntry('重命名');
    rename.addEventListener('click', (ev) => {
      ev.stopPropagation();
      menu.remove();
      name.readOnly = false;
      name.classList.add('editing');
      name.focus();
      name.setSelectionRange(name.value.length, name.value.length);
    });
    const remove = menuEntry('删除记录');
    remove.addEventListener('click', async (ev) => {
      ev.stopPropagation();
      menu.remove();
      await store.delNode(id);
      await renderDevices();
    });
    menu.append(rename, remove);
    card.append(menu);
    if (e.detail === 0)
      rename.focus();  // opened from the keyboard: the keyboard goes on in the menu
  });
  name.addEventListener('keydown', async (e) => {
    if (e.key !== 'Enter' || name.readOnly)
      return;
    const alias = name.value.trim() ? name.value : formatId(id);
    name.readOnly = true;
    name.classList.remove('editing');
    const row = await store.getNode(id);
    if (row)
      await store.setNode({...row, alias}, row.lastConnectTime);
    await renderDevices();
  });
  bar.append(name, time, go);
  card.append(background, bar, more);
  return {card, update};
}

// --- sidebar ---
$('tab-home').innerHTML = icons.home;
$('tab-home').addEventListener('click', () => {
  $('tab-home').classList.add('active');
  $('home').hidden = false;
  lanPane.hidden = true;
});
if (isMac)
  $('os-logo').innerHTML = platformLogo('OSX');
const lanPane = mountSplitScreen($('lan-root'));
lanPane.hidden = true;

// --- load ---
// Each step on its own: a store that cannot open leaves the id, the field and
// the calls working, only without password and device list.
async function step(name, fn) {
  try {
    return await fn();
  } catch (e) {
    log(`main window ${name} failed: ${e && e.message ? e.message : e}`);
    return undefined;
  }
}

async function load() {
  if (clipboard)
    await step('clipboard', () => clipboard.clearSystemClipboard());
  main.selfId = String((await step('id', () => frame.get_id())) || '');
  const opened = (await step('store', () => store.open().then(() => true))) === true;
  markReady();
  // Once a start: the document loads once.
  const notice = sessionNoticeText(startParams.sessionNotice);
  if (notice)
    ui.showBanner(notice);
  ui.setTheme((await step('theme', () => frame.isDarkMode())) ? 'dark' : 'light');
  $('self-id').value = formatId(main.selfId);
  if (opened)
    password = String((await step('password', () => store.getPassword())) || '');
  $('password').value = password;
  renderEye();
  copyText = MainLogic.copyText(main.selfId, password, DOWNLOAD_BASE);
  if (clipboard)
    clipboard.markOwn(copyText);
  await step('welcome', () => renderWelcome());
  if (opened)
    await step('devices', () => renderDevices());

  if (clipboard) {
    setInterval(async () => {
      const item = await clipboard.checkClipboard().catch(() => null);
      if (item && item.type) {
        const bytes = item.data;
        log(`send img ${bytes ? bytes.byteLength ?? bytes.length : 0}`);
        frame.sendClipboardData(item.type, bytes);
      }
    }, 500);
  }
  setInterval(() => main.pollTheme().catch((e) => log(`theme: ${e}`)), 1000);

  await step('geometry', async () => {
    const g = centredGeometry(await Window.this.workArea());
    Window.this.move(g.x, g.y, g.width, g.height);
    Window.this.minSize = [g.width, g.height];
    Window.this.maxSize = [g.width, g.height];
    Window.this.isResizable = false;
  });

  if (opened) {
    await step('config', async () => {
      const config = await store.getConfig();
      if (config && !config.devId) {
        config.devId = main.selfId;
        await store.setConfig(config);
      }
    });
  }
}

load();
