// Clipboard synchronisation between the peers of a call. The main window asks
// checkClipboard() every 500 ms and sends what it returns; received items go
// through updateClipboard() and are written at the next check.
//
// The clipboard facility (the engine's native `Clipboard`, all calls async):
//   read(known)     -> {serial, text, image, imageLength}; when `known` is the
//                      current serial, only {serial, unchanged: true}
//   writeText(text), writeHtml(html)
//   writeImage(png) -> the bytes the clipboard now serves (a valid picture
//                      re-encoded), rejected for bytes that are no picture

export const IMAGE_LIMIT = 2 * 1024 * 1024;
export const TEXT_LIMIT = 1024 * 1024;
const NOTHING = Object.freeze({type: null, data: null});
const OWN_TEXTS_KEPT = 8;

function toBytes(data) {
  if (data instanceof Uint8Array)
    return data;
  if (data instanceof ArrayBuffer)
    return new Uint8Array(data);
  if (ArrayBuffer.isView(data))
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return null;
}

export function sameBytes(a, b) {
  if (!a || !b || a.byteLength !== b.byteLength)
    return false;
  for (let i = 0; i < a.byteLength; ++i) {
    if (a[i] !== b[i])
      return false;
  }
  return true;
}

export class MyClipboard {
  constructor(facility, {log = (...a) => console.log(...a)} = {}) {
    this.facility = facility;
    this.log = log;
    this.lastText = undefined;
    this.lastImage = undefined;   // Uint8Array
    this.queuedText = undefined;  // Uint8Array
    this.queuedImage = undefined; // Uint8Array
    this.ownTexts = [];
    this.snapshot = null;
    this.checking = false;
  }

  // A received item; it replaces a waiting one of the same kind.
  updateClipboard(type, bytes) {
    const data = toBytes(bytes);
    const length = data ? data.byteLength : 0;
    this.log('update Clipboard data to queue , type: ' + type + ', data: ' + length);
    if (!data)
      return;
    // A peer never sends more than these; a bigger item is not ours to keep.
    if (type === 'image') {
      if (length > IMAGE_LIMIT || length === 0) {
        this.log('update Clipboard dropped image, length: ' + length);
        return;
      }
      this.queuedImage = data.slice();
    } else if (type === 'text') {
      if (length > TEXT_LIMIT) {
        this.log('update Clipboard dropped text, length: ' + length);
        return;
      }
      this.queuedText = data.slice();
    }
  }

  // The program's own copy text (it holds the access password): never sent.
  markOwn(text) {
    if (typeof text !== 'string' || !text)
      return;
    this.ownTexts = [text, ...this.ownTexts.filter((t) => t !== text)].slice(0, OWN_TEXTS_KEPT);
  }

  // Replaces the clipboard's content with an empty HTML item, so that what the
  // user copied before the program started is not sent.
  async clearSystemClipboard() {
    await this.facility.writeHtml('');
  }

  // One check; never overlaps itself: a check asked for while one runs finds
  // nothing.
  async checkClipboard() {
    if (this.checking)
      return NOTHING;
    this.checking = true;
    try {
      await this.writeReceived();
      return await this.readChange();
    } finally {
      this.checking = false;
    }
  }

  async writeReceived() {
    if (this.queuedImage) {
      const bytes = this.queuedImage;
      this.queuedImage = undefined;
      this.log('have image length ' + bytes.byteLength + ' img ' + bytes.byteLength);
      let served;
      try {
        served = toBytes(await this.facility.writeImage(bytes));
      } catch (e) {
        this.log('update clipboard dropped a picture it cannot read: ' + e.message);
        return;
      }
      this.lastImage = served || bytes;
      this.log('update clipboard write raw image: ' + this.lastImage.byteLength);
      return;
    }
    if (this.queuedText) {
      const bytes = this.queuedText;
      this.queuedText = undefined;
      const text = new TextDecoder().decode(bytes);
      this.lastText = text;
      await this.facility.writeText(text);
      this.log('update clipboard write text, length: ' + text.length);
    }
  }

  async read() {
    const known = this.snapshot ? this.snapshot.serial : undefined;
    const r = (await this.facility.read(known)) || {};
    if (r.unchanged && this.snapshot && r.serial === known)
      return this.snapshot;
    this.snapshot = r;
    return r;
  }

  async readChange() {
    const snap = await this.read();
    const image = toBytes(snap.image);
    if (image || snap.imageLength > 0) {
      // A picture too big for the facility to hand over is never sent.
      if (!image || sameBytes(this.lastImage, image))
        return NOTHING;
      this.lastImage = image;
      this.log('checkClipboard oldClipboardImage ' + image.byteLength);
      if (image.byteLength > IMAGE_LIMIT)
        return NOTHING;
      return {type: 'image', data: image};
    }
    const text = snap.text;
    if (typeof text !== 'string' || text === '' || text === this.lastText)
      return NOTHING;
    this.lastText = text;
    if (this.ownTexts.includes(text))
      return NOTHING;
    const bytes = new TextEncoder().encode(text);
    if (bytes.byteLength > TEXT_LIMIT)
      return NOTHING;
    return {type: 'text', data: bytes};
  }
}
