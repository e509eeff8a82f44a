// The Europe test that decides the usage ping's first value. Pure logic, run
// in node straight from the source.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { europeTest, initialDailyPing, regionOf } from '../src/main/europe.js';

test('Europe test: time zones and language regions', () => {
  const cases = [
    // zone, languages, expected
    ['Europe/Paris', ['en-US'], true],
    ['Europe/London', [], true],
    ['Europe/Zurich', ['de'], true],
    ['Europe/Istanbul', ['tr-TR'], true],
    ['Asia/Nicosia', ['el'], true],
    ['Asia/Famagusta', ['tr'], true],
    ['Atlantic/Canary', ['es'], true],
    ['Atlantic/Madeira', ['pt'], true],
    ['Atlantic/Azores', ['pt'], true],
    ['Atlantic/Reykjavik', ['is'], true],
    ['Atlantic/Faroe', ['fo'], true],
    ['Africa/Ceuta', ['es'], true],
    ['Indian/Reunion', ['fr'], true],
    ['Indian/Mayotte', ['fr'], true],
    ['America/Guadeloupe', ['fr'], true],
    ['America/Martinique', ['fr'], true],
    ['America/Cayenne', ['fr'], true],
    ['America/Marigot', ['fr'], true],
    ['Arctic/Longyearbyen', ['nb'], true],
    ['GB', ['en'], true],
    ['CET', [], true],
    // the region of the first preferred language
    ['America/New_York', ['en-GB'], true],
    ['America/New_York', ['de_DE'], true],
    ['Asia/Tokyo', ['zh-Hans-CH'], true],
    ['America/New_York', ['fr-fr'], true],
    ['America/New_York', ['es-IC'], true],
    ['America/New_York', ['en-US', 'en-GB'], false],
    ['America/New_York', ['en-US'], false],
    ['Asia/Shanghai', ['zh-Hans-CN'], false],
    ['Africa/Casablanca', ['fr-MA'], false],
    ['America/Godthab', ['kl'], false],
    // a real place outside Europe, language without a region
    ['America/New_York', ['en'], false],
    // cannot be told: no locale (no preferred language at all)
    ['Asia/Tokyo', [], null],
    ['America/New_York', undefined, null],
    // cannot be told: no zone to go by and no region
    ['', ['en'], null],
    [undefined, [], null],
    ['UTC', ['en'], null],
    ['Etc/UTC', ['fr'], null],
    ['Etc/GMT+3', ['es-419'], null],
    ['GMT', ['zh-Hans'], null],
    // a placeless zone with a region is told by the region
    ['UTC', ['en-US'], false],
    ['UTC', ['en-IE'], true],
  ];
  for (const [timeZone, languages, want] of cases) {
    assert.equal(europeTest({ timeZone, languages }), want, `${timeZone} ${(languages ?? []).join(',')}`);
  }
});

test('region subtag: first part after the first that has exactly two letters', () => {
  const cases = [
    ['en-US', 'US'],
    ['en_gb', 'GB'],
    ['zh-Hans-CN', 'CN'],
    ['sr-Latn-RS', 'RS'],
    ['es-419', null],
    ['en', null],
    ['', null],
    [undefined, null],
    ['de-1996-AT', 'AT'],
  ];
  for (const [tag, want] of cases) assert.equal(regionOf(tag), want, String(tag));
});

test('first value of the usage ping', () => {
  const cases = [
    // update flag, stats chosen, europe -> value
    [false, false, false, true],
    [false, false, true, false],
    [false, false, null, false],
    [false, true, false, true],
    [true, false, false, true],
    [true, false, null, false],
    [true, true, false, undefined],
    [true, true, true, undefined],
  ];
  for (const [update, statsChosen, europe, want] of cases) {
    assert.equal(initialDailyPing({ update, statsChosen, europe }), want, `${update} ${statsChosen} ${europe}`);
  }
});
