// Formatting helpers and the two timers the call windows show. No DOM here:
// the documents hand in what to draw and the clock to use.

// The system clock; tests hand in a fake with the same members.
export const systemClock = {
  now: () => Date.now(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle),
};

// "123456789" -> "123 456 789"; digits after the tenth follow the last group.
export function formatId(id) {
  const text = id === undefined || id === null ? '' : String(id);
  const m = /^(\d{3})(\d{3})(\d{2,4})(\d*)/.exec(text);
  if (!m)
    return text;
  return `${m[1]} ${m[2]} ${m[3]}${m[4]}${text.slice(m[0].length)}`;
}

const DAY_MS = 86400 * 1000;

function two(n) {
  return n < 10 ? `0${n}` : `${n}`;
}

// A last-use time (ms since 1970, number or its text): the time of day when it
// lies within a day before now, else the date.
export function formatDate(time, now = Date.now()) {
  const ms = Number(time);
  if (!Number.isFinite(ms))
    return '';
  const d = new Date(ms);
  if (now - ms <= DAY_MS)
    return `${two(d.getHours())}:${two(d.getMinutes())}`;
  return `${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// Whole seconds as hh:mm:ss.
export function formatElapsed(seconds) {
  const t = Math.max(0, Math.floor(seconds));
  return [Math.floor(t / 3600), Math.floor(t / 60) % 60, t % 60].map(two).join(':');
}

const TICK_MS = 300;
const COUNTDOWN_S = 60;

// Counts down from 60 s: every 300 ms `onTick` gets the seconds left; at 0 it
// stops, shows 0 and calls `onTimeout` once.
export class CountDown {
  constructor({clock = systemClock, onTick = () => {}, onTimeout = () => {}} = {}) {
    this.clock = clock;
    this.onTick = onTick;
    this.onTimeout = onTimeout;
    this.start = clock.now();
    this.value = undefined;
    this.handle = clock.setInterval(() => this.tick(), TICK_MS);
  }

  tick() {
    if (this.handle === null)
      return;
    const left = Math.trunc(COUNTDOWN_S - (this.clock.now() - this.start) / 1000);
    if (left <= 0) {
      this.stop();
      this.value = 0;
      this.onTick(0);
      this.onTimeout();
      return;
    }
    this.value = left;
    this.onTick(left);
  }

  get running() {
    return this.handle !== null;
  }

  stop() {
    if (this.handle !== null) {
      this.clock.clearInterval(this.handle);
      this.handle = null;
    }
  }
}

// Counts up from when it is made: every 300 ms `onTick` gets hh:mm:ss.
export class PositiveTiming {
  constructor({clock = systemClock, onTick = () => {}} = {}) {
    this.clock = clock;
    this.onTick = onTick;
    this.start = clock.now();
    this.handle = clock.setInterval(() => this.tick(), TICK_MS);
  }

  tick() {
    this.text = formatElapsed((this.clock.now() - this.start) / 1000);
    this.onTick(this.text);
  }

  stop() {
    if (this.handle !== null) {
      this.clock.clearInterval(this.handle);
      this.handle = null;
    }
  }
}
