// Page side of the script bridge. Runs at document start in every top frame;
// BOOT (prepended by the engine) describes the window's objects.
(() => {
  'use strict';
  if (globalThis.__quorvale)
    return;
  const boot = BOOT;
  const channel = window.webkit.messageHandlers.quorvale;

  // --- values: the same tagged JSON as the native codec ---
  const proxies = new Map();        // handle -> WeakRef(proxy)
  const handleOf = new WeakMap();   // proxy -> handle
  const seen = new Map();           // handle -> times native has issued it
  const fixed = new Set();          // handles that are never released
  const registry = new FinalizationRegistry((h) => {
    const ref = proxies.get(h);
    if (ref && ref.deref() !== undefined)
      return;
    proxies.delete(h);
    const n = seen.get(h) || 0;
    seen.delete(h);
    channel.postMessage(JSON.stringify({op: 'release', h, n})).catch(() => {});
  });

  function toBase64(u8) {
    let s = '';
    for (let i = 0; i < u8.length; i += 0x8000)
      s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return btoa(s);
  }
  function fromBase64(b) {
    const s = atob(b);
    const u8 = new Uint8Array(s.length);
    for (let i = 0; i < s.length; ++i)
      u8[i] = s.charCodeAt(i);
    return u8.buffer;
  }

  function encode(v, depth = 0) {
    if (depth > 64)
      throw new Error('value nested too deeply');
    if (v === undefined || typeof v === 'function' || typeof v === 'symbol')
      return {$q: 'u'};
    if (v === null || typeof v === 'boolean' || typeof v === 'string')
      return v;
    if (typeof v === 'number')
      return Number.isFinite(v) ? v : {$q: 'n', v: String(v)};
    if (typeof v === 'bigint')
      return Number(v);
    if (handleOf.has(v))
      return {$q: 'a', h: handleOf.get(v)};
    if (v instanceof ArrayBuffer)
      return {$q: 'b', d: toBase64(new Uint8Array(v))};
    if (ArrayBuffer.isView(v))
      return {$q: 'b', d: toBase64(new Uint8Array(v.buffer, v.byteOffset, v.byteLength))};
    if (v instanceof Error)
      return {$q: 'e', m: String(v.message)};
    if (Array.isArray(v))
      return v.map((x) => encode(x, depth + 1));
    return {$q: 'm', v: Object.keys(v).map((k) => [k, encode(v[k], depth + 1)])};
  }

  function decode(j) {
    if (j === null || typeof j !== 'object')
      return j;
    if (Array.isArray(j))
      return j.map(decode);
    switch (j.$q) {
      case 'u': return undefined;
      case 'n': return Number(j.v);
      case 'b': return fromBase64(j.d);
      case 'e': return new Error(j.m);
      case 'a': return assetProxy(j);
      case 'm': {
        const o = {};
        for (const [k, v] of j.v)
          o[k] = decode(v);
        return o;
      }
    }
    return undefined;
  }

  // --- calls to native code: every one is a Promise ---
  let pending = 0;
  let started = 0;  // calls ever posted
  let idleWaiters = [];
  function settle() {
    if (--pending === 0) {
      const w = idleWaiters;
      idleWaiters = [];
      w.forEach((f) => f());
    }
  }
  function post(msg) {
    ++pending;
    ++started;
    let text;
    try {
      text = JSON.stringify(msg);
    } catch (e) {
      settle();
      return Promise.reject(e);
    }
    return channel.postMessage(text).then((reply) => {
      settle();
      const r = JSON.parse(reply);
      if ('e' in r)
        throw new Error(r.e);
      return decode(r.v);
    }, (err) => {
      settle();
      throw err;
    });
  }

  // A request that the document's readiness does not wait for: log lines,
  // modal windows (open for as long as the user likes).
  function postQuiet(msg) {
    let text;
    try {
      text = JSON.stringify(msg);
    } catch (e) {
      return Promise.reject(e);
    }
    return channel.postMessage(text).then((reply) => {
      const r = JSON.parse(reply);
      if ('e' in r)
        throw new Error(r.e);
      return decode(r.v);
    });
  }

  function keyOf(prop) {
    return /^-?\d+$/.test(prop) ? Number(prop) : prop;
  }

  function assetProxy(d) {
    if (d.c !== undefined) {
      seen.set(d.h, (seen.get(d.h) || 0) + 1);
      const old = proxies.get(d.h);
      const live = old && old.deref();
      if (live)
        return live;
    } else {
      // A handle the script passed back; it is known already.
      const old = proxies.get(d.h);
      return old ? old.deref() : undefined;
    }
    const methods = new Set(d.m);
    const props = new Set(d.p);
    const readOnly = new Set(d.r);
    const target = {};
    const proxy = new Proxy(target, {
      get(_, prop) {
        if (typeof prop === 'symbol') {
          if (prop === Symbol.toStringTag)
            return d.c;
          return undefined;
        }
        if (methods.has(prop))
          return (...args) => post({op: 'call', h: d.h, m: prop, a: encode(args)});
        if (props.has(prop))
          return post({op: 'get', h: d.h, p: prop});
        if (prop === 'then' || prop === 'toJSON')
          return undefined;
        // toString, valueOf and the like stay the object's own.
        if (prop in Object.prototype)
          return Reflect.get(target, prop);
        if (d.i)
          return post({op: 'item', h: d.h, k: keyOf(prop)});
        return undefined;
      },
      set(_, prop, v) {
        if (typeof prop !== 'string' || !props.has(prop) || readOnly.has(prop))
          return false;
        post({op: 'set', h: d.h, p: prop, v: encode(v)}).catch((e) => console.error(e));
        return true;
      },
      has(_, prop) {
        return methods.has(prop) || props.has(prop);
      },
      ownKeys() {
        return [];
      },
    });
    proxies.set(d.h, new WeakRef(proxy));
    handleOf.set(proxy, d.h);
    if (d.f)
      fixed.add(d.h);
    else
      registry.register(proxy, d.h);
    return proxy;
  }

  // --- calls from native code ---
  function errorText(e) {
    if (e instanceof Error)
      return String(e.message);
    return String(e);
  }
  async function callGlobal(name, argsJson) {
    const fn = globalThis[name];
    if (typeof fn !== 'function')
      return JSON.stringify({missing: true});
    try {
      const args = decode(JSON.parse(argsJson));
      const r = await fn.apply(globalThis, args);
      return JSON.stringify({v: encode(r)});
    } catch (e) {
      return JSON.stringify({e: errorText(e)});
    }
  }

  // Resolves once the document has loaded and no call to native code that its
  // scripts started is still open (nor one started right after those). WebKit may
  // resolve a reply's promise without a microtask checkpoint of its own, so the
  // caller's continuation can run only at the end of the next task: quiet is two
  // checks a task apart with nothing open and nothing started between them.
  async function quiesce() {
    if (document.readyState !== 'complete')
      await new Promise((r) => window.addEventListener('load', r, {once: true}));
    let quietSince = -1;
    for (;;) {
      await new Promise((r) => setTimeout(r, 0));
      if (pending !== 0) {
        quietSince = -1;
        await new Promise((r) => idleWaiters.push(r));
        continue;
      }
      if (quietSince === started)
        return true;
      quietSince = started;
    }
  }

  // --- element behaviours: elements with a behavior="name" attribute ---
  let nextNode = 1;
  const bound = new Map();  // node number -> element
  const behaviorNames = new Set(boot.behaviors);
  function attach(el) {
    const name = el.getAttribute('behavior');
    if (!behaviorNames.has(name) || el.__quorvaleNode)
      return;
    const n = nextNode++;
    el.__quorvaleNode = n;
    bound.set(n, el);
    const attrs = {};
    for (const a of el.attributes)
      attrs[a.name] = a.value;
    post({op: 'attach', n, b: name, attrs}).catch((e) => console.error(e));
  }
  function detach(el) {
    const n = el.__quorvaleNode;
    if (!n)
      return;
    delete el.__quorvaleNode;
    bound.delete(n);
    post({op: 'detach', n}).catch(() => {});
  }
  function scan(root, fn) {
    if (root.nodeType !== 1)
      return;
    if (root.hasAttribute('behavior'))
      fn(root);
    for (const el of root.querySelectorAll('[behavior]'))
      fn(el);
  }
  if (behaviorNames.size) {
    new MutationObserver((records) => {
      for (const r of records) {
        r.removedNodes.forEach((node) => scan(node, detach));
        r.addedNodes.forEach((node) => scan(node, attach));
      }
    }).observe(document, {childList: true, subtree: true});
    document.addEventListener('DOMContentLoaded', () => scan(document.documentElement, attach));
  }

  // --- video destinations: frames drawn into a canvas of the bound element ---
  const video = {
    stats: {},
    canvasOf(n) {
      const el = bound.get(n);
      if (!el)
        return null;
      if (el instanceof HTMLCanvasElement)
        return el;
      if (el instanceof HTMLMediaElement) {
        // A video element shows none of its children: the canvas takes its place in the
        // page, at its size.
        if (el.__quorvaleCanvas)
          return el.__quorvaleCanvas;
        const cs = getComputedStyle(el);
        const c = document.createElement('canvas');
        c.className = 'quorvale-video';
        c.style.display = cs.display === 'inline' ? 'inline-block' : cs.display;
        c.style.width = cs.width;
        c.style.height = cs.height;
        el.after(c);
        el.style.display = 'none';
        el.__quorvaleCanvas = c;
        return c;
      }
      let c = el.querySelector(':scope > canvas.quorvale-video');
      if (!c) {
        c = document.createElement('canvas');
        c.className = 'quorvale-video';
        c.style.display = 'block';
        el.appendChild(c);
      }
      return c;
    },
    start(n, w, h) {
      const c = video.canvasOf(n);
      if (!c)
        return;
      c.width = w;
      c.height = h;
      video.stats[n] = video.stats[n] || {frames: 0, starts: 0};
      video.stats[n].starts++;
    },
    frame(n, w, h, data) {
      const c = video.canvasOf(n);
      if (!c)
        return;
      if (c.width !== w || c.height !== h) {
        c.width = w;
        c.height = h;
      }
      c.getContext('2d').putImageData(new ImageData(data, w, h), 0, 0);
      const s = video.stats[n] || (video.stats[n] = {frames: 0, starts: 0});
      s.frames++;
    },
    stop(n) {
      const s = video.stats[n];
      if (s)
        s.stopped = true;
    },
  };

  // --- the document's console in the native log ---
  const kMaxLogText = 8192;
  function logText(args) {
    let out = args.map((a) => {
      if (typeof a === 'string')
        return a;
      if (a instanceof Error)
        return a.stack ? `${a.message}\n${a.stack}` : String(a.message);
      try {
        const j = JSON.stringify(a);
        return j === undefined ? String(a) : j;
      } catch (e) {
        return String(a);
      }
    }).join(' ');
    if (out.length > kMaxLogText)
      out = out.slice(0, kMaxLogText) + '...';
    return out;
  }
  function sendLog(level, args) {
    postQuiet({op: 'log', l: level, m: logText(args)}).catch(() => {});
  }
  for (const [name, level] of [['log', 'info'], ['info', 'info'], ['warn', 'warning'],
                               ['error', 'error'], ['debug', 'verbose']]) {
    const original = console[name];
    console[name] = function(...args) {
      sendLog(level, args);
      return original.apply(console, args);
    };
  }
  window.addEventListener('error', (e) => {
    sendLog('error', [`${e.message} (${e.filename}:${e.lineno})`]);
  });
  window.addEventListener('unhandledrejection', (e) => {
    sendLog('error', ['unhandled rejection:', e.reason]);
  });

  // --- closing: every way runs the document's closerequest handlers once ---
  let inCloseRequest = false;
  let closeInHandler = null;  // {hv, v} when close() ran inside a handler
  function runCloseRequest(hv, v) {
    inCloseRequest = true;
    closeInHandler = null;
    let ev;
    try {
      ev = new CustomEvent('closerequest', {cancelable: true, detail: {value: v}});
      window.dispatchEvent(ev);
    } finally {
      inCloseRequest = false;
    }
    const inner = closeInHandler;
    closeInHandler = null;
    if (inner)
      return {ok: true, hv: inner.hv, v: inner.v};
    return {ok: !ev.defaultPrevented, hv, v};
  }
  // Native code asks (close button, window manager, opener, native close).
  function closeRequest(hvText, vText) {
    const hv = !!hvText;
    const r = runCloseRequest(hv, hv ? decode(JSON.parse(vText)) : undefined);
    return JSON.stringify({ok: r.ok, hv: r.hv, v: r.hv ? encode(r.v) : null});
  }

  // --- global events between the windows ---
  // Until the document's scripts (modules included) have run, nobody listens.
  let scriptsRan = false;
  const scriptsDone = new Promise((r) => document.addEventListener('DOMContentLoaded', () => {
    scriptsRan = true;
    r();
  }, {once: true}));
  async function deliver(name, dataText) {
    if (!scriptsRan)
      await scriptsDone;
    const data = dataText === undefined ? undefined : JSON.parse(dataText);
    const ev = new CustomEvent(name, {detail: data});
    Object.defineProperty(ev, 'data', {value: data});
    document.dispatchEvent(ev);
    return true;
  }
  function eventMessage(name, data, sync) {
    const msg = {op: 'broadcast', n: String(name), s: sync};
    if (data !== undefined) {
      const text = JSON.stringify(data);
      if (text !== undefined)
        msg.d = text;
    }
    return msg;
  }

  // --- the caption area drags the window ---
  const kCaption = '[role="window-caption"]';
  const kControls = 'button, input, select, textarea, a[href], [role="button"]';
  function inCaption(target) {
    const el = target instanceof Element ? target : null;
    return el && el.closest(kCaption) && !el.closest(kControls);
  }
  document.addEventListener('mousedown', (e) => {
    if (e.button === 0 && inCaption(e.target))
      post({op: 'drag'}).catch(() => {});
  }, true);
  document.addEventListener('dblclick', (e) => {
    if (inCaption(e.target)) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  }, true);

  // --- the window's state (Window.this.state) and its caption buttons ---
  // 1 shown, 2 minimised, 3 maximised, 4 hidden, 5 full screen; native code tells
  // every change, the document hears it as "statechange".
  let windowState = 1;
  function setWindowState(s) {
    if (s === windowState)
      return;
    windowState = s;
    window.dispatchEvent(new CustomEvent('statechange', {detail: {state: s}}));
  }
  // Buttons with a window role do what the window's own buttons do, once the page's
  // own click handlers have run (and did not cancel the click).
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || !(e.target instanceof Element))
      return;
    const role = e.target.closest('[role^="window-"]');
    switch (role && role.getAttribute('role')) {
      case 'window-minimize':
        thisWindow.state = 2;
        break;
      case 'window-maximize':
        thisWindow.state = windowState === 3 ? 1 : 3;
        break;
      case 'window-close':
        thisWindow.close();
        break;
    }
  });

  // --- the window icon: <link rel="icon" href="..."> ---
  let iconHref = '';
  function watchIcon() {
    const link = document.querySelector('link[rel~="icon"][href]');
    if (link && link.href !== iconHref) {
      iconHref = link.href;
      post({op: 'icon', u: iconHref}).catch(() => {});
    }
  }
  document.addEventListener('DOMContentLoaded', () => {
    // An extended frame draws its own caption: the window manager's title bar goes.
    const frame = document.documentElement.getAttribute('window-frame');
    post({op: 'frame', x: frame === 'extended'}).catch(() => {});
    watchIcon();
    new MutationObserver(watchIcon).observe(document.head || document.documentElement,
                                            {childList: true, subtree: true, attributes: true,
                                             attributeFilter: ['href', 'rel']});
  });

  // --- the objects scripts see ---
  function pair(v, what) {
    if (!Array.isArray(v) || v.length !== 2 || !v.every((n) => Number.isFinite(Number(n))))
      throw new TypeError(`${what} takes [width, height]`);
    return [Number(v[0]), Number(v[1])];
  }
  function windowOptions(o) {
    if (o === null || typeof o !== 'object')
      throw new TypeError('Window options must be an object');
    return encode(o);
  }
  let minSize, maxSize, resizable = true;
  const thisWindow = {
    close(...args) {
      const hv = args.length > 0;
      if (inCloseRequest) {
        // Inside a closerequest handler: the close goes ahead, no second round.
        closeInHandler = {hv, v: args[0]};
        return Promise.resolve(true);
      }
      const r = runCloseRequest(hv, args[0]);
      if (!r.ok)
        return Promise.resolve(false);
      return post({op: 'close', hv: r.hv, v: r.hv ? encode(r.v) : null}).then(() => true);
    },
    modal(o) {
      return postQuiet({op: 'modal', o: windowOptions(o)});
    },
    workArea() {
      return post({op: 'workArea'});
    },
    move(x, y, width, height) {
      return post({op: 'move', x: Number(x), y: Number(y), w: Number(width || 0),
                   h: Number(height || 0)});
    },
  };
  Object.defineProperties(thisWindow, {
    parameters: {value: boot.parameters ? decode(boot.parameters) : {}, enumerable: true},
    minSize: {
      get: () => minSize,
      set: (v) => {
        minSize = pair(v, 'minSize');
        post({op: 'sizeLimits', min: minSize}).catch((e) => console.error(e));
      },
    },
    maxSize: {
      get: () => maxSize,
      set: (v) => {
        maxSize = pair(v, 'maxSize');
        post({op: 'sizeLimits', max: maxSize}).catch((e) => console.error(e));
      },
    },
    state: {
      get: () => windowState,
      set: (v) => {
        const s = Number(v);
        if (!Number.isInteger(s) || s < 1 || s > 5)
          throw new RangeError('a window state is 1 to 5');
        post({op: 'state', s}).catch((e) => console.error(e));
      },
    },
    // The index of the monitor holding the window (a Promise, like every native call).
    screen: {get: () => post({op: 'screen'})},
    isResizable: {
      get: () => resizable,
      set: (v) => {
        resizable = !!v;
        post({op: 'resizable', r: resizable}).catch((e) => console.error(e));
      },
    },
  });
  if (boot.self)
    thisWindow[boot.self.c] = assetProxy(boot.self);

  // Windows a document opens; the engine's Window class in place of the DOM's.
  class EngineWindow {
    constructor(o) {
      const opened = post({op: 'open', o: windowOptions(o)});
      opened.catch((e) => console.error(e));
      Object.defineProperty(this, 'close', {
        value: () => opened.then((w) => post({op: 'closeWindow', w})),
      });
    }
    static post(name, data) {
      post(eventMessage(name, data, false)).catch((e) => console.error(e));
    }
    static send(name, data) {
      return post(eventMessage(name, data, true)).then(() => undefined);
    }
  }
  Object.defineProperty(EngineWindow, 'this', {value: thisWindow});
  for (const [name, s] of [['WINDOW_SHOWN', 1], ['WINDOW_MINIMIZED', 2], ['WINDOW_MAXIMIZED', 3],
                           ['WINDOW_HIDDEN', 4], ['WINDOW_FULL_SCREEN', 5]])
    Object.defineProperty(EngineWindow, name, {value: s, enumerable: true});
  Object.defineProperty(globalThis, 'Window',
                        {value: EngineWindow, writable: true, configurable: true});
  for (const g of boot.globals)
    Object.defineProperty(globalThis, g.c, {value: assetProxy(g), enumerable: false});

  Object.defineProperty(globalThis, '__quorvale', {
    value: Object.freeze({callGlobal, quiesce, closeRequest, deliver, video, windowState: setWindowState,
                          env: Object.freeze(boot.env)}),
  });
  // Events for this document wait in the engine until this arrives.
  postQuiet({op: 'hello'}).catch(() => {});
})();
