// The disk tab's pure rules, without a browser.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { countUp, fillLevel, isolate, largeFileView, otherUsedSpace, signedSize, splitPath } from '../src/disk/logic.js';

test('the start screen mood follows the used share of the volume', () => {
  const cases = [
    [{ total: 100, available_for_user: 95 }, 0.05, 'roomy'],
    [{ total: 100, available_for_user: 31 }, 0.69, 'roomy'],
    [{ total: 100, available_for_user: 30 }, 0.7, 'snug'],
    [{ total: 100, available_for_user: 11 }, 0.89, 'snug'],
    [{ total: 100, available_for_user: 5 }, 0.95, 'full'],
    [{ total: 0, available_for_user: 0 }, 0, 'roomy'],
    [undefined, 0, 'roomy'],
  ];
  for (const [volume, share, mood] of cases) {
    const level = fillLevel(volume);
    assert.ok(Math.abs(level.share - share) < 1e-9, `${JSON.stringify(volume)} share ${level.share}`);
    assert.equal(level.mood, mood, JSON.stringify(volume));
  }
  assert.equal(fillLevel(undefined).known, false);
});

test('other used space appears only at the root of a finished scan of the startup disk', () => {
  const done = { state: 'done', target: 'startup_disk', total_size: 300, volume: { total: 1000, available: 200 } };
  const cases = [
    [done, 0, 500],
    [done, 7, 0],
    [{ ...done, target: 'home' }, 0, 0],
    [{ ...done, state: 'scanning' }, 0, 0],
    [{ ...done, volume: undefined }, 0, 0],
    [{ ...done, total_size: 900 }, 0, 0],
    [null, 0, 0],
  ];
  for (const [summary, node, space] of cases) assert.equal(otherUsedSpace(summary, node), space, JSON.stringify([summary, node]));
});

test('signed sizes: zero plain, growth with "+", shrinking with the minus sign', () => {
  const fmt = (n) => `${n} B`;
  assert.equal(signedSize(0, fmt), '0 B');
  assert.equal(signedSize(2048, fmt), '+2048 B');
  assert.equal(signedSize(-5, fmt), '\u22125 B');
  assert.equal(signedSize(NaN, fmt), '0 B');
});

test('paths split into the name and its folder', () => {
  assert.deepEqual(splitPath('/home/me/a.txt'), { name: 'a.txt', folder: 'home › me' });
  assert.deepEqual(splitPath('a.txt'), { name: 'a.txt', folder: '' });
  assert.deepEqual(splitPath(undefined), { name: '', folder: '' });
  // a part with direction marks or right-to-left letters is isolated from its neighbours
  assert.deepEqual(splitPath('/home/\u202eevil/שלום/a.txt'), { name: 'a.txt', folder: 'home › \u2068\u202eevil\u2069 › \u2068שלום\u2069' });
  assert.equal(isolate('plain <b>'), 'plain <b>');
});

test('largest files: system files apart, type chips by total size, at most 200 shown', () => {
  const f = (i, type, size = 1000 - i, system) => ({ id: i, path: `/f${i}`, size, type, system });
  const many = Array.from({ length: 450 }, (_, i) => f(i, i % 2 ? 'video' : undefined));
  const v = largeFileView([...many, f(999, undefined, 5e9, 'swap')], 'all');
  assert.equal(v.shown.length, 200);
  assert.equal(v.shown[0].id, 0);
  assert.equal(v.system.length, 1);
  assert.equal(v.systemSize, 5e9);
  assert.deepEqual(v.types.map((t) => [t.type, t.count]), [
    ['other', 225],
    ['video', 225],
  ]);

  // one type only: a single chip entry, which the page does not draw
  assert.equal(largeFileView([f(1, 'image'), f(2, 'image')], 'all').types.length, 1);
  // a filter that no longer matches returns to "all"
  const after = largeFileView([f(1, 'image'), f(2, 'audio')], 'video');
  assert.equal(after.filter, 'all');
  assert.equal(after.shown.length, 2);
  // the filter keeps the reply's order
  assert.deepEqual(largeFileView([f(1, 'image', 5), f(2, 'audio', 9), f(3, 'image', 7)], 'image').shown.map((x) => x.id), [1, 3]);
});

test('the used size counts up eased out over 900 ms', () => {
  assert.equal(countUp(1000, 0), 0);
  assert.equal(countUp(1000, 450), 875);
  assert.equal(countUp(1000, 900), 1000);
  assert.equal(countUp(1000, 5000), 1000);
});
