// An event handler whose failure, thrown or rejected, is one log line: never the end of the
// process, whatever a client sent.
'use strict';

// `fn` wrapped: a throw or a rejection calls onFault(event, error) instead.
function guarded(event, fn, onFault) {
  return (...args) => {
    try {
      const r = fn(...args);
      if (r !== null && typeof r === 'object' && typeof r.catch === 'function') {
        r.catch((e) => onFault(event, e));
      }
    } catch (e) {
      onFault(event, e);
    }
  };
}

module.exports = { guarded };
