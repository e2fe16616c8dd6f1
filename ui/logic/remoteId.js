// The remote-id field of the main window: what it accepts, how typed digits
// are grouped, and what pressing connect does with the text.

export const MAX_LENGTH = 14;

// Only digits and spaces, at most 14 characters.
export function sanitize(text) {
  return String(text ?? '').replace(/[^0-9 ]/g, '').slice(0, MAX_LENGTH);
}

// "1234567890" -> "123 456 7890": groups of three, three and the rest. The
// third digit already leaves the space behind it, so typing goes on after it.
export function regroup(text) {
  const s = String(text ?? '').replace(/\s+/g, '');
  if (s.length < 3)
    return s;
  if (s.length <= 6)
    return `${s.slice(0, 3)} ${s.slice(3)}`;
  return `${s.slice(0, 3)} ${s.slice(3, 6)} ${s.slice(6)}`;
}

// The field after a change. Only the typing of one character regroups; a
// paste or a deletion keeps the text as it is.
export function afterInput(text, {typedOneCharacter}) {
  const clean = sanitize(text);
  return typedOneCharacter ? regroup(clean) : clean;
}

export function showsConnectButton(text) {
  return String(text ?? '').length >= 8;
}

export const MIN_DIGITS = 8;

// What connect does: {action: 'none'} for too few digits, {action: 'self'}
// for the own id, else {action: 'start', id}. The digit count decides, so a
// pasted id without spaces connects as well as a typed one.
export function decideConnect(text, selfId) {
  const id = String(text ?? '').replace(/\s+/g, '');
  if (!/^\d+$/.test(id) || id.length < MIN_DIGITS)
    return {action: 'none'};
  if (id === String(selfId ?? ''))
    return {action: 'self'};
  return {action: 'start', id};
}
