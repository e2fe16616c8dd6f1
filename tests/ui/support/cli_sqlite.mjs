// A stand-in for the engine's SQLite object over a real database file: every
// exec runs in the sqlite3 tool, with the parameters bound the way the native
// binder binds them (32-bit integers, reals, texts, NULL). Results come back
// as the bridge shows them: a recordset whose members are Promises, or
// [step, changes] when there is no row.
import {spawnSync} from 'node:child_process';

const WRONG_TYPE = 'wrong type of SQL parameter value';

function literal(v) {
  if (Array.isArray(v)) {
    if (!v.length)
      return 'NULL';
    return v.map(literal).at(-1);
  }
  if (v === null)
    return 'NULL';
  if (typeof v === 'boolean')
    return v ? '1' : '0';
  if (typeof v === 'number') {
    if (Number.isInteger(v) && v >= -(2 ** 31) && v < 2 ** 31)
      return String(v);
    return Number.isInteger(v) ? `${v}.0` : String(v);
  }
  if (typeof v === 'string')
    return `'${v.replaceAll("'", "''")}'`;
  throw new Error(WRONG_TYPE);
}

// Binds by replacing each "?" outside quotes, in order.
function bind(sql, params) {
  const values = Array.isArray(params) ? params.map(literal) : [];
  let out = '';
  let n = 0;
  let quote = null;
  for (const ch of sql) {
    if (quote) {
      if (ch === quote)
        quote = null;
      out += ch;
    } else if (ch === "'" || ch === '"') {
      quote = ch;
      out += ch;
    } else if (ch === '?') {
      out += n < values.length ? values[n] : 'NULL';
      ++n;
    } else {
      out += ch;
    }
  }
  return out;
}

function run(file, sql) {
  const r = spawnSync('sqlite3', ['-bail', '-json', file], {input: sql + ';\n', encoding: 'utf8',
                                                         timeout: 10000});
  if (r.error)
    throw r.error;
  if (r.status !== 0)
    throw new Error(r.stderr.trim() || 'sqlite3 failed');
  return r.stdout.trim() ? JSON.parse(r.stdout) : [];
}

function recordset(rows) {
  let at = 0;
  const names = Object.keys(rows[0]);
  const target = {
    get length() { return Promise.resolve(names.length); },
    name: (i) => Promise.resolve(names[i] ?? ''),
    next: () => Promise.resolve(++at < rows.length),
    close: () => Promise.resolve(true),
  };
  return new Proxy(target, {
    get(t, prop) {
      if (prop in t)
        return t[prop];
      if (prop === 'then')
        return undefined;
      if (typeof prop === 'string' && /^\d+$/.test(prop))
        return Promise.resolve(at < rows.length ? rows[at][names[Number(prop)]] : undefined);
      return undefined;
    },
  });
}

export class CliSQLite {
  constructor() {
    this.statements = [];  // every statement text, before binding
    this.opened = [];
  }

  async open(path) {
    this.opened.push(path);
    const self = this;
    return {
      async exec(sql, params) {
        self.statements.push(sql);
        const rows = run(path, bind(sql, params));
        return rows.length ? recordset(rows) : [101, 0];
      },
      async close() { return 0; },
    };
  }
}

// Runs a query directly on the file, for checks.
export function query(file, sql) {
  return run(file, sql);
}
