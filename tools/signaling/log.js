// The server's output for a journal or a file: every line starts with its ISO time and a
// level ("2026-12-17T19:00:00.000Z info signaling: ..."). A reader that goes away (a closed
// pipe, a full disk) loses the lines that follow; the server goes on serving.
'use strict';

const util = require('util');

function lineWriter(stream, level) {
  return (...args) => {
    if (stream.destroyed || !stream.writable) return;
    const at = new Date().toISOString();
    const text = util.format(...args).split('\n').map((l) => `${at} ${level} ${l}`).join('\n');
    stream.write(`${text}\n`);
  };
}

// Makes console's methods write such lines: log and info to standard output, warn and error
// to standard error.
function installLog() {
  // EPIPE and the like: without a listener the stream's error would end the process.
  for (const stream of [process.stdout, process.stderr]) stream.on('error', () => {});
  console.log = lineWriter(process.stdout, 'info');
  console.info = console.log;
  console.warn = lineWriter(process.stderr, 'warn');
  console.error = lineWriter(process.stderr, 'error');
  // Node's own warnings as lines of the same form.
  process.removeAllListeners('warning');
  process.on('warning', (w) => console.warn(`signaling: ${w.name}: ${w.message}`));
}

// Text for the user at a terminal (--help, --version), as it is.
function printPlain(text) {
  if (!process.stdout.destroyed) process.stdout.write(`${text}\n`);
}

module.exports = { installLog, printPlain };
