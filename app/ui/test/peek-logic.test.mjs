// The preview page's rules without a browser: which names it shows itself,
// column names, and reading the start of a text file when the server sends
// more than was asked for.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TEXT_LIMIT, TEXT_RANGE, columnLetters, decodeText, directKind, readStart } from '../src/peek/logic.js';

test('kinds by the end of the name, letter case ignored', () => {
  const cases = [
    ['photo.PNG', 'picture'],
    ['drawing.svg', 'picture'],
    ['clip.MoV', 'video'],
    ['song.flac', 'sound'],
    ['report.PDF', 'pdf'],
    ['page.html', 'text'],
    ['.gitignore', 'text'],
    ['settings.env', 'text'],
    ['Makefile', null],
    ['letter.docx', null],
    ['archive.tar.gz', null],
    ['trailing.', null],
    ['', null],
  ];
  for (const [name, kind] of cases) assert.equal(directKind(name), kind, name);
});

test('column names count in bijective base 26', () => {
  const cases = [
    [0, 'A'],
    [25, 'Z'],
    [26, 'AA'],
    [27, 'AB'],
    [29, 'AD'],
    [701, 'ZZ'],
    [702, 'AAA'],
    [16383, 'XFD'],
  ];
  for (const [index, name] of cases) assert.equal(columnLetters(index), name, String(index));
});

// A body of `size` bytes handed out in `chunk`-byte pieces, counting what the
// reader pulled and whether it was cancelled.
function countedResponse(size, chunk, fill = 0x61) {
  const seen = { pulled: 0, cancelled: false };
  const body = new ReadableStream({
    pull(controller) {
      if (seen.pulled >= size) {
        controller.close();
        return;
      }
      const n = Math.min(chunk, size - seen.pulled);
      seen.pulled += n;
      controller.enqueue(new Uint8Array(n).fill(fill));
    },
    cancel() {
      seen.cancelled = true;
    },
  }, { highWaterMark: 0 });
  return { response: new Response(body), seen };
}

test('reading a text file stops at 256 KiB when the range was ignored', async () => {
  assert.equal(TEXT_RANGE, 'bytes=0-262143');
  const { response, seen } = countedResponse(1 << 20, 100_000);
  const bytes = await readStart(response);
  assert.equal(bytes.length, TEXT_LIMIT);
  assert.ok(seen.pulled < 400_000, `pulled ${seen.pulled} bytes`);
  assert.equal(seen.cancelled, true);

  const small = countedResponse(1000, 300);
  assert.equal((await readStart(small.response)).length, 1000);
  assert.equal(small.seen.cancelled, false);
});

test('a character cut by the limit and invalid bytes decode as U+FFFD', () => {
  const euro = new TextEncoder().encode('ab€');
  assert.equal(decodeText(euro.subarray(0, 4)), 'ab\uFFFD');
  assert.equal(decodeText(new Uint8Array([0x68, 0xff, 0x69])), 'h\uFFFDi');
  assert.equal(decodeText(new Uint8Array()), '');
});
