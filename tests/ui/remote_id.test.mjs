import assert from 'node:assert/strict';
import {test} from 'node:test';

import {afterInput, decideConnect, regroup, sanitize, showsConnectButton} from '../../ui/logic/remoteId.js';

// What the field holds after typing the digits one by one, as a person does.
function typeDigits(digits) {
  let text = '';
  const seen = [];
  for (const d of digits) {
    text = afterInput(text + d, {typedOneCharacter: true});
    seen.push(text);
  }
  return seen;
}

test('Typed digits are regrouped as 3, 3 and the rest', () => {
  const seen = typeDigits('1234567890');
  assert.deepEqual(seen, [
    '1', '12', '123 ', '123 4', '123 45', '123 456', '123 456 7', '123 456 78', '123 456 789',
    '123 456 7890',
  ]);
});

test('The connect button shows from 8 characters, connecting needs 8 digits', () => {
  const seen = typeDigits('1234567');
  const seven = seen.at(-1);
  assert.equal(seven, '123 456 7');
  assert.equal(showsConnectButton(seven), true);
  assert.deepEqual(decideConnect(seven, '999999999'), {action: 'none'});
  const eight = afterInput(`${seven}8`, {typedOneCharacter: true});
  assert.deepEqual(decideConnect(eight, '999999999'), {action: 'start', id: '12345678'});
});

test('A paste or a deletion is not regrouped; a pasted ungrouped id still connects', () => {
  const cases = [
    // [field text after the change, connect decision]
    ['12345678', {action: 'start', id: '12345678'}],
    ['123456789', {action: 'start', id: '123456789'}],
    ['1234567', {action: 'none'}],
    [' 123 456 78 ', {action: 'start', id: '12345678'}],
    ['', {action: 'none'}],
  ];
  for (const [text, want] of cases) {
    assert.equal(afterInput(text, {typedOneCharacter: false}), text.slice(0, 14));
    assert.deepEqual(decideConnect(text, '555666777'), want, JSON.stringify(text));
  }
  assert.equal(showsConnectButton('12345678'), true);
  assert.equal(showsConnectButton('1234567'), false);
});

test('The own id is refused', () => {
  assert.deepEqual(decideConnect('123 456 789', '123456789'), {action: 'self'});
});

test('Only digits and spaces, at most 14 characters', () => {
  assert.equal(sanitize('12a3-4 5６7'), '1234 57');
  assert.equal(sanitize('123 456 7890 1234'), '123 456 7890 1');
  assert.equal(regroup('12 34 56 78 90 12'), '123 456 789012');
});
