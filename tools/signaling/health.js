// GET /healthz, for a front's or a supervisor's checks: 200 once the server listens and its
// registry answers (memory at once, Redis to a PING), 503 otherwise. Checks close together
// share one answer, so that many of them cost Redis one PING a second.
'use strict';

const FRESH_MS = 1000;

// `ready()` is false or a promise of whether the registry answers; it may throw. The
// answer says no more than that: it goes to anyone who asks.
function healthHandler(ready) {
  let last = null;  // { at, ok, why } of the latest answer
  let pending = null;
  const check = () => {
    if (last && Date.now() - last.at < FRESH_MS) return Promise.resolve(last);
    if (!pending) {
      pending = Promise.resolve()
        .then(() => ready())
        .then((ok) => ok === true, () => false)
        .then((ok) => ({ ok, why: ok ? 'ok' : 'registry unavailable' }))
        .then((r) => {
          last = { ...r, at: Date.now() };
          pending = null;
          return last;
        });
    }
    return pending;
  };
  return (req, res) => {
    const path = (req.url || '').split('?')[0];
    if (path !== '/healthz') {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found\n');
      return;
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { 'Content-Type': 'text/plain', Allow: 'GET, HEAD' });
      res.end('method not allowed\n');
      return;
    }
    check().then((r) => {
      res.writeHead(r.ok ? 200 : 503, { 'Content-Type': 'text/plain', 'Cache-Control': 'no-store' });
      res.end(`${r.ok ? 'ok' : r.why}\n`);
    });
  };
}

module.exports = { healthHandler };
