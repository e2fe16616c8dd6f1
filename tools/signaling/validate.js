// What a client's events must look like before anything reads, stores, relays or re-encodes
// them: the shapes the program itself sends. Socket.io's own decoder is wrapped so that a
// packet with binary attachments, or one nested deeper than any event of the protocol, never
// becomes an object at all.
'use strict';

const path = require('path');

// socket.io's own copy of its parser, whichever version it brings.
const parser = require(require.resolve('socket.io-parser',
                                       { paths: [path.dirname(require.resolve('socket.io'))] }));

// The form of the ids the program makes: the decimal text of a 29-bit number.
const PROGRAM_ID_PATTERN = '^(0|[1-9][0-9]{0,8})$';
// Test programs and scripts use names of their own.
const TEST_ID_PATTERN = '^[0-9A-Za-z_-]{1,64}$';
const MAX_ID_LENGTH = 64;
// A "message" carries a room, the sender's id (stamped again by the server), the direction
// and a JSON text: nothing else.
const MESSAGE_KEYS = new Set(['room', 'src', 'master', 'data']);
// ["message", {...}] is two deep; the test events' arguments a little more.
const MAX_DEPTH = 8;
// The event name the decoder hands on for a packet it refused, so that the refusal is counted
// with the connection's other bad events. No client can send it: it holds a NUL.
const REFUSED_EVENT = '\u0000refused';

// Throws unless `text` compiles as a pattern for whole ids.
function idMatcher(text) {
  let re;
  try {
    re = new RegExp(text);
  } catch (e) {
    throw new Error(`--id-pattern: ${e.message}`);
  }
  return (id) => typeof id === 'string' && id.length <= MAX_ID_LENGTH && re.test(id);
}

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v) &&
  Object.getPrototypeOf(v) === Object.prototype;

// UTF-8 length of a text, without encoding it when its length alone settles the bound.
function utf8Within(text, maxBytes) {
  if (text.length > maxBytes) return false;
  if (text.length * 3 <= maxBytes) return true;
  return Buffer.byteLength(text) <= maxBytes;
}

// Checks events against the protocol: `isId(text)` for login and relay targets, `maxDataBytes`
// for a message's data, `extraEvents` the test events that --test-helpers allows.
class EventShapes {
  constructor({ isId, maxDataBytes, extraEvents = new Set() }) {
    this.isId = isId;
    this.maxDataBytes = maxDataBytes;
    this.extraEvents = extraEvents;
  }

  // The argument of one event as socket.io hands it over ([name, ...args]), or what is wrong.
  check(packet) {
    const [name, ...args] = packet;
    if (name === REFUSED_EVENT) return { fault: `a packet refused: ${args[0]}` };
    if (typeof name !== 'string') return { fault: 'an event without a name' };
    if (this.extraEvents.has(name)) return { arg: undefined };
    if (name !== 'login' && name !== 'status' && name !== 'message') {
      return { fault: `an unknown event ${quote(name)}` };
    }
    // An acknowledgement asked for is no argument; the server never answers it.
    if (args.length > 0 && typeof args[args.length - 1] === 'function') args.pop();
    if (args.length !== 1) return { fault: `${name} with ${args.length} arguments` };
    const fault = this.fault(name, args[0]);
    return fault ? { fault } : { arg: args[0] };
  }

  fault(name, arg) {
    switch (name) {
      case 'login':
        return this.isId(arg) ? null : 'login with a bad id';
      case 'status':
        // An id that the user typed: one of another form is simply offline.
        return typeof arg === 'string' && arg.length <= MAX_ID_LENGTH ? null : 'status of a bad id';
      case 'message':
        return this.messageFault(arg);
      default:
        return 'an unknown event';
    }
  }

  messageFault(m) {
    if (!isPlainObject(m)) return 'message not an object';
    for (const key of Object.keys(m)) {
      if (!MESSAGE_KEYS.has(key)) return `message with a key ${quote(key)}`;
    }
    if (typeof m.room !== 'string' || !this.isId(m.room)) return 'message without a room';
    if (typeof m.master !== 'boolean') return 'message without a boolean "master"';
    if (typeof m.data !== 'string') return 'message without a text "data"';
    if (!utf8Within(m.data, this.maxDataBytes)) return `message data over ${this.maxDataBytes} bytes`;
    if (m.src !== undefined && (typeof m.src !== 'string' || m.src.length > MAX_ID_LENGTH)) {
      return 'message with a bad "src"';
    }
    return null;
  }
}

// How deep arrays and objects nest in a JSON text, counted without parsing it; stops counting
// past `limit`.
function jsonDepth(text, limit) {
  let depth = 0;
  let max = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++;  // a backslash escapes the next character
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) {
      inString = true;
    } else if (c === 0x5b || c === 0x7b) {
      depth++;
      if (depth > max) {
        max = depth;
        if (max > limit) return max;
      }
    } else if (c === 0x5d || c === 0x7d) {
      depth--;
    }
  }
  return max;
}

// Why socket.io should not decode this packet, or null. Binary attachments and frames are
// nothing the program sends; their reconstruction walks the data recursively.
function packetFault(data) {
  if (typeof data !== 'string') return 'a binary frame';
  const type = data.charCodeAt(0) - 0x30;
  if (type === parser.PacketType.BINARY_EVENT || type === parser.PacketType.BINARY_ACK) {
    return 'binary attachments';
  }
  if (jsonDepth(data, MAX_DEPTH) > MAX_DEPTH) return `nested deeper than ${MAX_DEPTH}`;
  return null;
}

// socket.io's decoder, but a refused packet becomes the event REFUSED_EVENT of the default
// namespace, which the server's first middleware drops and counts.
class Decoder extends parser.Decoder {
  add(data) {
    let fault = packetFault(data);
    if (!fault) {
      // Text that the parser cannot take (an unknown packet type, a reserved event name, no
      // array) throws before the decoder keeps anything of it.
      try {
        super.add(data);
        return;
      } catch (e) {
        fault = String(e && e.message).slice(0, 60);
      }
    }
    this.emitReserved('decoded', { type: parser.PacketType.EVENT, nsp: '/', data: [REFUSED_EVENT, fault] });
  }
}

// For socket.io's `parser` option.
const guardedParser = { protocol: parser.protocol, PacketType: parser.PacketType, Encoder: parser.Encoder, Decoder };

function quote(value) {
  const text = String(value);
  return JSON.stringify(text.length > 40 ? `${text.slice(0, 40)}...` : text);
}

module.exports = {
  PROGRAM_ID_PATTERN, TEST_ID_PATTERN, MAX_ID_LENGTH, MAX_DEPTH, REFUSED_EVENT, EventShapes,
  idMatcher, jsonDepth, packetFault, guardedParser,
};
