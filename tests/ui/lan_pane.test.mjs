// The LAN pane's reading of a search result.
import assert from 'node:assert/strict';
import {it} from 'node:test';

import {hostsFrom, platformClass} from '../../ui/splitScreen.js';

it('takes the hosts of a list and leaves out anything else', () => {
  const cases = [
    [undefined, null],
    ['123456', null],
    [{id: '1'}, null],
    [[], []],
    [[{id: '1', userName: '<b>a</b>', platform: 'OSX'}, null, 'x', {userName: 'no id'},
      {id: 7, userName: 3, platform: {}}],
     [{id: '1', userName: '<b>a</b>', platform: 'OSX'}, {id: '7', userName: '', platform: ''}]],
  ];
  for (const [data, want] of cases)
    assert.deepEqual(hostsFrom(data), want, JSON.stringify(data));
});

it('counts every platform but OSX and Windows as Linux', () => {
  const cases = [['OSX', 'platform-osx'], ['Windows', 'platform-windows'], ['Linux', 'platform-linux'],
                 ['', 'platform-linux'], ['osx', 'platform-linux']];
  for (const [p, want] of cases)
    assert.equal(platformClass(p), want, p);
});
