// Clipboard synchronisation rules: what a check sends, what it writes, and
// what it never sends back.
import assert from 'node:assert/strict';
import {describe, it} from 'node:test';

import {IMAGE_LIMIT, MyClipboard, TEXT_LIMIT} from '../../ui/clipboard.js';
import {FakeClipboard, picture} from './support/fake_clipboard.mjs';

function setup() {
  const sys = new FakeClipboard();
  const lines = [];
  const cb = new MyClipboard(sys, {log: (l) => lines.push(l)});
  return {sys, cb, lines};
}
const utf8 = (s) => new TextEncoder().encode(s);
const asText = (item) => new TextDecoder().decode(item.data);

describe('limits, at their edges', () => {
  // '设' is three UTF-8 bytes: the limit counts bytes, not characters.
  const atLimit = '设'.repeat((TEXT_LIMIT - 1) / 3) + 'a';
  const cases = [
    ['text of exactly the limit', {text: atLimit}, 'text', TEXT_LIMIT],
    ['text one byte over', {text: atLimit + 'b'}, null],
    ['picture of exactly the limit', {image: picture(IMAGE_LIMIT)}, 'image', IMAGE_LIMIT],
    ['picture one byte over', {image: picture(IMAGE_LIMIT + 1)}, null],
  ];
  for (const [name, content, type, length] of cases) {
    it(name, async () => {
      const {sys, cb} = setup();
      sys.copy(content);
      const item = await cb.checkClipboard();
      assert.equal(item.type, type);
      if (type)
        assert.equal(item.data.byteLength, length);
      else
        assert.equal(item.data, null);
      // The same content again sends nothing, whether it was sent or not.
      sys.copy(content);
      assert.deepEqual(await cb.checkClipboard(), {type: null, data: null});
    });
  }
});

describe('what a check sends', () => {
  it('a changed picture of the same length, but a repeated one only once', async () => {
    const {sys, cb} = setup();
    sys.copy({image: picture(5000, 1)});
    assert.equal((await cb.checkClipboard()).type, 'image');
    sys.copy({image: picture(5000, 2)});
    assert.equal((await cb.checkClipboard()).type, 'image');
    sys.copy({image: picture(5000, 2)});
    assert.equal((await cb.checkClipboard()).type, null);
  });

  it('a repeated text once; a picture before a text copied with it', async () => {
    const {sys, cb} = setup();
    sys.copy({text: 'hello'});
    assert.equal(asText(await cb.checkClipboard()), 'hello');
    sys.copy({text: 'hello'});
    assert.equal((await cb.checkClipboard()).type, null);
    sys.copy({text: 'other', image: picture(100)});
    assert.equal((await cb.checkClipboard()).type, 'image');
  });

  it('never the program\'s own copy text, but the user\'s next copy', async () => {
    const {sys, cb} = setup();
    const own = '澄屿协助ID：123 456 789\n访问密码：Ab12cd\n软件下载地址：x';
    cb.markOwn(own);
    sys.copy({text: own});
    assert.deepEqual(await cb.checkClipboard(), {type: null, data: null});
    sys.copy({text: 'mine'});
    assert.equal(asText(await cb.checkClipboard()), 'mine');
    sys.copy({text: own});
    assert.equal((await cb.checkClipboard()).type, null);
  });

  it('nothing after the empty HTML item of the start', async () => {
    const {sys, cb} = setup();
    sys.copy({text: 'before the program started'});
    await cb.clearSystemClipboard();
    assert.deepEqual(sys.writes, [['html', '']]);
    assert.deepEqual(await cb.checkClipboard(), {type: null, data: null});
  });
});

describe('received items', () => {
  it('only the latest text of a kind is written, and it is not sent back', async () => {
    const {sys, cb, lines} = setup();
    cb.updateClipboard('text', utf8('first'));
    cb.updateClipboard('text', utf8('second'));
    assert.ok(lines.includes('update Clipboard data to queue , type: text, data: 6'));
    assert.deepEqual(await cb.checkClipboard(), {type: null, data: null});
    assert.deepEqual(sys.writes, [['text', 'second']]);
    assert.deepEqual(await cb.checkClipboard(), {type: null, data: null});
  });

  it('a picture and a text waiting together: the picture first, then the text', async () => {
    const {sys, cb} = setup();
    cb.updateClipboard('text', utf8('t'));
    cb.updateClipboard('image', picture(300));
    await cb.checkClipboard();
    assert.deepEqual(sys.writes, [['image', 300]]);
    await cb.checkClipboard();
    assert.deepEqual(sys.writes, [['image', 300], ['text', 't']]);
  });

  it('a received picture is not sent back though the clipboard serves it re-encoded', async () => {
    const {sys, cb} = setup();
    cb.updateClipboard('image', picture(300));
    assert.deepEqual(await cb.checkClipboard(), {type: null, data: null});
    assert.deepEqual(await cb.checkClipboard(), {type: null, data: null});
  });

  it('drops what it cannot write or what no peer may send, and ignores other types', async () => {
    const {sys, cb} = setup();
    cb.updateClipboard('image', new Uint8Array([1, 2, 3]));  // no picture
    assert.deepEqual(await cb.checkClipboard(), {type: null, data: null});
    cb.updateClipboard('image', picture(IMAGE_LIMIT + 1));
    cb.updateClipboard('text', new Uint8Array(TEXT_LIMIT + 1));
    cb.updateClipboard('file', utf8('x'));
    cb.updateClipboard('text', 'not bytes');
    await cb.checkClipboard();
    assert.deepEqual(sys.writes, []);
    cb.updateClipboard('text', new Uint8Array(TEXT_LIMIT).fill(0x61));
    await cb.checkClipboard();
    assert.equal(sys.writes.length, 1);
  });
});

describe('the poll', () => {
  it('never overlaps itself', async () => {
    const {sys, cb} = setup();
    sys.copy({text: 'slow'});
    let open;
    sys.gate = new Promise((r) => { open = r; });
    const first = cb.checkClipboard();
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(await cb.checkClipboard(), {type: null, data: null});
    assert.equal(sys.reads, 1);
    open();
    assert.equal(asText(await first), 'slow');
    sys.gate = null;
    sys.copy({text: 'next'});
    assert.equal(asText(await cb.checkClipboard()), 'next');
  });

  it('reads only the serial while the clipboard is unchanged', async () => {
    const {sys, cb} = setup();
    sys.copy({image: picture(1000)});
    await cb.checkClipboard();
    const reads = [];
    const read = sys.read.bind(sys);
    sys.read = async (known) => { const r = await read(known); reads.push(r); return r; };
    await cb.checkClipboard();
    assert.deepEqual(reads, [{serial: sys.serial, unchanged: true}]);
  });
});
