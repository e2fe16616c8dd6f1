// Events of every wrong shape a hostile client may send, as raw Engine.IO frames, each with
// the reason the server names on its line. `node signaling_malformed.mjs URL CA_FILE` sends
// them all, eight a connection, and exits 0 when each connection stayed and the server still
// answers: what a test runs before a real call.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { RawClient } from './raw_signaling.mjs';

const deep = (n) => `${'['.repeat(n)}${']'.repeat(n)}`;
const event = (...parts) => `42${JSON.stringify(parts)}`;
const message = (m) => event('message', { room: 'hostile-events', src: 'x', master: true, data: '{}', ...m });

// [what, frame (text, or a Buffer for a binary frame), reason on the server's line]
export const MALFORMED = [
  ['data nested 6,000 deep', `42["message",{"room":"hostile-events","master":true,"data":${deep(6000)}}]`,
   'nested deeper than 8'],
  ['a status nested 6,000 deep', `42["status",${deep(6000)}]`, 'nested deeper than 8'],
  ['binary attachments', '451-["message",{"_placeholder":true,"num":0}]', 'binary attachments'],
  ['a binary frame alone', Buffer.from([4, 1, 2, 3]), 'a binary frame'],
  ['an unknown event', event('hello', '1'), 'an unknown event "hello"'],
  ['a server event', event('logined', { room: '1', id: '1', ret: 0 }), 'an unknown event "logined"'],
  ['an event named by a number', '42[7,"x"]', 'an event without a name'],
  ['no event at all', '42"text"', 'a packet refused: invalid payload'],
  ['a reserved event name', event('disconnect'), 'a packet refused: invalid payload'],
  ['an unknown packet type', '49[]', 'a packet refused: unknown packet type 9'],
  ['login with a number', event('login', 7), 'login with a bad id'],
  ['login with an object', event('login', { id: '1' }), 'login with a bad id'],
  ['login with two arguments', event('login', '1', '2'), 'login with 2 arguments'],
  ['status of a huge text', event('status', '7'.repeat(5000)), 'status of a bad id'],
  ['a message that is text', event('message', 'text'), 'message not an object'],
  ['a message that is an array', event('message', [{ room: '1' }]), 'message not an object'],
  ['data as an array', message({ data: [1, 2] }), 'message without a text "data"'],
  ['data as an object', message({ data: { type: 'offer' } }), 'message without a text "data"'],
  ['data of 40,000 characters', message({ data: 'x'.repeat(40000) }), 'message data over 16384 bytes'],
  ['master as text', message({ master: 'true' }), 'message without a boolean "master"'],
  ['no master', `42["message",{"room":"hostile-events","data":"{}"}]`, 'message without a boolean "master"'],
  ['a room as a number', message({ room: 5 }), 'message without a room'],
  ['a room of 5,000 characters', message({ room: '7'.repeat(5000) }), 'message without a room'],
  ['src as an object', message({ src: { id: '1' } }), 'message with a bad "src"'],
  ['an extra key', message({ extra: 'x' }), 'message with a key "extra"'],
  ['a __proto__ key', `42["message",{"__proto__":{"x":1},"room":"hostile-events","master":true,"data":"{}"}]`,
   'message with a key "__proto__"'],
];

// Sends every frame of the table, `perConnection` from each new client of `connect()` (under
// the server's bad-event bound), and checks after each share that the client is still
// served. Resolves with the clients, still open.
export async function sendAll(connect, perConnection) {
  const clients = [];
  for (let i = 0; i < MALFORMED.length; i += perConnection) {
    const client = connect();
    clients.push(client);
    await client.until(() => client.connected || client.closed, 10000, 'the connection');
    for (const [, frame] of MALFORMED.slice(i, i + perConnection)) client.ws.send(frame);
    const status = await client.ask('status', 'nobody', 'status');
    if (!status || status.online !== false || client.closed) {
      throw new Error(`not served after event ${i}: ${JSON.stringify(status)}`);
    }
  }
  return clients;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [url, caFile] = process.argv.slice(2);
  const serverDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../tools/signaling');
  const ca = readFileSync(caFile);
  try {
    // The server's default bound: eight bad events a connection.
    const clients = await sendAll(() => new RawClient(serverDir, url, ca), 8);
    console.log(`malformed: ${MALFORMED.length} events sent, still served`);
    clients.forEach((c) => c.close());
    process.exit(0);
  } catch (e) {
    console.error(`malformed: ${e.message}`);
    process.exit(1);
  }
}
