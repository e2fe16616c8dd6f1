// Stand-ins for what the documents get from the engine: a clock that moves
// only when told, a native `frame` that records its calls, the event bus and
// an in-memory settings store.

export class FakeClock {
  constructor(start = 1_700_000_000_000) {
    this.time = start;
    this.timers = new Map();
    this.next = 1;
  }

  now() { return this.time; }

  setInterval(fn, ms) {
    const id = this.next++;
    this.timers.set(id, {fn, ms, at: this.time + ms, repeat: true});
    return id;
  }

  setTimeout(fn, ms) {
    const id = this.next++;
    this.timers.set(id, {fn, ms, at: this.time + ms, repeat: false});
    return id;
  }

  clearInterval(id) { this.timers.delete(id); }
  clearTimeout(id) { this.timers.delete(id); }

  // Moves time forward, firing every timer that falls due on the way.
  advance(ms) {
    const end = this.time + ms;
    for (;;) {
      let due = null;
      for (const [id, t] of this.timers)
        if (t.at <= end && (!due || t.at < due[1].at))
          due = [id, t];
      if (!due)
        break;
      const [id, t] = due;
      this.time = t.at;
      if (t.repeat)
        t.at += t.ms;
      else
        this.timers.delete(id);
      t.fn();
    }
    this.time = end;
  }

  get active() { return this.timers.size; }
}

// Records every native call as [name, ...args]; `results` gives return values.
export function fakeFrame(results = {}) {
  const calls = [];
  const frame = new Proxy({}, {
    get(_, name) {
      if (name === 'calls')
        return calls;
      if (name === 'then')
        return undefined;
      return (...args) => {
        calls.push([name, ...args]);
        const r = results[name];
        return Promise.resolve(typeof r === 'function' ? r(...args) : r);
      };
    },
  });
  return frame;
}

export function fakeBus() {
  const posted = [];
  const handlers = new Map();
  return {
    posted,
    post(name, data) { posted.push([name, data]); },
    async send(name, data) {
      posted.push([name, data]);
      for (const h of handlers.get(name) || [])
        await h(data);
    },
    on(name, h) {
      if (!handlers.has(name))
        handlers.set(name, []);
      handlers.get(name).push(h);
    },
    names() { return posted.map((p) => p[0]); },
  };
}

// The store's operations over plain maps, async like the real one.
export function fakeStore({password = 'Ab3dE9', nodes = {}} = {}) {
  const rows = new Map(Object.entries(nodes));
  const writes = [];
  return {
    rows,
    writes,
    accessPassword: password,
    async getPassword() { return this.accessPassword; },
    async getNode(id) { return rows.has(id) ? {...rows.get(id)} : undefined; },
    async getNodes() { return [...rows.values()]; },
    async setNode(row, time) {
      writes.push({...row});
      rows.set(row.id, {...row, lastConnectTime: String(time ?? Date.now())});
      return 101;
    },
    async delNode(id) { rows.delete(id); },
    async getNodePassword(id) { return rows.has(id) ? rows.get(id).pwd || undefined : undefined; },
    async getAlias(id) {
      if (!rows.has(id))
        return undefined;
      return rows.get(id).alias || id;
    },
  };
}

export const settle = () => new Promise((r) => setImmediate(r));
