// The settings store over a real config.db (through the sqlite3 tool) and an
// in-memory credential store with the native object's rules.
import assert from 'node:assert/strict';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {afterEach, beforeEach, describe, it} from 'node:test';

import {Config} from '../../ui/config.js';
import {CliSQLite, query} from './support/cli_sqlite.mjs';
import {FakeKeychain} from './support/fake_keychain.mjs';

let folder;
beforeEach(() => { folder = mkdtempSync(join(tmpdir(), 'quorvale-config-')); });
afterEach(() => rmSync(folder, {recursive: true, force: true}));

// A frame whose get_password gives a new text at every call, as the native one does.
function fakeFrame() {
  let n = 0;
  return {calls: 0, async get_password() { ++this.calls; return 'pw' + String(++n).padStart(4, '0'); }};
}

async function openConfig({frame = fakeFrame(), keychain = new FakeKeychain(), sqlite = new CliSQLite()} = {}) {
  const c = new Config(frame, {sqlite, keychain, folder});
  await c.open();
  return {c, frame, keychain, sqlite};
}

const db = () => join(folder, 'config.db');

function node(id, extra = {}) {
  return {id, pwd: '', alias: '', userName: 'u' + id, hostName: '', platform: 'Linux', snapshot: '',
          videoScaleType: 'xxx', videoQuality: 'xxx', isShowRemoteCursor: false,
          isExitLockScreen: false, isAudio: false, isClipboard: false, ...extra};
}

describe('configuration row and access password', () => {
  it('creates an empty row, stores a new password in the keychain, and finds it after a restart', async () => {
    const keychain = new FakeKeychain();
    const {c, frame} = await openConfig({keychain});
    const first = await c.getConfig();
    assert.deepEqual({...first}, {id: '1', devId: '', devPwd: '', keyboard: '', clipboard: '',
                                  fileTransfer: ''});
    const pwd = await c.getPassword();
    assert.equal(pwd, 'pw0001');
    assert.equal(await c.getPassword(), pwd);
    await c.setConfig({...(await c.getConfig()), devId: '123456789'});
    await c.close();

    const again = await openConfig({keychain});
    assert.equal(await again.c.getPassword(), pwd);
    assert.equal((await again.c.getConfig()).devId, '123456789');
    assert.equal((await again.c.getConfig()).devPwd, pwd);
    assert.equal(frame.calls + again.frame.calls >= 1, true);
    assert.deepEqual(query(db(), 'SELECT devPwd, typeof(id) AS t FROM config'), [{devPwd: '', t: 'text'}]);
    assert.equal(readFileSync(db()).includes(Buffer.from(pwd)), false);
  });

  it('hands out one password to calls that race on a first start', async () => {
    const {c} = await openConfig();
    const got = await Promise.all([c.getPassword(), c.getPassword(), c.getPassword()]);
    assert.deepEqual(new Set(got).size, 1);
  });

  it('without a Secret Service keeps one password for the run and writes no secret', async () => {
    const keychain = new FakeKeychain({available: false});
    const a = await openConfig({keychain});
    const b = await openConfig({keychain, frame: a.frame});
    const pwd = await a.c.getPassword();
    assert.equal(await b.c.getPassword(), pwd);
    assert.equal((await b.c.getConfig()).devPwd, pwd);
    await a.c.setNode(node('42', {pwd: 'devsecret'}));
    assert.equal(await a.c.getNodePassword('42'), undefined);
    const bytes = readFileSync(db());
    assert.equal(bytes.includes(Buffer.from(pwd)), false);
    assert.equal(bytes.includes(Buffer.from('devsecret')), false);
  });

  it('setConfig sends its password to the keychain, never to the column', async () => {
    const {c, keychain} = await openConfig();
    assert.equal(await c.setConfig({devId: '7', devPwd: 'abcDEF', keyboard: '', clipboard: '',
                                    fileTransfer: ''}), 101);
    assert.equal(keychain.items.get('access'), 'abcDEF');
    assert.equal(await c.getPassword(), 'abcDEF');
    assert.deepEqual(query(db(), 'SELECT devId, devPwd FROM config'), [{devId: '7', devPwd: ''}]);
  });
});

describe('passwords left in the database', () => {
  function seed() {
    query(db(), `CREATE TABLE config (id TEXT PRIMARY KEY, devId TEXT, devPwd TEXT, keyboard NUMERIC,
                   clipboard NUMERIC, fileTransfer NUMERIC);
                 INSERT INTO config VALUES ('1', '555', 'old123', '', '', '');
                 CREATE TABLE nodes (id TEXT PRIMARY KEY, pwd TEXT, alias TEXT, userName TEXT,
                   hostName TEXT, platform TEXT, snapshot TEXT, videoScaleType TEXT, videoQuality TEXT,
                   isShowRemoteCursor NUMERIC, isExitLockScreen NUMERIC, isAudio NUMERIC,
                   isClipboard NUMERIC, lastConnectTime TEXT);
                 INSERT INTO nodes VALUES ('9', 'nodepw', 'nine', 'u', '', 'OSX', '', 'xxx', 'xxx',
                   0, 0, 0, 0, '1700000000000')`);
  }

  it('are moved to the keychain and the columns emptied', async () => {
    seed();
    const {c, keychain} = await openConfig();
    assert.equal(keychain.items.get('access'), 'old123');
    assert.equal(keychain.items.get('device:9'), 'nodepw');
    assert.deepEqual(query(db(), 'SELECT devPwd FROM config'), [{devPwd: ''}]);
    assert.deepEqual(query(db(), 'SELECT pwd FROM nodes'), [{pwd: ''}]);
    assert.equal(await c.getPassword(), 'old123');
    assert.equal(await c.getNodePassword('9'), 'nodepw');
  });

  it('stay where they are when there is no keychain to take them, and still count', async () => {
    seed();
    const {c} = await openConfig({keychain: new FakeKeychain({available: false})});
    assert.equal(await c.getPassword(), 'old123');
    assert.equal(await c.getNodePassword('9'), 'nodepw');
    assert.deepEqual(query(db(), 'SELECT devPwd FROM config'), [{devPwd: 'old123'}]);
  });
});

describe('devices', () => {
  it('lists the latest use first, and a device information keeps alias and password', async () => {
    const {c, keychain} = await openConfig();
    assert.equal(await c.getNodes(), undefined);
    assert.equal(await c.setNode(node('1', {alias: 'one', pwd: 'p1'}), 1700000001000), 101);
    await c.setNode(node('2'), 1700000002000);
    await c.setNode(node('3'), 1700000003000);
    assert.deepEqual((await c.getNodes()).map((n) => n.id), ['3', '2', '1']);
    assert.equal(keychain.items.get('device:1'), 'p1');

    // Device information for "1": the main window rewrites the row it read.
    const known = await c.getNode('1');
    assert.equal(known.pwd, 'p1');
    await c.setNode({...known, pwd: '', userName: 'new name'});
    assert.deepEqual((await c.getNodes()).map((n) => n.id), ['1', '3', '2']);
    const after = await c.getNode('1');
    assert.equal(after.alias, 'one');
    assert.equal(after.userName, 'new name');
    assert.equal(await c.getNodePassword('1'), 'p1');
    assert.ok((await c.getNodes()).every((n) => n.pwd === ''));

    // A rename passes the stored time: the place in the list stays.
    const two = await c.getNode('2');
    await c.setNode({...two, alias: 'renamed'}, two.lastConnectTime);
    assert.deepEqual((await c.getNodes()).map((n) => n.id), ['1', '3', '2']);
    assert.equal(await c.getAlias('2'), 'renamed');

    // Removing forgets the password too.
    await c.delNode('1');
    assert.equal(await c.getNode('1'), undefined);
    assert.equal(keychain.items.has('device:1'), false);
    assert.equal(await c.getNodePassword('1'), undefined);
    assert.deepEqual((await c.getNodes()).map((n) => n.id), ['3', '2']);
  });

  it('stores times as the text of the number and orders them as texts', async () => {
    const {c} = await openConfig();
    const before = Date.now();
    await c.setNode(node('now'));
    await c.setNode(node('big'), 1700000000000);
    await c.setNode(node('short'), '999');
    const rows = query(db(), 'SELECT id, lastConnectTime AS t, typeof(lastConnectTime) AS k FROM nodes');
    const byId = Object.fromEntries(rows.map((r) => [r.id, r]));
    assert.deepEqual(byId.big, {id: 'big', t: '1700000000000', k: 'text'});
    assert.equal(byId.now.k, 'text');
    assert.match(byId.now.t, /^\d{13}$/);
    assert.ok(Number(byId.now.t) >= before);
    // "999" is the older time but the larger text.
    assert.deepEqual((await c.getNodes()).map((n) => n.id), ['short', 'now', 'big']);
  });

  it('writes the reserved columns of a new device and booleans as integers', async () => {
    const {c} = await openConfig();
    await c.setNode({id: '5', userName: 'u', platform: 'OSX', isClipboard: true}, 1);
    const [row] = query(db(), "SELECT * FROM nodes WHERE id = '5'");
    assert.deepEqual(row, {id: '5', pwd: '', alias: '', userName: 'u', hostName: '', platform: 'OSX',
                           snapshot: '', videoScaleType: 'xxx', videoQuality: 'xxx',
                           isShowRemoteCursor: 0, isExitLockScreen: 0, isAudio: 0, isClipboard: 1,
                           lastConnectTime: '1'});
  });

  it('answers for unknown devices and devices without a password or alias', async () => {
    const {c} = await openConfig();
    await c.setNode(node('8'));
    const cases = [
      ['getAlias', 'nope', undefined], ['getAlias', '8', '8'],
      ['getNodePassword', 'nope', undefined], ['getNodePassword', '8', undefined],
      ['getNode', 'nope', undefined],
    ];
    for (const [op, id, want] of cases)
      assert.equal(await c[op](id), want, `${op}(${id})`);
  });

  const hostile = [`1' OR '1'='1`, `"; DROP TABLE nodes; --`, `<b>x</b>&amp;`, `'`, `?`, `設備 \n 2`];
  it('keeps hostile ids and aliases literal, bound, and away from other rows', async () => {
    const {c, sqlite, keychain} = await openConfig();
    await c.setNode(node('bystander', {alias: 'safe', pwd: 'keep'}), 5);
    for (const [i, id] of hostile.entries())
      await c.setNode(node(id, {alias: id, pwd: 'p' + i}), 10 + i);
    for (const [i, id] of hostile.entries()) {
      assert.equal(await c.getAlias(id), id);
      assert.equal((await c.getNode(id)).id, id);
      assert.equal(await c.getNodePassword(id), 'p' + i);
    }
    for (const id of hostile)
      await c.delNode(id);
    assert.deepEqual((await c.getNodes()).map((n) => [n.id, n.alias]), [['bystander', 'safe']]);
    assert.equal(await c.getNodePassword('bystander'), 'keep');
    assert.deepEqual([...keychain.items.keys()].filter((k) => k.startsWith('device:')),
                     ['device:bystander']);
    for (const sql of sqlite.statements)
      for (const id of hostile.filter((h) => h.length > 1))
        assert.equal(sql.includes(id), false, sql);
  });
});

describe('failures', () => {
  it('refuses every operation before open and after close', async () => {
    const c = new Config(fakeFrame(), {sqlite: new CliSQLite(), keychain: new FakeKeychain(), folder});
    await assert.rejects(c.getNodes(), /not open/);
    await c.open();
    await c.close();
    await assert.rejects(c.getAlias('1'), /not open/);
  });

  it('fails to open when the database cannot be opened', async () => {
    const sqlite = {open: async () => undefined};
    const c = new Config(fakeFrame(), {sqlite, keychain: new FakeKeychain(), folder});
    await assert.rejects(c.open(), /cannot open/);
  });
});
