// The engine's "@env" module: facts about the user and the machine.
const env = globalThis.__quorvale ? globalThis.__quorvale.env : {};

export const OS = env.os || '';
export const PLATFORM = env.platform || '';
export function userName() { return env.userName || ''; }
export function machineName() { return env.machineName || ''; }
export function domainName() { return env.domainName || ''; }
export function language() { return env.language || ''; }
export function country() { return env.country || ''; }
// Named folders: "home", "USER_APPDATA", "temp".
export function path(name) { return (env.paths || {})[name] || ''; }
export function home() { return path('home'); }
