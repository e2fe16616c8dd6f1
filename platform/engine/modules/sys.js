// The engine's "@sys" module. Only what the documents use is here: file and
// process access stay with native code.
const env = globalThis.__quorvale ? globalThis.__quorvale.env : {};

export function cwd() { return (env.paths || {}).home || ''; }
export function hrtime() { return performance.now(); }
