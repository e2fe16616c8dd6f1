// A client that logs in and stops reading, and a second one that relays 60 kB messages to it
// within the server's event rate, until the server has dropped the first (the server's relay
// bounds raised to let them through). With MARK, the
// flood pauses half-way until that file exists. Exits 0 when the reader is gone and the
// sender is still served.
//   node signaling_unread.mjs URL CA_FILE [MARK]
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { RawClient, sleep } from './raw_signaling.mjs';

const serverDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../tools/signaling');
const { TokenBucket } = createRequire(path.join(serverDir, 'server.js'))('./limits.js');
const [url, caFile, mark] = process.argv.slice(2);
const ca = readFileSync(caFile);
const MESSAGE = 'x'.repeat(60000);
// The kernel takes a few MB before the server holds anything, and the server cuts the reader
// off once it has taken nothing for its stall window: far fewer than this.
const MAX_MESSAGES = 1500;
// What the kernel alone takes, well before the server's bound.
const HALF_WAY = 30;
const MARK_WAIT_MS = 60000;

async function main() {
  const stalled = new RawClient(serverDir, url, ca);
  const sender = new RawClient(serverDir, url, ca);
  if (await stalled.login('bad-unread') !== 0 || await sender.login('bad-sender') !== 0) {
    throw new Error('login refused');
  }
  stalled.stopReading();
  // Under the server's 32 a second after a burst of 256, status questions included.
  const pace = new TokenBucket(25, 200, Date.now());
  let sent = 0;
  let online = true;
  while (online && sent < MAX_MESSAGES) {
    while (!pace.take(Date.now())) await sleep(10);
    sender.emit('message', { room: 'bad-unread', master: true, data: MESSAGE });
    sent += 1;
    if (sent === HALF_WAY && mark) {
      const end = Date.now() + MARK_WAIT_MS;
      while (!existsSync(mark) && Date.now() < end) await sleep(50);
      if (!existsSync(mark)) throw new Error(`no ${mark} within ${MARK_WAIT_MS} ms`);
    }
    if (sent % 8 === 0) {
      while (!pace.take(Date.now())) await sleep(10);
      online = await sender.online('bad-unread');
    }
  }
  console.log(`unread: ${sent} messages of ${MESSAGE.length} bytes sent, reader online=${online}`);
  if (online) throw new Error('the reader was never dropped');
  if (sender.closed) throw new Error('the sender was dropped');
  stalled.close();
  sender.close();
}

main().then(() => process.exit(0), (e) => {
  console.error(`unread: ${e.message}`);
  process.exit(1);
});
