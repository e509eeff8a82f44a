// How a failed download's detail is read into the kind of failure the pages
// name in words.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { networkFailureKind } from '../src/frame/network-failure.js';

test('curl messages and the client’s own texts map to the kinds users meet', () => {
  const cases = [
    ['curl: (6) Could not resolve host: updates.tidewell.app', 'not_resolved'],
    ['curl: (7) Failed to connect to updates.tidewell.app port 443 after 3 ms: Couldn\'t connect to server', 'no_connection'],
    ['curl: (56) Recv failure: Connection reset by peer', 'no_connection'],
    ['curl: (28) Connection timed out after 15001 milliseconds', 'timed_out'],
    ['timed out', 'timed_out'],
    ['curl: (60) SSL certificate problem: unable to get local issuer certificate\nMore details here: https://curl.se/docs/sslcerts.html', 'certificate'],
    ['curl: (35) OpenSSL/3.0.15: error:0A000410:SSL routines::sslv3 alert handshake failure', 'certificate'],
    ['curl: (22) The requested URL returned error: 503', 'server'],
    ['curl: (52) Empty reply from server', 'server'],
    ['response too large', 'other'],
    ['No such file or directory', 'other'],
    ['curl exited with status 2', 'other'],
    ['a curl: (6) in the middle', 'other'],
    [undefined, 'other'],
  ];
  for (const [detail, kind] of cases) assert.equal(networkFailureKind(detail), kind, String(detail));
});
