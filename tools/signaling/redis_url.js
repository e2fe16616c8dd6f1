// Where a node finds its Redis URL, password included: a file (--redis-file, e.g. a systemd
// credential) or the environment (QUORVALE_REDIS_URL), which other local users cannot read,
// rather than the command line, which every one of them can.
'use strict';

const fs = require('fs');

const REDIS_URL_ENV = 'QUORVALE_REDIS_URL';

// { url, warning } for the options and environment given; url null without Redis.
function redisUrl({ flag, file }, env) {
  if (flag && file) throw new Error('--redis and --redis-file exclude each other');
  if (file) {
    let text;
    let mode;
    try {
      text = fs.readFileSync(file, 'utf8');
      mode = fs.statSync(file).mode;
    } catch (e) {
      throw new Error(`--redis-file: ${e.message}`);
    }
    const url = text.split('\n').map((l) => l.trim()).find((l) => l !== '' && !l.startsWith('#'));
    if (!url) throw new Error(`--redis-file: ${file} holds no URL`);
    const warning = (mode & 0o077) ?
      `${file} may be read by other users (mode ${(mode & 0o777).toString(8)}); 600 keeps its password` :
      null;
    return { url, warning };
  }
  if (flag) {
    let withPassword = false;
    try {
      withPassword = new URL(flag).password !== '';
    } catch {
      // A URL that is none fails where it is used, with its own line.
    }
    return {
      url: flag,
      warning: withPassword ? `the Redis password on the command line is visible to every local ` +
                              `user; give it in --redis-file or ${REDIS_URL_ENV}` : null,
    };
  }
  const fromEnv = env[REDIS_URL_ENV];
  return { url: fromEnv && fromEnv.trim() !== '' ? fromEnv.trim() : null, warning: null };
}

module.exports = { REDIS_URL_ENV, redisUrl };
