// A system clipboard with the native Clipboard facility's answers: a serial
// that changes with the content, and pictures served re-encoded (here: a
// marker byte in front), as the native side serves what it decoded.
export class FakeClipboard {
  constructor() {
    this.serial = 1;
    this.content = {};
    this.writes = [];
    this.reads = 0;
    this.gate = null;  // a Promise that read() waits for, to hold a check open
  }

  // What a user copies.
  copy(content) {
    this.content = {...content};
    ++this.serial;
  }

  async read(known) {
    ++this.reads;
    if (this.gate)
      await this.gate;
    if (known === this.serial)
      return {serial: this.serial, unchanged: true};
    const image = this.content.image;
    return {serial: this.serial, text: this.content.text, image,
            imageLength: image ? image.byteLength : 0};
  }

  async writeText(text) {
    this.writes.push(['text', text]);
    this.copy({text});
  }

  async writeHtml(html) {
    this.writes.push(['html', html]);
    this.copy({html});
  }

  async writeImage(png) {
    const bytes = new Uint8Array(png);
    if (bytes[0] !== 0x89)
      throw new Error('not a picture');
    const served = new Uint8Array(bytes.byteLength + 1);
    served[0] = 0x89;
    served.set(bytes, 1);
    this.writes.push(['image', bytes.byteLength]);
    this.copy({image: served.buffer});
    return served.buffer;
  }
}

// A "picture" of n bytes whose content depends on seed.
export function picture(n, seed = 1) {
  const b = new Uint8Array(n);
  b[0] = 0x89;
  for (let i = 1; i < n; i += 4096)
    b[i] = (seed + i) & 0xff;
  b[n - 1] = seed & 0xff;
  return b.buffer;
}
