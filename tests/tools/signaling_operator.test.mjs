// The server as its operator runs it: clients behind a front that speaks the PROXY protocol
// (from a trusted and from an untrusted address), /healthz with Redis up and down, the
// Redis URL from a file or the environment, a certificate read again on SIGHUP while a
// client stays connected, --version, its output lines, and an output that closes.
// Loopback only: 127.0.0.1 is the trusted front, 127.0.0.2 a stranger.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import { Duplex } from 'node:stream';
import path from 'node:path';
import tls from 'node:tls';
import { LINE_PREFIX, ServerProcess, makeCerts } from './raw_signaling.mjs';
import { haveRedis, startRedis } from './redis_server.mjs';

const serverDir = process.env.SIGNALING_DIR;
const require = createRequire(path.join(serverDir, 'server.js'));
const WebSocket = require('ws');
const { version } = require('./package.json');

// Two certificate pairs, each from its own CA; the clients trust both.
const certsA = makeCerts(serverDir);
const certsB = makeCerts(serverDir);
const ca = [certsA.ca, certsB.ca];
let stateCount = 0;
const stateDir = () => path.join(certsA.dir, `state-${++stateCount}`);
after(() => { certsA.remove(); certsB.remove(); });

async function server(t, args, { certDir = certsA.dir, env } = {}) {
  const s = await ServerProcess.start(serverDir, certDir, ['--state-dir', stateDir(), ...args], { env });
  t.after(() => s.stop());
  return s;
}
const lineOf = (s, re) => s.lines.find((l) => re.test(l));
const waitLine = (s, re, what) => s.until(() => lineOf(s, re) !== undefined, 10000, what);

// The TCP connection as TLS sees it, the header put before TLS's first bytes: both go in
// one write, so the server reads them in one piece.
function headerWithHello(tcp, header) {
  let first = header;
  const d = new Duplex({
    read() {},
    write(chunk, encoding, done) {
      tcp.write(first ? Buffer.concat([first, chunk]) : chunk, done);
      first = null;
    },
    final(done) { tcp.end(); done(); },
  });
  tcp.on('data', (c) => d.push(c));
  tcp.on('end', () => d.push(null));
  tcp.on('close', () => d.destroy());
  return d;
}
// The header in pieces, each written after the one before has gone.
async function inPieces(tcp, header, pieces) {
  tcp.setNoDelay(true);
  const size = Math.ceil(header.length / pieces);
  for (let at = 0; at < header.length; at += size) {
    await new Promise((resolve) => tcp.write(header.subarray(at, at + size), resolve));
  }
}

// A TCP connection from `from`, the header written first (`how`: 'apart', 'together' with the
// TLS hello, or 'pieces'), then TLS over it. Resolves with the TLS socket once the handshake
// is done, or with null when the server ends it.
function connect(port, { from = '127.0.0.1', host = '127.0.0.1', header = null, how = 'apart' } = {}) {
  return new Promise((resolve) => {
    const tcp = net.connect({ host, port, localAddress: from }, async () => {
      if (header && how === 'apart') tcp.write(header);
      if (header && how === 'pieces') await inPieces(tcp, header, 3);
      const socket = header && how === 'together' ? headerWithHello(tcp, header) : tcp;
      const s = tls.connect({ socket, ca, servername: 'localhost' });
      s.on('secureConnect', () => resolve(s));
      s.on('error', () => resolve(null));
      s.on('close', () => resolve(null));
    });
    tcp.on('error', () => resolve(null));
  });
}
// Whether a connection that finished its handshake is still held after the server had the
// time to count it (its first HTTP answer).
async function held(s) {
  if (!s) return false;
  s.write('GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n');
  return new Promise((resolve) => {
    s.once('data', () => resolve(true));
    s.once('close', () => resolve(false));
  });
}

const v1 = (src, family = 'TCP4', dst = '127.0.0.1') =>
  Buffer.from(`PROXY ${family} ${src} ${dst} 40000 8443\r\n`);
function v2(src, { command = 1, tlv = 0 } = {}) {
  const six = net.isIPv6(src);
  const addr = Buffer.alloc(six ? 36 : 12);
  if (six) {
    const groups = new net.SocketAddress({ address: src, family: 'ipv6' }).address;
    // Expanded by hand: the test's addresses have one "::" at most.
    const [head, tail = ''] = groups.split('::');
    const h = head ? head.split(':') : [];
    const tl = tail ? tail.split(':') : [];
    const all = [...h, ...Array(8 - h.length - tl.length).fill('0'), ...tl];
    all.forEach((g, i) => addr.writeUInt16BE(parseInt(g, 16), 2 * i));
    addr.writeUInt16BE(40000, 32);
    addr.writeUInt16BE(8443, 34);
  } else {
    src.split('.').forEach((b, i) => { addr[i] = Number(b); });
    addr.set([127, 0, 0, 1], 4);
    addr.writeUInt16BE(40000, 8);
    addr.writeUInt16BE(8443, 10);
  }
  const fixed = Buffer.from([0x0d, 0x0a, 0x0d, 0x0a, 0x00, 0x0d, 0x0a, 0x51, 0x55, 0x49, 0x54, 0x0a,
                             0x20 | command, six ? 0x21 : 0x11, 0, 0]);
  fixed.writeUInt16BE(addr.length + tlv, 14);
  return Buffer.concat([fixed, addr, Buffer.alloc(tlv)]);
}

test('the PROXY header parser: headers, short ones and refused ones', () => {
  const { parseProxyHeader: parse } = require('./proxy_protocol.js');
  const ends = 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n';
  const longest = `PROXY UNKNOWN ${ends}`;
  assert.equal(longest.length, 107);
  const raw = (verCmd, fam, body, len = body.length) => {
    const b = Buffer.concat([v2('1.1.1.1').subarray(0, 16), body]);
    b[12] = verCmd;
    b[13] = fam;
    b.writeUInt16BE(len, 14);
    return b;
  };
  const mapped = Buffer.alloc(36);
  mapped.set([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4]);
  const cases = [
    ['v1 TCP4, TLS after it', Buffer.concat([v1('203.0.113.7'), Buffer.from([0x16, 3, 1])]),
     { state: 'done', length: 45, version: 1, source: { address: '203.0.113.7', port: 40000, family: 'IPv4' } }],
    ['v1 at 107 bytes', Buffer.from(longest), { state: 'done', length: 107, version: 1, source: null }],
    ['v1 TCP6', Buffer.from(`PROXY TCP6 ${ends}`), { state: 'done', length: 104, version: 1,
      source: { address: 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff', port: 65535, family: 'IPv6' } }],
    ['v1 UNKNOWN', Buffer.from('PROXY UNKNOWN ignored\r\n'), { state: 'done', length: 23, version: 1, source: null }],
    ['v1 past 107 bytes', Buffer.from(`${longest.slice(0, -2)}5\r\n`), 'bad'],
    ['v1 port 65536', Buffer.from('PROXY TCP4 1.2.3.4 5.6.7.8 65536 1\r\n'), 'bad'],
    ['v1 port 01', Buffer.from('PROXY TCP4 1.2.3.4 5.6.7.8 01 1\r\n'), 'bad'],
    ['v1 five fields', Buffer.from('PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n'), 'bad'],
    ['v1 TCP4 with IPv6', Buffer.from('PROXY TCP4 ::1 ::1 1 1\r\n'), 'bad'],
    ['v1 UDP4', Buffer.from('PROXY UDP4 1.2.3.4 5.6.7.8 1 1\r\n'), 'bad'],
    ['v1 without its end', Buffer.from('PROXY TCP4 1.2.3.4 5.6.7.8 1 1'), 'more'],
    ['nothing', Buffer.alloc(0), 'more'],
    ['"PROX"', Buffer.from('PROX'), 'more'],
    ['a TLS hello', Buffer.from([0x16, 3, 1, 0, 0xa5]), 'bad'],
    ['HTTP', Buffer.from('GET / HTTP/1.1\r\n'), 'bad'],
    ['v2 signature in part', v2('1.2.3.4').subarray(0, 10), 'more'],
    ['v2 without its addresses', v2('1.2.3.4').subarray(0, 20), 'more'],
    ['v2 TCP4', v2('192.0.2.9'), { state: 'done', length: 28, version: 2,
      source: { address: '192.0.2.9', port: 40000, family: 'IPv4' } }],
    ['v2 TCP6', v2('2001:db8::5'), { state: 'done', length: 52, version: 2,
      source: { address: '2001:db8::5', port: 40000, family: 'IPv6' } }],
    ['v2 IPv4 in IPv6', raw(0x21, 0x21, mapped), { state: 'done', length: 52, version: 2,
      source: { address: '::ffff:1.2.3.4', port: 0, family: 'IPv6' } }],
    ['v2 LOCAL', raw(0x20, 0x00, Buffer.alloc(0)), { state: 'done', length: 16, version: 2, source: null }],
    ['v2 PROXY UNSPEC', raw(0x21, 0x00, Buffer.alloc(4)), { state: 'done', length: 20, version: 2, source: null }],
    ['v2 Unix', raw(0x21, 0x31, Buffer.alloc(216)), { state: 'done', length: 232, version: 2, source: null }],
    ['v2 version 3', raw(0x31, 0x11, Buffer.alloc(12)), 'bad'],
    ['v2 command 2', raw(0x22, 0x11, Buffer.alloc(12)), 'bad'],
    ['v2 family 4', raw(0x21, 0x41, Buffer.alloc(12)), 'bad'],
    ['v2 datagram', raw(0x21, 0x12, Buffer.alloc(12)), 'bad'],
    ['v2 TCP4 in 11 bytes', raw(0x21, 0x11, Buffer.alloc(11)), 'bad'],
    ['v2 of 4097 bytes, sent in part', raw(0x21, 0x11, Buffer.alloc(12), 4097), 'bad'],
    ['v2 of 4096 bytes, sent in part', raw(0x21, 0x11, Buffer.alloc(12), 4096), 'more'],
  ];
  for (const [what, input, want] of cases) {
    const r = parse(input);
    if (typeof want === 'string') assert.equal(r.state, want, what);
    else assert.deepEqual(r, want, what);
    if (r.state === 'bad') assert.ok(r.reason, what);
  }
});

test('options that cannot serve stop the start with their line', async () => {
  const empty = path.join(certsA.dir, 'empty-redis-url');
  writeFileSync(empty, '# nothing yet\n\n', { mode: 0o600 });
  const cases = [
    [['--redis', 'redis://127.0.0.1:1', '--redis-file', empty], /--redis and --redis-file exclude each other/],
    [['--redis-file', path.join(certsA.dir, 'missing')], /--redis-file: ENOENT/],
    [['--redis-file', empty], /--redis-file: \S+ holds no URL/],
    [['--proxy-from', '10.0.0.0/33'], /--proxy-from: "10\.0\.0\.0\/33" is no address or CIDR block/],
    [['--proxy-from'], /--proxy-from needs a value/],
  ];
  for (const [args, line] of cases) {
    const s = new ServerProcess(serverDir, certsA.dir, ['--state-dir', stateDir(), ...args]);
    await s.until(() => s.exited, 10000, args.join(' '));
    assert.equal(s.child.exitCode, 2, args.join(' '));
    assert.ok(s.lines.some((l) => line.test(l)), `${args.join(' ')}:\n${s.lines.join('\n')}`);
  }
});

test('the trusted fronts: addresses and CIDR blocks, nothing else', () => {
  const { parseTrusted, isTrusted } = require('./proxy_protocol.js');
  const list = parseTrusted(' 127.0.0.1, 10.8.0.0/16 ,fd00:1::/32');
  for (const [address, trusted] of [['127.0.0.1', true], ['127.0.0.2', false], ['::ffff:127.0.0.1', true],
                                    ['10.8.200.1', true], ['10.9.0.1', false], ['fd00:1:ffff::1', true],
                                    ['fd00:2::1', false], ['::1', false], [undefined, false]]) {
    assert.equal(isTrusted(list, address), trusted, String(address));
  }
  assert.equal(isTrusted(null, '127.0.0.1'), false, 'no list: nobody');
  for (const bad of ['', ',', 'nope', '1.2.3.4/33', '::/129', '1.2.3.4/8/1', '1.2.3.4/ 8', '1.2.3.4/x',
                     'localhost']) {
    assert.throws(() => parseTrusted(bad), /--proxy-from/, bad);
  }
});

test('--version prints the version and exits', () => {
  const out = execFileSync(process.execPath, [path.join(serverDir, 'server.js'), '--version'],
                           { encoding: 'utf8' });
  assert.equal(out, `quorvale signaling server ${version}\n`);
});

test('PROXY from a trusted front: clients counted by their own address, v1 and v2', async (t) => {
  const s = await server(t, ['--proxy-from', '127.0.0.1,10.9.0.0/16', '--max-per-address', '1',
                             '--login-timeout', '1000']);
  const open = [];
  t.after(() => open.forEach((x) => x && x.destroy()));
  // Each row in turn on the same server: [header, held, the line it leaves or null, how].
  const rows = [
    ['v1 203.0.113.7', v1('203.0.113.7'), true, null],
    ['v1 with the TLS hello', v1('203.0.113.20'), true, null, 'together'],
    ['v2 with the TLS hello', v2('203.0.113.21', { tlv: 7 }), true, null, 'together'],
    ['v1 in pieces', v1('203.0.113.22'), true, null, 'pieces'],
    ['v2 in pieces', v2('2001:db8:22::1'), true, null, 'pieces'],
    ['v1 203.0.113.7 again', v1('203.0.113.7'), false,
     /^signaling: dropped 203\.0\.113\.7: more than 1 connections from 203\.0\.113\.7$/],
    ['v2 of the same client', v2('203.0.113.7'), false,
     /^signaling: dropped 203\.0\.113\.7: more than 1 connections from 203\.0\.113\.7$/],
    ['v2 198.51.100.9', v2('198.51.100.9'), true, null],
    ['v2 with TLVs 198.51.100.10', v2('198.51.100.10', { tlv: 40 }), true, null],
    ['v1 TCP6', v1('2001:db8:7::1', 'TCP6', '::1'), true, null],
    ['v2 IPv6 of the same /64', v2('2001:db8:7::2'), false,
     /^signaling: dropped 2001:db8:7:0::\/64: more than 1 connections from 2001:db8:7:0::\/64$/],
    ['v2 LOCAL: the front itself', v2('192.0.2.1', { command: 0 }), true, null],
    ['no header', null, false, /^signaling: dropped 127\.0\.0\.1: no PROXY header$/],
    ['a v1 line past 107 bytes', Buffer.from(`PROXY TCP4 ${'1'.repeat(120)}`), false,
     /^signaling: dropped 127\.0\.0\.1: a v1 line longer than 107 bytes$/],
    ['v1 of the wrong family', v1('203.0.113.8', 'TCP6'), false,
     /^signaling: dropped 127\.0\.0\.1: a v1 address of the wrong family$/],
  ];
  for (const [what, header, keeps, line, how] of rows) {
    const before = s.lines.length;
    const c = await connect(s.port, { header, how });
    open.push(c);
    assert.equal(await held(c), keeps, what);
    if (line) await s.until(() => s.lines.slice(before).some((l) => line.test(l)), 10000, what);
    else assert.deepEqual(s.lines.slice(before).filter((l) => /dropped/.test(l)), [], what);
  }
  // A front's check that connects and closes leaves no line; one that stops mid-header does.
  const before = s.lines.length;
  for (const bytes of [Buffer.alloc(0), v1('203.0.113.30').subarray(0, 9)]) {
    const c = net.connect({ host: '127.0.0.1', port: s.port }, () => c.end(bytes));
    await new Promise((resolve) => c.on('close', resolve));
  }
  await waitLine(s, /^signaling: dropped 127\.0\.0\.1: closed in its PROXY header$/, 'the cut header');
  assert.equal(s.lines.slice(before).filter((l) => /dropped/.test(l)).length, 1, s.lines.join('\n'));
  // A front that opens and says nothing is not served past the handshake's time.
  const silent = net.connect({ host: '127.0.0.1', port: s.port });
  open.push(silent);
  await waitLine(s, /^signaling: dropped 127\.0\.0\.1: no PROXY header within 2000 ms$/, 'the silent front');
});

test('an IPv6 front; curl as a front', async (t) => {
  const six = await server(t, ['--host', '::1', '--proxy-from', '::1', '--max-per-address', '1']);
  const at = { host: '::1', from: '::1' };
  const first = await connect(six.port, { ...at, header: v1('2001:db8:9::1', 'TCP6', '::1') });
  t.after(() => first && first.destroy());
  assert.equal(await held(first), true);
  const second = await connect(six.port, { ...at, header: v2('2001:db8:9::2') });
  assert.equal(await held(second), false);
  await waitLine(six, /^signaling: dropped 2001:db8:9:0::\/64: more than 1 connections from 2001:db8:9:0::\/64$/,
                 'the /64 bound');
  assert.equal(await held(await connect(six.port, at)), false);
  await waitLine(six, /^signaling: dropped 0:0:0:0::\/64: no PROXY header$/, 'the bare front');

  // curl's PROXY v1 (--haproxy-protocol) names its own address.
  const s = await server(t, ['--proxy-from', '127.0.0.1']);
  const ca = path.join(certsA.dir, 'ca.crt');
  const out = await new Promise((resolve, reject) => execFile('curl', [
    '-sS', '--haproxy-protocol', '--cacert', ca, '-w', ' %{http_code}',
    `https://127.0.0.1:${s.port}/healthz`], (e, stdout, stderr) => (e ? reject(new Error(stderr)) : resolve(stdout))));
  assert.equal(out, 'ok\n 200');
});

test('PROXY from an untrusted address never names the client', async (t) => {
  const s = await server(t, ['--proxy-from', '127.0.0.1', '--max-per-address', '1']);
  const open = [];
  t.after(() => open.forEach((x) => x && x.destroy()));
  for (const header of [v1('203.0.113.50'), v2('203.0.113.51')]) {
    const c = await connect(s.port, { from: '127.0.0.2', header });
    open.push(c);
    assert.equal(c, null, 'no TLS after a header from a stranger');
  }
  await s.until(() => s.dropped().length >= 2, 10000, 'both refusals');
  for (const l of s.dropped()) assert.match(l, /^signaling: dropped 127\.0\.0\.2: TLS handshake: /);
  assert.ok(!s.lines.some((l) => /203\.0\.113\.5/.test(l)), s.lines.join('\n'));
  // The stranger's plain connections count under its own address.
  const first = await connect(s.port, { from: '127.0.0.2' });
  open.push(first);
  assert.equal(await held(first), true);
  const second = await connect(s.port, { from: '127.0.0.2' });
  open.push(second);
  assert.equal(await held(second), false);
  await waitLine(s, /^signaling: dropped 127\.0\.0\.2: more than 1 connections from 127\.0\.0\.2$/, 'the bound');
});

test('a proxied client has its own address in socket.io too', async (t) => {
  const s = await server(t, ['--proxy-from', '127.0.0.1', '--max-bad-events', '0']);
  const socket = await connect(s.port, { header: v1('192.0.2.44') });
  const ws = new WebSocket(`wss://127.0.0.1:${s.port}/socket.io/?EIO=4&transport=websocket`,
                           { createConnection: () => socket });
  t.after(() => ws.terminate());
  ws.on('error', () => {});
  ws.on('message', (raw) => {
    const frame = String(raw);
    if (frame[0] === '0') ws.send('40');
    else if (frame.startsWith('40')) ws.send('42["no-such-event",1]');
  });
  await waitLine(s, /^signaling: dropped 192\.0\.2\.44 sid=\S+ id=-: 1 malformed events/, 'the drop');
});

async function healthz(port, from = '127.0.0.1') {
  const c = await connect(port, { from });
  if (!c) return null;
  c.write('GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
  let text = '';
  c.on('data', (d) => { text += d; });
  await new Promise((resolve) => c.on('close', resolve));
  return Number(/^HTTP\/1\.1 (\d+)/.exec(text)?.[1]);
}

test('/healthz answers 200 from a server in memory; other paths are not found', async (t) => {
  const s = await server(t, []);
  assert.equal(await healthz(s.port), 200);
  const c = await connect(s.port);
  c.end('GET /other HTTP/1.1\r\nHost: x\r\n\r\n');
  let text = '';
  c.on('data', (d) => { text += d; });
  await new Promise((resolve) => c.on('close', resolve));
  assert.match(text, /^HTTP\/1\.1 404 /);
});

test('/healthz follows Redis: 200, 503 while it is away, 200 again', { skip: !haveRedis() }, async (t) => {
  const redis = await startRedis(path.join(certsA.dir, 'redis'));
  t.after(() => redis.stop());
  // The URL from the environment: nothing on the command line.
  const s = await server(t, [], { env: { QUORVALE_REDIS_URL: redis.url } });
  assert.ok(lineOf(s, /joined its peers through redis/), s.lines.join('\n'));
  assert.equal(await healthz(s.port), 200);
  await redis.stop();
  let code;
  for (const end = Date.now() + 10000; Date.now() < end && code !== 503;) code = await healthz(s.port);
  assert.equal(code, 503);
  const again = await startRedis(path.join(certsA.dir, 'redis'), { port: redis.port });
  t.after(() => again.stop());
  for (const end = Date.now() + 15000; Date.now() < end && code !== 200;) code = await healthz(s.port);
  assert.equal(code, 200);
});

test('the Redis URL from a file; a file others may read is named', { skip: !haveRedis() }, async (t) => {
  const redis = await startRedis(path.join(certsA.dir, 'redis-file'));
  t.after(() => redis.stop());
  const file = path.join(certsA.dir, 'redis-url');
  writeFileSync(file, `# the node's Redis\n${redis.url}\n`, { mode: 0o600 });
  chmodSync(file, 0o600);
  const s = await server(t, ['--redis-file', file]);
  assert.equal(await healthz(s.port), 200);
  assert.ok(!s.lines.some((l) => /may be read/.test(l)), s.lines.join('\n'));
  chmodSync(file, 0o644);
  const open = await server(t, ['--redis-file', file]);
  assert.ok(open.raw.some((l) => / warn signaling: \S+redis-url may be read by other users \(mode 644\)/.test(l)),
            open.raw.join('\n'));
  // On the command line with a password: it works, and the line says where it belongs.
  const withPassword = new URL(redis.url);
  withPassword.username = 'default';
  withPassword.password = 'nopass';
  const failing = new ServerProcess(serverDir, certsA.dir, ['--state-dir', stateDir(), '--redis', withPassword.href]);
  t.after(() => failing.stop());
  await failing.until(() => failing.lines.some((l) => /password on the command line/.test(l)), 10000, 'the warning');
  assert.ok(!failing.raw.some((l) => /nopass/.test(l)), 'the password is never printed');
});

function copyPair(from, to) {
  copyFileSync(path.join(from, 'server.crt'), path.join(to, 'server.crt'));
  copyFileSync(path.join(from, 'server.key'), path.join(to, 'server.key'));
}
const fingerprint = (dir) => new (require('crypto').X509Certificate)(
  readFileSync(path.join(dir, 'server.crt'))).fingerprint256;

test('SIGHUP: new handshakes get the new certificate, the open connection stays', async (t) => {
  const dir = path.join(certsA.dir, 'live');
  mkdirSync(dir);
  copyPair(certsA.dir, dir);
  const s = await server(t, ['--test-helpers'], { certDir: dir });
  const peer = async () => {
    const c = await connect(s.port);
    const fp = c.getPeerCertificate().fingerprint256;
    c.destroy();
    return fp;
  };
  assert.equal(await peer(), fingerprint(certsA.dir));
  // A client that stays: a WebSocket over a TLS connection made with the old certificate.
  const kept = await connect(s.port);
  const frames = [];
  const ws = new WebSocket(`wss://127.0.0.1:${s.port}/socket.io/?EIO=4&transport=websocket`,
                           { createConnection: () => kept });
  t.after(() => ws.terminate());
  ws.on('message', (raw) => {
    const f = String(raw);
    if (f[0] === '0') ws.send('40');
    else if (f === '2') ws.send('3');
    frames.push(f);
    s.wake();
  });
  await s.until(() => frames.some((f) => f.startsWith('40')), 10000, 'the socket.io connection');

  copyPair(certsB.dir, dir);
  s.child.kill('SIGHUP');
  await waitLine(s, /^signaling: certificate reloaded from \S+server\.crt: CN=quorvale signaling, valid until /,
                 'the reload');
  assert.equal(await peer(), fingerprint(certsB.dir));
  assert.equal(ws.readyState, WebSocket.OPEN);
  ws.send('42["echo","still here"]');
  await s.until(() => frames.includes('42["echo","still here"]'), 10000, 'the echo');
  assert.equal(kept.getPeerCertificate().fingerprint256, fingerprint(certsA.dir));

  // Bad pairs: the certificate B stays, each with its line.
  const bad = [
    ['a key of another certificate', () => copyFileSync(path.join(certsA.dir, 'server.key'), path.join(dir, 'server.key')),
     /key values mismatch/],
    ['no PEM', () => writeFileSync(path.join(dir, 'server.crt'), 'not a certificate\n'), /.+/],
  ];
  for (const [what, spoil, reason] of bad) {
    spoil();
    const before = s.raw.length;
    s.child.kill('SIGHUP');
    await s.until(() => s.raw.slice(before).some((l) => /certificate not reloaded/.test(l)), 10000, what);
    const line = s.raw.slice(before).find((l) => /certificate not reloaded/.test(l));
    assert.match(line, LINE_PREFIX);
    assert.match(line, / error signaling: certificate not reloaded, the old one stays: /);
    assert.match(line, reason, what);
    assert.equal(await peer(), fingerprint(certsB.dir), what);
  }
  assert.equal(s.exited, false);
});

test('a pair that cannot serve stops the start with its line', async () => {
  const dir = path.join(certsA.dir, 'mismatched');
  mkdirSync(dir);
  copyFileSync(path.join(certsA.dir, 'server.crt'), path.join(dir, 'server.crt'));
  copyFileSync(path.join(certsB.dir, 'server.key'), path.join(dir, 'server.key'));
  const s = new ServerProcess(serverDir, dir, ['--state-dir', stateDir()]);
  await s.until(() => s.exited, 10000, 'the exit');
  assert.ok(s.raw.some((l) => / error signaling: cannot use the certificate and key: .*key values mismatch/.test(l)),
            s.raw.join('\n'));
});

test('every line starts with an ISO time and a level; a closed output does not end it', async (t) => {
  const s = await server(t, ['--proxy-from', '127.0.0.1', '--verbose']);
  assert.ok(s.raw.length >= 2);
  for (const l of s.raw) assert.match(l, LINE_PREFIX);
  const at = Date.parse(s.raw[0].split(' ')[0]);
  assert.ok(Math.abs(Date.now() - at) < 60000, s.raw[0]);
  // Both pipes closed by their reader: each line after is lost, with EPIPE.
  s.child.stdout.destroy();
  s.child.stderr.destroy();
  for (let i = 0; i < 20; i++) assert.equal(await held(await connect(s.port)), false, 'no header');
  s.child.kill('SIGHUP');
  assert.equal(await healthz(s.port, '127.0.0.2'), 200);
  assert.equal(s.exited, false);
});
