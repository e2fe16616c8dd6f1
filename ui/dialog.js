// The connection dialog (`Dialog`): renders the views that logic/dialog.js
// picks, and hands it clicks, global events and close requests.
import {Config} from './config.js';
import {DialogLogic, TEXTS, cleanPassword} from './logic/dialog.js';
import {systemClock} from './tools.js';
import {windowBus} from './windowBus.js';

const params = Window.this.parameters || {};
const frame = params.frame;
const bus = windowBus();
const body = document.getElementById('body');
const log = (text) => console.log(text);

function setTheme(theme) {
  document.documentElement.setAttribute('theme', theme === 'dark' ? 'dark' : 'light');
}
setTheme(params.themeCurrent);

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className)
    e.className = className;
  if (text !== undefined)
    e.textContent = text;
  return e;
}

function button(className, text, onClick) {
  const b = el('button', className, text);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}

class Dialog {
  constructor() {
    this.kind = null;
    this.parts = {};
    const store = new Config(frame);
    this.logic = new DialogLogic({
      params, frame, bus, store, opened: store.open(), clock: systemClock, log,
      view: {render: (m) => this.render(m), countdown: (s) => this.countdown(s)},
      close: (value) => Window.this.close(value),
    });
    // While the module runs, before the store has opened: a state sent meanwhile
    // (a cancel right after the request) reaches the dialog, and so does a close.
    bus.on('app-state-message', (data) => this.logic.onStateMessage(data));
    bus.on('app-request', (data) => this.logic.onRequest(data));
    bus.on('timeout', (data) => this.logic.onTimeout(data));
    bus.on('switchtTheme', (data) => setTheme(data && data.theme));
    window.addEventListener('closerequest', () => { this.logic.onCloseRequest(); });
    this.logic.redraw();
  }

  countdown(seconds) {
    if (this.parts.count)
      this.parts.count.textContent = String(seconds);
  }

  render(model) {
    // A redraw into the same waiting view keeps what was typed.
    if (model.kind === 'waiting' && this.kind === 'waiting') {
      this.parts.title.textContent = model.name;
      this.parts.error.classList.toggle('shown', !!model.showError);
      return;
    }
    this.kind = model.kind;
    this.parts = {};
    body.replaceChildren();
    const logic = this.logic;
    switch (model.kind) {
      case 'info':
        body.append(el('div', 'title', model.title), el('div', 'text', model.name),
            el('div', 'buttons'));
        body.lastChild.append(button('filled', '确定', () => logic.dismiss()));
        break;
      case 'waiting': {
        const title = el('div', 'title', model.name);
        const text = el('div', 'text');
        const count = el('span', 'count', '');
        text.append(TEXTS.waiting, count, 's)');
        const row = el('div', 'password-row');
        const input = el('input', 'password');
        input.type = 'password';
        input.placeholder = TEXTS.placeholder;
        input.spellcheck = false;
        const confirm = button('outlined confirm', '确认', () => submit());
        confirm.disabled = true;
        const error = el('div', 'error', TEXTS.wrongPassword);
        error.classList.toggle('shown', !!model.showError);
        const submit = () => {
          if (input.value)
            logic.confirmPassword(input.value);
        };
        input.addEventListener('input', () => {
          const clean = cleanPassword(input.value);
          if (clean !== input.value)
            input.value = clean;
          confirm.disabled = !clean;
        });
        input.addEventListener('keydown', (e) => {
          if (e.key === 'Enter')
            submit();
        });
        input.addEventListener('focus', () => error.classList.remove('shown'));
        row.append(input, confirm);
        body.append(title, text, row, error);
        this.parts = {title, count, error, input};
        break;
      }
      case 'retry': {
        body.append(el('div', 'title', model.name), el('div', 'text', model.title));
        const buttons = el('div', 'buttons');
        buttons.append(button('filled', '重新连接', () => logic.retry()),
            button('outlined', '关闭', () => logic.dismiss()));
        body.append(buttons);
        break;
      }
      case 'request': {
        body.append(el('div', 'title', model.userName),
            el('div', 'text', TEXTS.request));
        const buttons = el('div', 'buttons');
        const reject = button('outlined', '', () => logic.reject());
        const count = el('span', 'count', '');
        reject.append('拒绝（', count, 's）');
        buttons.append(button('filled', '接受', () => logic.accept()), reject);
        body.append(buttons);
        this.parts = {count};
        break;
      }
      default:
        break;
    }
  }
}

new Dialog();
