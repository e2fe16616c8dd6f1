// The server's certificate and key, read at start and again on SIGHUP: a renewal needs no
// restart, and the connections open keep the context they were made with. A new pair that
// cannot serve (unreadable, not PEM, a key of another certificate, expired) leaves the old
// one in place, with one line saying why.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const tls = require('tls');

// { cert, key, about } of the files, or throws with the reason.
function readPair(certFile, keyFile) {
  const cert = fs.readFileSync(certFile);
  const key = fs.readFileSync(keyFile);
  const x509 = new crypto.X509Certificate(cert);
  if (Date.parse(x509.validTo) < Date.now()) throw new Error(`the certificate expired on ${x509.validTo}`);
  // Throws for a key that is not the certificate's.
  tls.createSecureContext({ cert, key });
  const about = `${x509.subject.replace(/\n/g, ', ')}, valid until ${x509.validTo}, ` +
                `SHA-256 ${x509.fingerprint256.slice(0, 23)}...`;
  return { cert, key, about };
}

function reloadCertificate(server, certFile, keyFile, log) {
  let pair;
  try {
    pair = readPair(certFile, keyFile);
  } catch (e) {
    log.error(`signaling: certificate not reloaded, the old one stays: ${e.message}`);
    return false;
  }
  server.setSecureContext({ cert: pair.cert, key: pair.key });
  log.info(`signaling: certificate reloaded from ${certFile}: ${pair.about}`);
  return true;
}

module.exports = { readPair, reloadCertificate };
