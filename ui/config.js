// The UI's settings store: config.db in the per-user data folder, tables
// `config` (one row, id "1") and `nodes` (one row per device reached).
// Passwords never reach the database: the access password and one item per
// device id live in the credential store (the native `Keychain` object), and
// the `devPwd` / `pwd` columns hold the empty text.
//
// Every operation is async, because every native call is. Every value from
// outside a statement's text is a bound parameter.
//
// `Keychain` (native, all calls async):
//   get(name)            -> the secret, or null when none is stored
//   set(name, secret)    -> true when it was stored
//   remove(name)         -> true when an item was removed
//   keep(name, candidate)-> the stored secret; when there is none, stores the
//                           candidate and returns it; when the store cannot be
//                           read or written, the secret kept for this run
//                           (the candidate the first time), never written.

export const ACCESS_ITEM = 'access';
export function deviceItem(id) {
  return 'device:' + String(id);
}

const CONFIG_TABLE =
  'CREATE TABLE IF NOT EXISTS config (id TEXT PRIMARY KEY, devId TEXT, devPwd TEXT, ' +
  'keyboard NUMERIC, clipboard NUMERIC, fileTransfer NUMERIC)';

export const NODE_COLUMNS = [
  'id', 'pwd', 'alias', 'userName', 'hostName', 'platform', 'snapshot',
  'videoScaleType', 'videoQuality', 'isShowRemoteCursor', 'isExitLockScreen',
  'isAudio', 'isClipboard', 'lastConnectTime',
];
const NODE_TYPES = {
  isShowRemoteCursor: 'NUMERIC', isExitLockScreen: 'NUMERIC', isAudio: 'NUMERIC',
  isClipboard: 'NUMERIC',
};
const NODES_TABLE =
  'CREATE TABLE IF NOT EXISTS nodes (' +
  NODE_COLUMNS.map((c) => `${c} ${NODE_TYPES[c] || 'TEXT'}${c === 'id' ? ' PRIMARY KEY' : ''}`)
      .join(', ') +
  ')';
const NODE_DEFAULTS = {
  pwd: '', alias: '', userName: '', hostName: '', platform: '', snapshot: '',
  videoScaleType: 'xxx', videoQuality: 'xxx', isShowRemoteCursor: false,
  isExitLockScreen: false, isAudio: false, isClipboard: false,
};

const CONFIG_ID = '1';

function text(v) {
  return v === undefined || v === null ? '' : String(v);
}
function flag(v) {
  return v ? 1 : 0;
}

// Reads every row of an exec result: a recordset, or [step, changes] for none.
async function readRows(result) {
  if (!result || Array.isArray(result))
    return [];
  const rs = result;
  const count = await rs.length;
  const names = await Promise.all(Array.from({length: count}, (_, i) => rs.name(i)));
  const rows = [];
  for (;;) {
    const values = await Promise.all(names.map((_, i) => rs[i]));
    const row = {};
    names.forEach((n, i) => { row[n] = values[i]; });
    rows.push(row);
    if (!(await rs.next()))
      break;
  }
  return rows;
}

export class Config {
  // `frame` gives get_password(). The options are for tests and other hosts:
  // sqlite (default the global SQLite), keychain (default the global Keychain),
  // folder (default "@env" path('USER_APPDATA')).
  constructor(frame, options = {}) {
    this.frame = frame;
    this.options = options;
    this.db = null;
    this.legacyAccess = '';
    this.queue = Promise.resolve();
  }

  async open() {
    const sqlite = this.options.sqlite || globalThis.SQLite;
    this.keychain = this.options.keychain || globalThis.Keychain;
    if (!sqlite)
      throw new Error('no SQLite object');
    if (!this.keychain)
      throw new Error('no Keychain object');
    let folder = this.options.folder;
    if (folder === undefined) {
      const env = await import('@env');
      folder = env.path('USER_APPDATA');
    }
    const path = folder + '/config.db';
    console.log('this app store config to ' + path);
    const db = await sqlite.open(path);
    if (!db)
      throw new Error('cannot open the settings database ' + path);
    await db.exec(CONFIG_TABLE);
    await db.exec(NODES_TABLE);
    this.db = db;
    await this.moveLegacyPasswords();
  }

  // A password left in a column by an older version goes to the credential
  // store; the column is emptied only once the store holds it, so that
  // nothing is lost when there is no store.
  async moveLegacyPasswords() {
    const cfg = await this.rows(
        "SELECT devPwd FROM config WHERE id = ? AND devPwd IS NOT NULL AND devPwd <> ''",
        [CONFIG_ID]);
    if (cfg.length) {
      const pwd = text(cfg[0].devPwd);
      if (await this.keychain.set(ACCESS_ITEM, pwd))
        await this.db.exec("UPDATE config SET devPwd = '' WHERE id = ?", [CONFIG_ID]);
      else
        this.legacyAccess = pwd;
    }
    const nodes =
        await this.rows("SELECT id, pwd FROM nodes WHERE pwd IS NOT NULL AND pwd <> ''", []);
    for (const n of nodes) {
      if (await this.keychain.set(deviceItem(n.id), text(n.pwd)))
        await this.db.exec("UPDATE nodes SET pwd = '' WHERE id = ?", [n.id]);
    }
  }

  // Runs one operation after the previous ones of this store have finished.
  serial(fn) {
    const run = this.queue.then(() => {
      if (!this.db)
        throw new Error('the settings store is not open');
      return fn();
    });
    this.queue = run.catch(() => {});
    return run;
  }

  async rows(sql, params) {
    return readRows(await this.db.exec(sql, params));
  }

  async readConfig() {
    let rows = await this.rows('SELECT * FROM config WHERE id = ?', [CONFIG_ID]);
    if (!rows.length) {
      await this.db.exec(
          'INSERT OR REPLACE INTO config VALUES (?, ?, ?, ?, ?, ?)',
          [CONFIG_ID, '', '', '', '', '']);
      rows = await this.rows('SELECT * FROM config WHERE id = ?', [CONFIG_ID]);
    }
    const row = rows[0];
    row.devPwd = (await this.keychain.get(ACCESS_ITEM)) || this.legacyAccess || '';
    return row;
  }

  async writeConfig(row) {
    const r = await this.db.exec(
        'INSERT OR REPLACE INTO config VALUES (?, ?, ?, ?, ?, ?)',
        // A password that the store could not take stays where it was found.
        [CONFIG_ID, text(row.devId), this.legacyAccess, text(row.keyboard), text(row.clipboard),
          text(row.fileTransfer)]);
    return Array.isArray(r) ? r[0] : r;
  }

  // Writes the configuration row; its devPwd, when set, goes to the store.
  setConfig(row) {
    return this.serial(async () => {
      const step = await this.writeConfig(row);
      if (row.devPwd)
        await this.keychain.set(ACCESS_ITEM, String(row.devPwd));
      return step;
    });
  }

  getConfig() {
    return this.serial(() => this.readConfig());
  }

  // The access password: the stored one, else a new one from the frame, kept
  // in the store (or for this run only when the store cannot take it).
  getPassword() {
    return this.serial(async () => {
      const row = await this.readConfig();
      const candidate = this.legacyAccess || String(await this.frame.get_password());
      const pwd = String(await this.keychain.keep(ACCESS_ITEM, candidate));
      await this.writeConfig(row);
      return pwd;
    });
  }

  // The device's row, its pwd member read from the store; undefined when the
  // device is unknown.
  getNode(id) {
    return this.serial(async () => {
      const rows = await this.rows('SELECT * FROM nodes WHERE id = ?', [text(id)]);
      if (!rows.length)
        return undefined;
      const row = rows[0];
      if (!row.pwd)
        row.pwd = (await this.keychain.get(deviceItem(row.id))) || '';
      return row;
    });
  }

  // Every device, latest use first (text order of the stored times); their
  // pwd members stay empty. Undefined when there is none.
  getNodes() {
    return this.serial(async () => {
      const rows = await this.rows('SELECT * FROM nodes ORDER BY lastConnectTime DESC', []);
      for (const r of rows)
        r.pwd = '';
      return rows.length ? rows : undefined;
    });
  }

  // Writes the whole row; `time` (milliseconds) defaults to now and is stored
  // as the text of the number. A non-empty pwd goes to the store; an empty one
  // leaves a remembered password alone.
  setNode(row, time) {
    return this.serial(async () => {
      const id = text(row.id);
      const when = time === undefined || time === null ? Date.now() : time;
      const values = NODE_COLUMNS.map((c) => {
        if (c === 'id')
          return id;
        if (c === 'pwd')
          return '';
        if (c === 'lastConnectTime')
          return typeof when === 'number' ? String(Math.trunc(when)) : String(when);
        const v = row[c] === undefined ? NODE_DEFAULTS[c] : row[c];
        return typeof NODE_DEFAULTS[c] === 'boolean' ? flag(v) : text(v);
      });
      const r = await this.db.exec(
          `INSERT OR REPLACE INTO nodes VALUES (${NODE_COLUMNS.map(() => '?').join(', ')})`,
          values);
      if (row.pwd)
        await this.keychain.set(deviceItem(id), String(row.pwd));
      return Array.isArray(r) ? r[0] : r;
    });
  }

  // Deletes the device's row and its remembered password.
  delNode(id) {
    return this.serial(async () => {
      const r = await this.db.exec('DELETE FROM nodes WHERE id = ?', [text(id)]);
      await this.keychain.remove(deviceItem(text(id)));
      return Array.isArray(r) ? r[0] : r;
    });
  }

  // The device's remembered password; undefined when the device is unknown or
  // has none.
  getNodePassword(id) {
    return this.serial(async () => {
      const rows = await this.rows('SELECT id, pwd FROM nodes WHERE id = ?', [text(id)]);
      if (!rows.length)
        return undefined;
      // A column value is there only when the store could not take it.
      const pwd = text(rows[0].pwd) || (await this.keychain.get(deviceItem(rows[0].id)));
      return pwd || undefined;
    });
  }

  // Undefined for an unknown device; else its alias, or the id when it has none.
  getAlias(id) {
    return this.serial(async () => {
      const rows = await this.rows('SELECT id, alias FROM nodes WHERE id = ?', [text(id)]);
      if (!rows.length)
        return undefined;
      return text(rows[0].alias) || text(rows[0].id);
    });
  }

  // Closes the connection; the store is unusable afterwards.
  close() {
    return this.serial(async () => {
      const db = this.db;
      this.db = null;
      await db.close();
    });
  }
}
