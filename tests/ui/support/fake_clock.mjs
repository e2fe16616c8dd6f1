// A clock whose time moves only when the test says so.
export class FakeClock {
  constructor() {
    this.now = 0;
    this.timers = new Map();
    this.next = 1;
  }
  setTimeout(fn, ms) {
    const id = this.next++;
    this.timers.set(id, {at: this.now + ms, fn});
    return id;
  }
  clearTimeout(id) {
    this.timers.delete(id);
  }
  pending() {
    return this.timers.size;
  }
  // Moves time on by ms, running what falls due, and lets their async work settle.
  async advance(ms) {
    const end = this.now + ms;
    for (;;) {
      const due = [...this.timers.entries()].filter(([, t]) => t.at <= end)
                      .sort((a, b) => a[1].at - b[1].at)[0];
      if (!due)
        break;
      this.timers.delete(due[0]);
      this.now = due[1].at;
      due[1].fn();
      await settle();
    }
    this.now = end;
    await settle();
  }
}

export async function settle() {
  for (let i = 0; i < 20; ++i)
    await new Promise((r) => setImmediate(r));
}
