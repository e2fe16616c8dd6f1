#!/usr/bin/env node
// quorvale signaling server: socket.io 4 over TLS. Each socket logs in with one device id;
// "status" tells whether an id is online; "message" objects are relayed to the socket
// logged in under their "room", with "src" stamped with the sender's own id. An id is bound
// to the installation secret ("device_secret" header) of its first login (bindings.js), and
// a login for an id whose socket no longer answers a ping takes the id over. With --redis,
// several such processes serve as one (registry.js). Anyone who reaches the port is a
// client, so each one is bounded (limits.js), by each process on its own: a client past a
// bound is disconnected with one log line, and nobody else notices.
'use strict';

const https = require('https');
const path = require('path');
const { Server } = require('socket.io');
const { DEFAULT_LIMITS, addressKey, TokenBucket, printable } = require('./limits');
const { DEFAULT_CAPACITY, Admission, cutOff } = require('./capacity');
const { PROGRAM_ID_PATTERN, TEST_ID_PATTERN, EventShapes, idMatcher, guardedParser } = require('./validate');
const { DEFAULT_RELAY_LIMITS, RelayLimits } = require('./relay_limits');
const { DEFAULT_UNSENT, UnsentTotal, Unsent } = require('./unsent');
const { DEFAULT_BINDING_LIMITS, NewBindings, siteKey } = require('./binding_limits');
const { guarded } = require('./handlers');
const { DEFAULT_BINDINGS, readSecretHeader } = require('./bindings');
const { MemoryRegistry, RedisRegistry, roomOf, isPending } = require('./registry');
const { installLog, printPlain } = require('./log');
const { healthHandler } = require('./health');
const { readPair, reloadCertificate } = require('./certificate');
const { REDIS_URL_ENV, redisUrl } = require('./redis_url');
const { parseTrusted, proxyFront } = require('./proxy_protocol');
const { version } = require('./package.json');

const USAGE = `usage: server.js --port N [options]
  --port N             port to listen on (required; 0 picks a free one)
  --host H             address to listen on (default 127.0.0.1)
  --cert-dir D         folder holding server.crt and server.key (default: ./certs)
  --cert F, --key F    certificate and key files (override --cert-dir)
  --ping-interval MS   Engine.IO ping interval (default 10000)
  --ping-timeout MS    Engine.IO ping timeout (default 5000)
  --state-dir D        folder of the bindings file (default: ./state; not used with --redis)
  --redis URL          serve as one of several nodes that share this Redis
                       (redis://[user:password@]host:port[/db]): the ids held, their
                       bindings and the relays between nodes go through it; a node's ids
                       are freed two ping intervals and a ping timeout after it dies
  --binding-days N     a binding unused for N days lapses (default ${DEFAULT_BINDINGS.bindingDays};
                       fractions allowed)
  --max-bindings N     bindings kept; past them a new id's login is refused
                       (default ${DEFAULT_BINDINGS.maxBindings})
  --binds-per-hour N   new bindings an address (an IPv6 /64) may make an hour, a /56
                       four times that (default ${DEFAULT_BINDING_LIMITS.bindsPerHour}; 0: no bound)
  --id-pattern RE      the ids a login may take (default ${PROGRAM_ID_PATTERN}, the
                       program's decimal ids; with --test-helpers ${TEST_ID_PATTERN})
  --no-bindings        ids are not bound to installation secrets
  --holder-ping-timeout MS
                       how long the holder of an id has to answer the ping that a new
                       login for the id sends it (default 2000)
  --max-message-bytes N
                       largest message a client may send; a larger one disconnects
                       it (default ${DEFAULT_LIMITS.maxMessageBytes})
  --event-rate N       events a connection may send a second, after a first burst
                       (default ${DEFAULT_LIMITS.eventRate}; 0: no bound)
  --event-burst N      events a connection may send at once (default ${DEFAULT_LIMITS.eventBurst})
  --max-per-address N  connections one address may hold, an IPv6 address counted by
                       its /64, and its /56 four times that
                       (default ${DEFAULT_LIMITS.maxPerAddress}; 0: no bound)
  --max-data-bytes N   largest "data" of a relayed message
                       (default ${DEFAULT_RELAY_LIMITS.maxDataBytes})
  --relay-window MS    the window of the relay bounds below
                       (default ${DEFAULT_RELAY_LIMITS.relayWindow})
  --pair-messages N, --pair-bytes N
                       what one address may relay to one id in a window
                       (default ${DEFAULT_RELAY_LIMITS.pairMessages}, ${DEFAULT_RELAY_LIMITS.pairBytes}; 0: no bound); more is
                       dropped and counts as a malformed event
  --target-messages N, --target-bytes N
                       what all may relay to one id in a window
                       (default ${DEFAULT_RELAY_LIMITS.targetMessages}, ${DEFAULT_RELAY_LIMITS.targetBytes}; 0: no bound), likewise
  --login-timeout MS   time from connecting to the first "login"; the TLS handshake
                       gets twice that (default ${DEFAULT_LIMITS.loginTimeout}; 0: no bound)
  --max-unsent-bytes N
                       bytes the server may hold for a connection that its client
                       has not read: relays past them are not written, and a client
                       whose own answers pass them is disconnected (default
                       ${DEFAULT_CAPACITY.maxUnsentBytes}; 0: no bound; else at least twice
                       --max-message-bytes)
  --stall-ms MS        a client that takes none of its unsent bytes for this long is
                       disconnected (default ${DEFAULT_UNSENT.stallMs}; 0: never)
  --max-unsent-total N bytes unsent to all clients together; past them relays are not
                       written (default ${DEFAULT_UNSENT.maxUnsentTotal}; 0: no bound)
  --max-connections N  connections the server holds in all, checked before TLS
                       (default ${DEFAULT_CAPACITY.maxConnections}; 0: no bound)
  --max-bad-events N   malformed events (an unknown event, other than one argument,
                       a bad id, a message of another shape, a relay past its
                       bound, a refused login) a connection may send;
                       the next one disconnects it (default ${DEFAULT_LIMITS.maxBadEvents})
  --trust-src          relay "src" as the sender wrote it (for spoofing tests)
  --test-helpers       answer the test events "echo", "whoami", "ask", "kick",
                       "close-transport"
  --verbose            log every event
  --redis-file F       read the --redis URL from the first line of file F, so that its
                       password stays out of the process list; without either option
                       the URL comes from ${REDIS_URL_ENV} when that is set
  --proxy-from LIST    the fronts (addresses or CIDR blocks, comma-separated) whose
                       connections start with a PROXY protocol header (v1 or v2); their
                       clients are counted and logged by the address it names. Other
                       addresses are never read for one (default: none)
  --version            print the version and exit
Output lines start with their ISO time and a level. SIGHUP reads the certificate and key
again; the connections open keep theirs. GET /healthz answers 200 while the registry does.`;

// The counted address on a TCP socket, for the log line of a handshake that failed.
const ADDRESS = Symbol('address');

function parseArgs(argv) {
  const opts = {
    port: null,
    host: '127.0.0.1',
    certDir: path.join(__dirname, 'certs'),
    cert: null,
    key: null,
    pingInterval: 10000,
    pingTimeout: 5000,
    stateDir: path.join(__dirname, 'state'),
    redis: null,
    ...DEFAULT_BINDINGS,
    bindings: true,
    holderPingTimeout: 2000,
    ...DEFAULT_LIMITS,
    ...DEFAULT_CAPACITY,
    ...DEFAULT_RELAY_LIMITS,
    ...DEFAULT_UNSENT,
    ...DEFAULT_BINDING_LIMITS,
    idPattern: null,
    trustSrc: false,
    testHelpers: false,
    verbose: false,
    redisFile: null,
    proxyFrom: null,
  };
  const needValue = (i) => {
    if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
    return argv[i + 1];
  };
  const needInt = (i) => {
    const v = Number(needValue(i));
    if (!Number.isInteger(v) || v < 0) throw new Error(`${argv[i]} needs a whole number`);
    return v;
  };
  for (let i = 0; i < argv.length; i++) {
    switch (argv[i]) {
      case '--port': opts.port = needInt(i); i++; break;
      case '--host': opts.host = needValue(i); i++; break;
      case '--cert-dir': opts.certDir = needValue(i); i++; break;
      case '--cert': opts.cert = needValue(i); i++; break;
      case '--key': opts.key = needValue(i); i++; break;
      case '--ping-interval': opts.pingInterval = needInt(i); i++; break;
      case '--ping-timeout': opts.pingTimeout = needInt(i); i++; break;
      case '--state-dir': opts.stateDir = needValue(i); i++; break;
      case '--redis': opts.redis = needValue(i); i++; break;
      case '--binding-days': {
        opts.bindingDays = Number(needValue(i));
        if (!(opts.bindingDays > 0) || !Number.isFinite(opts.bindingDays)) {
          throw new Error('--binding-days needs a positive number');
        }
        i++;
        break;
      }
      case '--max-bindings': opts.maxBindings = needInt(i); i++; break;
      case '--no-bindings': opts.bindings = false; break;
      case '--holder-ping-timeout': opts.holderPingTimeout = needInt(i); i++; break;
      case '--max-message-bytes': opts.maxMessageBytes = needInt(i); i++; break;
      case '--event-rate': opts.eventRate = needInt(i); i++; break;
      case '--event-burst': opts.eventBurst = needInt(i); i++; break;
      case '--max-per-address': opts.maxPerAddress = needInt(i); i++; break;
      case '--login-timeout': opts.loginTimeout = needInt(i); i++; break;
      case '--max-unsent-bytes': opts.maxUnsentBytes = needInt(i); i++; break;
      case '--max-connections': opts.maxConnections = needInt(i); i++; break;
      case '--max-bad-events': opts.maxBadEvents = needInt(i); i++; break;
      case '--binds-per-hour': opts.bindsPerHour = needInt(i); i++; break;
      case '--id-pattern': opts.idPattern = needValue(i); i++; break;
      case '--max-data-bytes': opts.maxDataBytes = needInt(i); i++; break;
      case '--relay-window': opts.relayWindow = needInt(i); i++; break;
      case '--pair-messages': opts.pairMessages = needInt(i); i++; break;
      case '--pair-bytes': opts.pairBytes = needInt(i); i++; break;
      case '--target-messages': opts.targetMessages = needInt(i); i++; break;
      case '--target-bytes': opts.targetBytes = needInt(i); i++; break;
      case '--stall-ms': opts.stallMs = needInt(i); i++; break;
      case '--max-unsent-total': opts.maxUnsentTotal = needInt(i); i++; break;
      case '--trust-src': opts.trustSrc = true; break;
      case '--test-helpers': opts.testHelpers = true; break;
      case '--verbose': opts.verbose = true; break;
      case '--redis-file': opts.redisFile = needValue(i); i++; break;
      case '--proxy-from': opts.proxyFrom = parseTrusted(needValue(i)); i++; break;
      case '--version': printPlain(`quorvale signaling server ${version}`); process.exit(0); break;
      case '--help': printPlain(USAGE); process.exit(0); break;
      default: throw new Error(`unknown option ${argv[i]}`);
    }
  }
  if (opts.port === null || opts.port > 65535) throw new Error('--port is required (0-65535)');
  if (opts.pingInterval < 1 || opts.pingTimeout < 1 || opts.holderPingTimeout < 1) {
    throw new Error('ping values must be positive');
  }
  if (opts.maxMessageBytes < 1 || opts.eventBurst < 1) {
    throw new Error('--max-message-bytes and --event-burst must be positive');
  }
  // A bound below the largest relayed message would drop a reader that keeps up.
  if (opts.maxUnsentBytes > 0 && opts.maxUnsentBytes < 2 * opts.maxMessageBytes) {
    throw new Error('--max-unsent-bytes must be 0 or at least twice --max-message-bytes');
  }
  const redis = redisUrl({ flag: opts.redis, file: opts.redisFile }, process.env);
  opts.redis = redis.url;
  opts.redisWarning = redis.warning;
  if (opts.relayWindow < 1) throw new Error('--relay-window must be positive');
  if (opts.idPattern === null) opts.idPattern = opts.testHelpers ? TEST_ID_PATTERN : PROGRAM_ID_PATTERN;
  opts.isId = idMatcher(opts.idPattern);
  opts.cert = opts.cert || path.join(opts.certDir, 'server.crt');
  opts.key = opts.key || path.join(opts.certDir, 'server.key');
  return opts;
}

function main() {
  installLog();
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(`signaling: ${e.message}`);
    process.stderr.write(`${USAGE}\n`);
    process.exit(2);
  }
  console.log(`signaling: quorvale signaling server ${version} on node ${process.version}`);
  if (opts.redisWarning) console.warn(`signaling: ${opts.redisWarning}`);
  const log = (...args) => { if (opts.verbose) console.log('signaling:', ...args); };

  let tls;
  try {
    const { cert, key } = readPair(opts.cert, opts.key);
    tls = { cert, key };
  } catch (e) {
    console.error(`signaling: cannot use the certificate and key: ${e.message}`);
    process.exit(2);
  }

  // What a client did to be disconnected: always logged, one line per client.
  const notice = (line) => console.log(`signaling: ${line}`);

  // A TLS handshake that never finishes holds a descriptor as long as a client that never
  // logs in; a slow client's handshake gets twice the login's time.
  const handshakeTimeout = opts.loginTimeout > 0 ? 2 * opts.loginTimeout : 120000;
  // What socket.io does not take is /healthz or not found.
  let listening = false;
  const httpsServer = https.createServer({ ...tls, handshakeTimeout },
                                         healthHandler(() => listening && registry.ping()));
  const io = new Server(httpsServer, {
    pingInterval: opts.pingInterval,
    pingTimeout: opts.pingTimeout,
    maxHttpBufferSize: opts.maxMessageBytes,
    parser: guardedParser,
    transports: ['websocket'],
    serveClient: false,
  });

  // A handshake that fails or does not finish in time; the socket has no Engine.IO id yet.
  // A client that goes away in the middle broke no bound.
  httpsServer.on('tlsClientError', (e, tlsSocket) => {
    tlsSocket.destroy();
    if (e.code === 'ECONNRESET') return;
    const tcp = tlsSocket._parent || tlsSocket;  // the address goes with a timed-out handshake
    notice(`dropped ${tcp[ADDRESS] || addressKey(tlsSocket.remoteAddress)}: TLS handshake: ` +
           printable(e.code || e.message));
  });

  // Counted before TLS, so that a connection past a bound costs no handshake.
  const admission = new Admission(opts.maxPerAddress, opts.maxConnections);
  httpsServer.on('connection', (tcp) => {
    const key = addressKey(tcp.remoteAddress);
    const site = siteKey(tcp.remoteAddress);
    tcp[ADDRESS] = key;
    const refused = admission.admit(key, site);
    tcp.once('close', () => admission.release(key, site));
    if (refused) {
      notice(`dropped ${key}: ${refused}`);
      tcp.destroy();
    }
  });

  const extraEvents = new Set(opts.testHelpers ?
    ['echo', 'whoami', 'ask', 'kick', 'close-transport'] : []);
  const shapes = new EventShapes({ isId: opts.isId, maxDataBytes: opts.maxDataBytes, extraEvents });

  // One Engine.IO connection's bounds and the time its client last sent anything.
  class Guard {
    constructor(conn) {
      this.conn = conn;
      this.address = addressKey(conn.remoteAddress);
      this.site = siteKey(conn.remoteAddress);
      // The hash of its secret once logged in with one, for a renewal to bind it again.
      this.secretHash = null;
      this.unsent = null;
      this.id = null;
      this.socket = null;
      this.dropped = false;
      this.bad = 0;
      this.lastHeard = Date.now();
      this.bucket = new TokenBucket(opts.eventRate, opts.eventBurst, this.lastHeard);
      this.loginTimer = opts.loginTimeout > 0 ?
        setTimeout(() => this.drop(`no login within ${opts.loginTimeout} ms`), opts.loginTimeout) :
        null;
      conn.on('packet', (packet) => {
        this.lastHeard = Date.now();
        if (packet.type === 'pong' && this.id !== null && !this.dropped) {
          registry.renew(this.id, this.socket, this.secretHash);
        }
        if (packet.type === 'message' && !this.dropped && !this.bucket.take(this.lastHeard)) {
          this.drop(`more than ${opts.eventBurst} events at once or ${opts.eventRate} a second`);
        }
      });
      conn.once('close', (reason, description) => {
        clearTimeout(this.loginTimer);
        if (this.dropped) return;
        const why = String((description && description.message) || description || '');
        if (reason === 'transport error' && /max payload size/i.test(why)) {
          this.dropped = true;
          notice(`${this.who()}: a message over ${opts.maxMessageBytes} bytes`);
        } else if (reason === 'parse error') {
          this.dropped = true;
          notice(`${this.who()}: a packet that is no Engine.IO packet`);
        }
      });
    }
    who() {
      return `dropped ${this.address} sid=${this.conn.id} id=${this.id === null ? '-' : this.id}`;
    }
    loginSent() {
      clearTimeout(this.loginTimer);
      this.loginTimer = null;
    }
    // A malformed event: dropped, and past the allowance the client goes.
    malformed(what) {
      this.bad += 1;
      notice(`bad event from ${this.address} sid=${this.conn.id} id=${this.id === null ? '-' : this.id}: ` +
             `${what}, dropped (${this.bad} of ${opts.maxBadEvents} allowed)`);
      if (this.bad > opts.maxBadEvents) this.drop(`${this.bad} malformed events, the last ${what}`);
    }
    drop(reason) {
      if (this.dropped) return;
      this.dropped = true;
      clearTimeout(this.loginTimer);
      notice(`${this.who()}: ${reason}`);
      if (this.socket && this.socket.connected) this.socket.disconnect(true);
      else this.conn.close();
    }
  }
  const guards = new WeakMap();
  const unsentTotal = new UnsentTotal(opts.maxUnsentTotal);
  io.engine.on('connection', (conn) => {
    const guard = new Guard(conn);
    guards.set(conn, guard);
    // A graceful close would wait for it to read.
    const cut = (reason) => {
      if (guard.dropped) return;
      guard.drop(reason);
      cutOff(conn);
    };
    guard.unsent = new Unsent(conn, {
      maxBytes: opts.maxUnsentBytes, stallMs: opts.stallMs, total: unsentTotal, onOver: cut, onStalled: cut,
    });
  });
  const relayLimits = new RelayLimits(opts);
  const newBindings = new NewBindings(opts);

  // Whether the holder of an id still answers: an Engine.IO ping, which every client answers
  // with a pong without knowing anything new. engine.io takes the extra pong like its own
  // heartbeat's (it clears a pending ping timeout and restarts the ping interval), so its
  // heartbeat keeps working.
  const holderAnswers = (holder) => {
    const conn = holder.conn;
    if (!holder.connected || conn.readyState !== 'open') return Promise.resolve(false);
    return new Promise((resolve) => {
      const done = (alive) => {
        clearTimeout(timer);
        conn.off('packet', onPacket);
        conn.off('close', onClose);
        resolve(alive);
      };
      const onPacket = (packet) => { if (packet.type === 'pong') done(true); };
      const onClose = () => done(false);
      const timer = setTimeout(() => done(false), opts.holderPingTimeout);
      conn.on('packet', onPacket);
      conn.on('close', onClose);
      conn.sendPacket('ping');
    });
  };
  // What the registry may do to the connections of this process.
  const local = {
    answers: holderAnswers,
    evict(holder, why) {
      const holderGuard = guards.get(holder.conn);
      notice(`${holderGuard ? holderGuard.who() : `dropped sid=${holder.id}`}: ${why}`);
      if (holderGuard) holderGuard.dropped = true;
      holder.disconnect(true);
    },
    holds(socket, id) {
      const g = guards.get(socket.conn);
      return socket.connected && !!g && !g.dropped && g.id === id;
    },
    // Why a relay of `bytes` to this socket is not written now, or null.
    refuses(socket, bytes) {
      const g = guards.get(socket.conn);
      return g && g.unsent ? g.unsent.refuses(bytes) : null;
    },
  };
  const bindingOptions = opts.bindings ? {
    stateDir: opts.stateDir, bindingDays: opts.bindingDays, maxBindings: opts.maxBindings, notice,
  } : null;
  const registry = opts.redis ?
    new RedisRegistry({
      io, local, bindings: bindingOptions, notice, url: opts.redis,
      leaseMs: 2 * opts.pingInterval + opts.pingTimeout, holderPingTimeout: opts.holderPingTimeout,
      maxMessageBytes: opts.maxMessageBytes,
    }) :
    new MemoryRegistry({ io, local, bindings: bindingOptions });
  if (!opts.redis) {
    try {
      registry.load();
    } catch (e) {
      console.error(`signaling: bindings: ${e.message}`);
      process.exit(2);
    }
  }
  // Ids whose holder is being asked whether it is still there.
  const probing = new Set();

  io.on('connection', (socket) => {
    const header = socket.handshake.headers['device_id'];
    const guard = guards.get(socket.conn);
    guard.socket = socket;
    log(`connect sid=${socket.id} device_id=${header}`);
    let boundId = null;

    // Every event passes here first, checked against the shape the program sends (with
    // --test-helpers, the test events as they come); the handlers see nothing else.
    socket.use((packet, next) => {
      if (guard.dropped) return;
      const shape = shapes.check(packet);
      if (shape.fault) {
        // The program shows the refusal of its own id.
        if (packet[0] === 'login' && packet.length === 2) {
          const id = packet[1];
          socket.emit('logined', { room: typeof id === 'string' ? id.slice(0, 64) : '', id: '', ret: -2,
                                   error: 'bad id' });
        }
        guard.malformed(shape.fault);
        return;
      }
      next();
    });
    // socket.io reports a packet it cannot decode here.
    socket.on('error', (e) => guard.drop(`a bad packet (${printable(e && e.message)})`));
    const on = (event, fn) => socket.on(event, guarded(event, fn, (name, e) => {
      notice(`error in "${name}" of ${guard.address} sid=${socket.id}: ` +
             `${printable(e && e.stack ? e.stack.split('\n').slice(0, 2).join(' ') : e)}`);
    }));

    // Read once: every login of this connection comes with the same header.
    const secret = opts.bindings ?
      readSecretHeader(socket.handshake.headers['device_secret']) : { kind: 'none' };
    let loginPending = false;
    // Refusals count toward the bad-event bound: a client cannot try ids for ever.
    const refuse = (reply, why) => {
      socket.emit('logined', reply);
      guard.malformed(`a refused login (${why})`);
    };
    const refuseBound = (id, why, error) => {
      notice(`refused ${guard.address} sid=${socket.id} id=${id}: ${why}`);
      refuse({ room: id, id: '', ret: -4, error }, why);
    };
    // Not bound for now: the program tries again later, as for an id online.
    const refuseNew = (id, why, error) => {
      notice(`refused ${guard.address} sid=${socket.id} id=${id}: ${why}`);
      refuse({ room: id, id: '', ret: -1, error }, why);
    };
    const refuseOnline = (id) => {
      log(`login refused, ${id} already online`);
      refuse({ room: id, id, ret: -1, error: 'id already online' }, 'id online');
    };

    on('login', async (id) => {
      guard.loginSent();
      if (boundId !== null && boundId !== id) {
        log(`login refused, sid=${socket.id} is already ${boundId}, asked for ${id}`);
        refuse({ room: id, id: boundId, ret: -3, error: 'socket logged in under another id' },
               'another id');
        return;
      }
      if (loginPending) {
        refuseOnline(id);
        return;
      }
      if (secret.kind === 'bad') {
        refuseBound(id, 'a malformed device_secret', 'malformed device_secret');
        return;
      }
      // Redis answers later: the socket's next login waits for this one. The in-memory
      // registry answers at once, and then nothing here waits but the holder's ping.
      loginPending = true;
      let claimed = false;
      const gone = () => !socket.connected || guard.dropped;
      try {
        let verdict = registry.verdict(id, secret);
        if (isPending(verdict)) verdict = await verdict;
        if (gone()) return;
        if (verdict === 'refused') {
          refuseBound(id, 'bound to another installation', 'id bound to another installation');
          return;
        }

        let holder = registry.claim(id, socket);
        if (isPending(holder)) holder = await holder;
        claimed = holder === null;
        if (gone()) return;
        if (holder) {
          // A holder that still answers keeps its id, however slow its link; one that does
          // not answer in time has lost its network, and the id goes to the new login.
          if (probing.has(id)) {
            refuseOnline(id);
            return;
          }
          probing.add(id);
          let alive;
          try {
            alive = await registry.holderAnswers(holder);
          } finally {
            probing.delete(id);
          }
          if (gone()) return;
          if (alive) {
            refuseOnline(id);
            return;
          }
          let taken = registry.takeOver(id, holder, socket, `no answer to a ping within ` +
                                        `${opts.holderPingTimeout} ms, its id goes to sid=${socket.id}`);
          if (isPending(taken)) taken = await taken;
          claimed = taken;
          if (gone()) return;
          if (!taken) {
            refuseOnline(id);
            return;
          }
        }
        // A login that binds a new id: a few an hour from one address.
        const tooMany = verdict === 'free' && secret.kind === 'ok' && registry.bindings ?
          newBindings.take(guard.address, guard.site) : null;
        if (tooMany) {
          registry.release(id, socket);
          claimed = false;
          refuseNew(id, tooMany, 'too many new bindings from this address');
          return;
        }
        let bound = registry.loggedIn(id, secret);
        if (isPending(bound)) bound = await bound;
        if (gone()) return;
        if (bound === 'refused' || bound === 'full') {
          registry.release(id, socket);
          claimed = false;
          if (bound === 'full') {
            refuseNew(id, `bindings full (${opts.maxBindings}), no new id bound`, 'bindings full');
          } else {
            refuseBound(id, 'bound to another installation', 'id bound to another installation');
          }
          return;
        }
        claimed = false;
        boundId = id;
        guard.id = id;
        if (secret.kind === 'ok') guard.secretHash = secret.hash.toString('hex');
        socket.join(roomOf(id));
        log(`login ${id} sid=${socket.id}`);
        socket.emit('logined', { room: id, id, ret: 0 });
      } catch (e) {
        // Redis is away or slow: no fault of the client's, which tries again.
        registry.fault(e);
        if (!gone()) socket.emit('logined', { room: id, id: '', ret: -1, error: 'registry unavailable' });
      } finally {
        loginPending = false;
        // Claimed for a socket that went meanwhile, or that failed after the claim.
        if (claimed && boundId !== id) registry.release(id, socket);
      }
    });

    on('status', async (id) => {
      let isOnline = opts.isId(id) ? registry.isOnline(id) : false;
      if (isPending(isOnline)) {
        try {
          isOnline = await isOnline;
        } catch (e) {
          registry.fault(e);
          socket.emit('status', { room: id, info: 'registry unavailable', id, online: false, ret: -5 });
          return;
        }
      }
      log(`status ${id} online=${isOnline}`);
      socket.emit('status', { room: id, info: '', id, online: isOnline, ret: 0 });
    });

    on('message', (msg) => {
      let src = msg.src;
      if (!opts.trustSrc) {
        if (boundId === null) {
          log(`message dropped, sender not logged in, sid=${socket.id}`);
          return;
        }
        src = boundId;
      }
      // The encoded event is about this much longer than its data.
      const bytes = Buffer.byteLength(msg.data) + 160;
      // Counted by address, so that a sender who reconnects starts with what it left.
      const excess = relayLimits.admit(guard.address, msg.room, bytes);
      if (excess) {
        guard.malformed(`a relay past its bound: ${excess}`);
        return;
      }
      const r = registry.relay(msg.room, { master: msg.master, room: msg.room, src, data: msg.data }, bytes);
      if (r !== true) {
        log(`message dropped, ${msg.room} ${r === false ? 'not online' : r}`);
        return;
      }
      log(`message ${src} -> ${msg.room}, ${msg.data.length} characters of data`);
    });

    if (opts.testHelpers) {
      on('echo', (...args) => {
        const ack = typeof args[args.length - 1] === 'function' ? args.pop() : null;
        if (ack) ack(...args);
        else socket.emit('echo', ...args);
      });
      on('whoami', () => {
        socket.emit('whoami', { device_id: header === undefined ? null : header, id: boundId });
      });
      on('ask', (question) => {
        socket.emit('question', question, (...answer) => socket.emit('answer', ...answer));
      });
      on('kick', () => socket.disconnect());
      on('close-transport', () => socket.conn.close());
    }

    on('disconnect', (reason) => {
      log(`disconnect sid=${socket.id} id=${boundId} reason=${reason}`);
      if (boundId !== null) registry.release(boundId, socket);
    });
  });

  httpsServer.on('error', (e) => {
    console.error(`signaling: ${e.message}`);
    process.exit(1);
  });
  // Connections pass the fronts' PROXY headers first; without --proxy-from they go on as
  // they came. A front's connection without a good header is not served.
  const front = proxyFront(httpsServer, {
    trusted: opts.proxyFrom,
    timeoutMs: handshakeTimeout,
    refuse(tcp, reason) {
      notice(`dropped ${addressKey(tcp.remoteAddress)}: ${reason}`);
      tcp.destroy();
    },
  });
  front.on('error', (e) => httpsServer.emit('error', e));
  const listen = () => front.listen(opts.port, opts.host, () => {
    const addr = front.address();
    const host = addr.family === 'IPv6' ? `[${addr.address}]` : addr.address;
    listening = true;
    console.log(`signaling server listening on https://${host}:${addr.port}/`);
  });
  process.on('SIGHUP', () => reloadCertificate(httpsServer, opts.cert, opts.key, console));
  if (opts.redis) {
    // The adapter publishes without waiting for Redis: a relay that Redis failed is lost,
    // as one to an id that is offline, and logged.
    process.on('unhandledRejection', (e) => registry.fault(e));
    registry.load().then(listen, (e) => {
      console.error(`signaling: redis: ${e.message}`);
      process.exit(2);
    });
  } else {
    listen();
  }

  const stop = () => {
    registry.close();
    io.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
