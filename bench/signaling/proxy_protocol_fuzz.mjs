// Fuzzes the PROXY protocol header parser, libFuzzer style: inputs mutated from a few seeds
// (v1 and v2 headers, truncated, grown, bit-flipped, spliced) and random bytes. Each input
// must give one of its three answers without throwing, claim no more bytes than it has, stay
// within the bounds (107 bytes for v1, 16 + 4096 for v2), and agree with every prefix of
// itself: a prefix of a complete header asks for more, a longer input reads the same header.
// CTest runs it for a few seconds (fuzz.proxy_protocol).
//   node bench/signaling/proxy_protocol_fuzz.mjs [seconds (default 60)] [seed]
// Prints executions, the answers' counts and the first failing input (hex), exit 1 then.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const serverDir = process.env.SIGNALING_DIR || path.join(here, '..', '..', 'tools', 'signaling');
const { parseProxyHeader, V1_MAX, V2_MAX_PAYLOAD } =
  createRequire(path.join(serverDir, 'server.js'))('./proxy_protocol.js');

const seconds = Number(process.argv[2] || 60);
let state = Number(process.argv[3] || Date.now()) >>> 0;
const seed = state;
// xorshift32: the run is repeatable from its seed.
const rand = (n) => {
  state ^= state << 13; state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5; state >>>= 0;
  return state % n;
};

const SIG = Buffer.from('0d0a0d0a000d0a515549540a', 'hex');
const v2 = (verCmd, fam, body) => {
  const len = Buffer.alloc(2);
  len.writeUInt16BE(body.length);
  return Buffer.concat([SIG, Buffer.from([verCmd, fam]), len, body]);
};
const SEEDS = [
  Buffer.from('PROXY TCP4 192.0.2.1 198.51.100.2 56324 443\r\n'),
  Buffer.from('PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n'),
  Buffer.from('PROXY UNKNOWN\r\n'),
  Buffer.from('PROXY TCP4 1.2.3.4 5.6.7.8 0 0\r\n\x16\x03\x01'),
  v2(0x21, 0x11, Buffer.from('c0000201c633640288d401bb', 'hex')),
  v2(0x21, 0x21, Buffer.alloc(36, 1)),
  v2(0x20, 0x00, Buffer.alloc(0)),
  v2(0x21, 0x31, Buffer.alloc(216, 0x61)),
  v2(0x21, 0x11, Buffer.concat([Buffer.alloc(12, 7), Buffer.from('0300040000abcd', 'hex')])),
  Buffer.from('\x16\x03\x01\x00\xa5\x01'),
];
const TOKENS = ['PROXY ', 'TCP4 ', 'TCP6 ', 'UNKNOWN', '\r\n', ' ', ':', '::', '.', '65535', '0',
                '255.255.255.255', SIG.toString('latin1')].map((t) => Buffer.from(t, 'latin1'));

function mutate(input) {
  let b = Buffer.from(input);
  for (let n = 1 + rand(4); n > 0; n--) {
    switch (rand(8)) {
      case 0: if (b.length) b[rand(b.length)] ^= 1 << rand(8); break;
      case 1: if (b.length) b[rand(b.length)] = rand(256); break;
      case 2: b = b.subarray(0, rand(b.length + 1)); break;
      case 3: { const at = rand(b.length + 1); const t = TOKENS[rand(TOKENS.length)];
        b = Buffer.concat([b.subarray(0, at), t, b.subarray(at)]); break; }
      case 4: { const at = rand(b.length + 1); b = Buffer.concat([b.subarray(0, at), b.subarray(at + 1 + rand(8))]); break; }
      case 5: if (b.length > 15) b.writeUInt16BE(rand(3) === 0 ? rand(65536) : rand(300), 14); break;
      case 6: b = Buffer.concat([b, Buffer.from(Array.from({ length: rand(64) }, () => rand(256)))]); break;
      default: { const o = SEEDS[rand(SEEDS.length)]; b = Buffer.concat([b.subarray(0, rand(b.length + 1)), o.subarray(rand(o.length + 1))]); }
    }
  }
  return b;
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Null when `buf` keeps every rule, else what it broke.
function check(buf) {
  const r = parseProxyHeader(buf);
  if (!['more', 'bad', 'done'].includes(r.state)) return `answer ${JSON.stringify(r)}`;
  if (r.state === 'bad' && (typeof r.reason !== 'string' || r.reason === '')) return 'a refusal without a reason';
  if (r.state === 'more' && buf.length > 16 + V2_MAX_PAYLOAD) return 'more asked past every bound';
  if (r.state !== 'done') return null;
  if (!(r.length > 0 && r.length <= buf.length)) return `length ${r.length} of ${buf.length}`;
  if (r.version === 1 && r.length > V1_MAX) return `a v1 header of ${r.length} bytes`;
  if (r.version === 2 && r.length > 16 + V2_MAX_PAYLOAD) return `a v2 header of ${r.length} bytes`;
  if (r.source && (typeof r.source.address !== 'string' || !(r.source.port >= 0 && r.source.port <= 65535))) {
    return `source ${JSON.stringify(r.source)}`;
  }
  // A shorter prefix of the header asks for more, and what follows it changes nothing.
  const cut = rand(r.length);
  const p = parseProxyHeader(buf.subarray(0, cut));
  if (p.state !== 'more') return `its prefix of ${cut} bytes: ${JSON.stringify(p)}`;
  if (!same(parseProxyHeader(Buffer.concat([buf, Buffer.from([rand(256)])])), r)) return 'one byte more reads otherwise';
  return null;
}

const counts = { more: 0, bad: 0, done: 0 };
const end = Date.now() + seconds * 1000;
let runs = 0;
const corpus = [...SEEDS];
while (Date.now() < end) {
  for (let i = 0; i < 500; i++) {
    const input = rand(10) === 0 ? Buffer.from(Array.from({ length: rand(200) }, () => rand(256))) :
      mutate(corpus[rand(corpus.length)]);
    let fault;
    try {
      fault = check(input);
    } catch (e) {
      fault = `threw ${e && e.stack}`;
    }
    runs += 1;
    if (fault) {
      console.log(`proxy_protocol fuzz: seed ${seed}, run ${runs}: ${fault}\ninput ${input.toString('hex')}`);
      process.exit(1);
    }
    const r = parseProxyHeader(input);
    counts[r.state] += 1;
    // Complete headers breed: the deeper states are reached more often.
    if (r.state === 'done' && corpus.length < 4096) corpus.push(input);
  }
}
console.log(`proxy_protocol fuzz: seed ${seed}, ${runs} executions in ${seconds} s ` +
            `(${Math.round(runs / seconds)}/s): ${counts.done} headers, ${counts.more} short, ${counts.bad} refused`);
