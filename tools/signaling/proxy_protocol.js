// The PROXY protocol (v1 text, v2 binary) that a TCP or TLS front puts before the client's
// own bytes, telling the client's address. Only fronts the operator lists may send it: from
// them it is required, and from anyone else it is never read, so that a client cannot name
// the address it is counted under. The header comes before the TLS handshake, so the
// front's connections are read here first and handed to the TLS server after it.
'use strict';

const net = require('net');

// The longest v1 line, "PROXY TCP6" with two full addresses and ports, CRLF included.
const V1_MAX = 107;
const V1_PREFIX = Buffer.from('PROXY ');
const V2_SIGNATURE = Buffer.from([0x0d, 0x0a, 0x0d, 0x0a, 0x00, 0x0d, 0x0a, 0x51, 0x55, 0x49, 0x54, 0x0a]);
const V2_FIXED = 16;
// Addresses and the TLVs fronts add (ALPN, SNI, a certificate's name): far below this.
const V2_MAX_PAYLOAD = 4096;
const V2_ADDRESS_BYTES = { 1: 12, 2: 36, 3: 216 };

const more = { state: 'more' };
const bad = (reason) => ({ state: 'bad', reason });

// Whether `buf` so far agrees with the start of `sig`.
function agrees(buf, sig) {
  const n = Math.min(buf.length, sig.length);
  return buf.subarray(0, n).equals(sig.subarray(0, n));
}

function port(text) {
  if (!/^(0|[1-9][0-9]{0,4})$/.test(text)) return null;
  const n = Number(text);
  return n <= 65535 ? n : null;
}

function parseV1(buf) {
  const end = buf.subarray(0, V1_MAX).indexOf('\r\n');
  if (end < 0) return buf.length >= V1_MAX ? bad('a v1 line longer than 107 bytes') : more;
  const line = buf.toString('latin1', 0, end);
  const length = end + 2;
  const parts = line.split(' ');
  if (parts[1] === 'UNKNOWN') return { state: 'done', length, version: 1, source: null };
  if (parts.length !== 6) return bad('a v1 line without its six fields');
  const [, proto, src, dst, sport, dport] = parts;
  const family = proto === 'TCP4' ? 4 : proto === 'TCP6' ? 6 : 0;
  if (family === 0) return bad('a v1 protocol other than TCP4, TCP6, UNKNOWN');
  if (net.isIP(src) !== family || net.isIP(dst) !== family) return bad('a v1 address of the wrong family');
  const sp = port(sport);
  if (sp === null || port(dport) === null) return bad('a v1 port that is none');
  return { state: 'done', length, version: 1, source: { address: src, port: sp, family: `IPv${family}` } };
}

// The form Node gives for its own peers (inet_ntop), so that both count the same.
function ipv6(bytes) {
  const groups = [];
  for (let i = 0; i < 16; i += 2) groups.push(bytes.readUInt16BE(i).toString(16));
  return new net.SocketAddress({ address: groups.join(':'), family: 'ipv6' }).address;
}

function parseV2(buf) {
  if (buf.length < V2_FIXED) return more;
  const verCmd = buf[12];
  if (verCmd >> 4 !== 2) return bad('a v2 header of another version');
  const command = verCmd & 0x0f;
  if (command > 1) return bad('a v2 command other than LOCAL and PROXY');
  const family = buf[13] >> 4;
  const transport = buf[13] & 0x0f;
  const payload = buf.readUInt16BE(14);
  if (payload > V2_MAX_PAYLOAD) return bad(`a v2 header of more than ${V2_MAX_PAYLOAD} bytes`);
  if (family > 3 || transport > 2) return bad('a v2 address family or transport that is none');
  if (buf.length < V2_FIXED + payload) return more;
  const length = V2_FIXED + payload;
  // LOCAL: the front's own connection (a health check); its address is the one to count.
  if (command === 0) return { state: 'done', length, version: 2, source: null };
  if (transport === 2) return bad('a v2 header of a datagram');
  if (family !== 0 && payload < V2_ADDRESS_BYTES[family]) return bad('a v2 address block too short');
  const a = buf.subarray(V2_FIXED, length);
  if (family === 1) {
    const address = `${a[0]}.${a[1]}.${a[2]}.${a[3]}`;
    return { state: 'done', length, version: 2, source: { address, port: a.readUInt16BE(8), family: 'IPv4' } };
  }
  if (family === 2) {
    return { state: 'done', length, version: 2,
             source: { address: ipv6(a.subarray(0, 16)), port: a.readUInt16BE(32), family: 'IPv6' } };
  }
  // UNSPEC or a Unix socket: no client address; the front's is counted.
  return { state: 'done', length, version: 2, source: null };
}

// Reads a PROXY header from the start of `buf`: { state: 'more' } until it can tell,
// { state: 'bad', reason }, or { state: 'done', length, version, source } where source is
// the client's { address, port, family }, or null when the front names none (LOCAL,
// UNKNOWN, UNSPEC, a Unix socket).
function parseProxyHeader(buf) {
  if (buf.length === 0) return more;
  if (agrees(buf, V1_PREFIX)) return buf.length < V1_PREFIX.length ? more : parseV1(buf);
  if (agrees(buf, V2_SIGNATURE)) return buf.length < V2_SIGNATURE.length ? more : parseV2(buf);
  return bad('no PROXY header');
}

// The fronts' addresses: "127.0.0.1,10.0.0.0/8,fd00::/8". Throws on a bad entry.
function parseTrusted(text) {
  const list = new net.BlockList();
  const entries = String(text).split(',').map((s) => s.trim()).filter(Boolean);
  if (entries.length === 0) throw new Error('--proxy-from needs addresses or CIDR blocks');
  for (const entry of entries) {
    const [address, bits, extra] = entry.split('/');
    const family = net.isIP(address);
    const prefix = bits === undefined ? (family === 6 ? 128 : 32) : Number(bits);
    if (family === 0 || extra !== undefined || !Number.isInteger(prefix) || prefix < 0 ||
        prefix > (family === 6 ? 128 : 32) || (bits !== undefined && !/^[0-9]+$/.test(bits))) {
      throw new Error(`--proxy-from: ${JSON.stringify(entry)} is no address or CIDR block`);
    }
    list.addSubnet(address, prefix, family === 6 ? 'ipv6' : 'ipv4');
  }
  return list;
}

function isTrusted(list, address) {
  if (!list || typeof address !== 'string') return false;
  const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/i.exec(address);
  if (mapped) return list.check(mapped[1], 'ipv4');
  return list.check(address, net.isIP(address) === 6 ? 'ipv6' : 'ipv4');
}

const REAL = Symbol('proxied client');

// Makes `socket` tell the client's address wherever it is asked (the bounds, the logs,
// socket.io's handshake).
function showAddress(socket, source) {
  for (const [key, value] of [['remoteAddress', source.address], ['remotePort', source.port],
                              ['remoteFamily', source.family]]) {
    Object.defineProperty(socket, key, { value, configurable: true });
  }
}

// A TCP server in front of `tlsServer`: a connection from a trusted front gives its PROXY
// header first, within `timeoutMs`, and goes to the TLS server with the client's address;
// every other connection goes to it as it is. `refuse(socket, reason)` ends a front's
// connection whose header is missing or bad.
function proxyFront(tlsServer, { trusted, timeoutMs, refuse }) {
  // The TLS socket is made inside the TLS server: it learns the address from its TCP socket
  // before the HTTP server reads from it.
  tlsServer.prependListener('secureConnection', (tlsSocket) => {
    const source = tlsSocket._parent && tlsSocket._parent[REAL];
    if (source) showAddress(tlsSocket, source);
  });
  return net.createServer((socket) => {
    if (!isTrusted(trusted, socket.remoteAddress)) {
      tlsServer.emit('connection', socket);
      return;
    }
    let buf = Buffer.alloc(0);
    const finish = (reason) => {
      clearTimeout(timer);
      socket.off('data', onData);
      socket.off('end', onEnd);
      if (reason) refuse(socket, reason);
    };
    const onData = (chunk) => {
      buf = buf.length ? Buffer.concat([buf, chunk]) : chunk;
      const r = parseProxyHeader(buf);
      if (r.state === 'more') return;
      if (r.state === 'bad') {
        finish(r.reason);
        return;
      }
      finish(null);
      socket.pause();
      if (r.source) {
        socket[REAL] = r.source;
        showAddress(socket, r.source);
      }
      if (buf.length > r.length) socket.unshift(buf.subarray(r.length));
      tlsServer.emit('connection', socket);
    };
    // A front's check that only connects broke nothing; one that stops mid-header did.
    const onEnd = () => {
      if (buf.length > 0) finish('closed in its PROXY header');
      else {
        finish(null);
        socket.destroy();
      }
    };
    const timer = setTimeout(() => finish(`no PROXY header within ${timeoutMs} ms`), timeoutMs);
    socket.on('data', onData);
    socket.on('end', onEnd);
    socket.on('error', () => finish(null));
  });
}

module.exports = { V1_MAX, V2_MAX_PAYLOAD, parseProxyHeader, parseTrusted, isTrusted, proxyFront };
