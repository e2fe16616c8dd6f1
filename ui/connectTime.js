// The "being controlled" window (`ConnectDialog`): elapsed time and "断开".
import {ConnectWindowLogic} from './logic/connectWindow.js';
import {systemClock} from './tools.js';
import {windowBus} from './windowBus.js';

const params = Window.this.parameters || {};
const bus = windowBus();
const log = (text) => console.log(text);
const $ = (id) => document.getElementById(id);

class ConnectDialog {
  constructor() {
    Window.this.minSize = [380, 210];
    Window.this.maxSize = [380, 210];
    Window.this.isResizable = false;
    this.setTheme(params.themeCurrent);
    this.logic = new ConnectWindowLogic({
      params, win: Window.this, bus, clock: systemClock, log,
      // Only a new text is written: the same one written again is redrawn all the same,
      // which a host's screen capture then reads and encodes as a change.
      view: {elapsed: (t) => {
        const elapsed = $('elapsed');
        if (elapsed.textContent !== t)
          elapsed.textContent = t;
      }},
      close: () => Window.this.close(),
    });
    $('peer').textContent = this.logic.peerText();
    $('disconnect').addEventListener('click', () => this.logic.disconnect());
    bus.on('controlClose', (data) => this.logic.onControlClose(data));
    bus.on('switchtTheme', (data) => this.setTheme(data && data.theme));
    window.addEventListener('closerequest', () => { this.logic.onCloseRequest(); });
  }

  setTheme(theme) {
    const t = theme === 'dark' ? 'dark' : 'light';
    document.documentElement.setAttribute('theme', t);
    log(`currentThemeStyle ${t}`);
  }
}

new ConnectDialog();
