// Checks the translation catalogues that the shell and the pages share: the
// same keys in the same order in every language, the file layout, texts that
// parse as ICU messages, and placeholders that agree across languages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import IntlMessageFormat from 'intl-messageformat';

const dir = new URL('../catalogues/', import.meta.url);
const LANGUAGES = ['en', 'zh-CN', 'ja', 'ko'];
const KEY_COUNT = 679;

// Element kinds of the message parser's syntax tree.
const LITERAL = 0;
const ARGUMENT = 1;
const NUMBER = 2;
const PLURAL = 6;
const POUND = 7;
const KIND_NAMES = { [ARGUMENT]: 'simple', [NUMBER]: 'number', [PLURAL]: 'plural' };

// Texts that may read the same as in English: names, symbols and figures.
const MAY_MATCH_ENGLISH = new Set([
  'about.version',
  'module.pet.name',
  'module.search.quick_key.alt_space',
  'module.search.quick_key.alt_space.windows',
  'module.search.quick_key.alt_shift_space',
  'module.search.quick_key.alt_shift_space.windows',
  'module.search.quick_key.ctrl_alt_space',
  'module.search.quick_key.ctrl_alt_space.windows',
  'tray.tooltip',
  'disk.wisp',
  'nav.mibo',
  'mibo.desktop_count',
  'onboarding.consent.end',
  'break.ok',
]);

const keyList = readFileSync(new URL('keys.txt', dir), 'utf8').split('\n').filter((line) => line !== '');

function readRaw(language) {
  return readFileSync(new URL(`${language}.json`, dir), 'utf8');
}

function load(language) {
  return JSON.parse(readRaw(language));
}

// Every argument of a message, by name, with the kinds it is used as; plural
// forms are walked too, since arguments may sit inside them.
function argumentsOf(elements, found = new Map()) {
  for (const element of elements) {
    if (element.type === LITERAL || element.type === POUND) continue;
    const kind = KIND_NAMES[element.type];
    if (kind === undefined) throw new Error(`unsupported element kind ${element.type}`);
    if (!found.has(element.value)) found.set(element.value, new Set());
    found.get(element.value).add(kind);
    if (element.type === PLURAL) {
      if (!('other' in element.options)) throw new Error(`plural {${element.value}} has no "other" form`);
      for (const option of Object.values(element.options)) argumentsOf(option.value, found);
    }
  }
  return found;
}

function signature(text, language) {
  const ast = new IntlMessageFormat(text, language).getAst();
  const args = argumentsOf(ast);
  return [...args.keys()]
    .sort()
    .map((name) => `${name}:${[...args.get(name)].sort().join('+')}`)
    .join(', ');
}

function sampleValues(text, language) {
  const values = {};
  const args = argumentsOf(new IntlMessageFormat(text, language).getAst());
  for (const [name, kinds] of args) values[name] = kinds.has('simple') ? 'X' : 3;
  return values;
}

test('the key list holds the catalogue keys once each', () => {
  assert.equal(keyList.length, KEY_COUNT);
  assert.equal(new Set(keyList).size, KEY_COUNT);
  assert.equal(keyList.filter((key) => key.endsWith('.windows')).length, 33);
  assert.equal(keyList.filter((key) => key.endsWith('.macos')).length, 6);
  const plain = /^[a-z0-9_]+(\.[a-z0-9_]+)+$/;
  const state = /^connections\.state\.[A-Z0-9_]+$/;
  for (const key of keyList) assert.ok(plain.test(key) || state.test(key), key);
  assert.equal(keyList.filter((key) => state.test(key)).length, 10);
});

for (const language of LANGUAGES) {
  test(`${language}: the key list in order, strings only, two-space layout`, () => {
    const raw = readRaw(language);
    const catalogue = JSON.parse(raw);
    // Re-serialising shows both the layout and any key given twice (the parser keeps only one).
    assert.equal(raw, `${JSON.stringify(catalogue, null, 2)}\n`);
    assert.deepEqual(Object.keys(catalogue), keyList);
    for (const [key, text] of Object.entries(catalogue)) {
      assert.equal(typeof text, 'string', key);
      assert.notEqual(text.trim(), '', key);
      assert.equal(text, text.trim(), `${key} has white space at an end`);
    }
  });

  test(`${language}: every text is an ICU message that formats`, () => {
    const catalogue = load(language);
    for (const [key, text] of Object.entries(catalogue)) {
      let formatted;
      assert.doesNotThrow(() => {
        formatted = new IntlMessageFormat(text, language).format(sampleValues(text, language));
      }, key);
      assert.equal(typeof formatted, 'string', key);
      for (const name of argumentsOf(new IntlMessageFormat(text, language).getAst()).keys()) {
        assert.match(name, /^[a-z_]+$/, `${key}: placeholder {${name}}`);
      }
    }
  });
}

test('placeholders and their kinds agree with English in every language', () => {
  const english = load('en');
  for (const language of LANGUAGES.slice(1)) {
    const catalogue = load(language);
    for (const key of keyList) {
      assert.equal(signature(catalogue[key], language), signature(english[key], 'en'), `${language} ${key}`);
    }
  }
});

test('English uses 22 plural arguments and one number argument, in 22 texts', () => {
  const english = load('en');
  let plurals = 0;
  let numbers = 0;
  let texts = 0;
  for (const text of Object.values(english)) {
    const kinds = [...argumentsOf(new IntlMessageFormat(text, 'en').getAst()).values()];
    const p = kinds.filter((k) => k.has('plural')).length;
    const n = kinds.filter((k) => k.has('number')).length;
    plurals += p;
    numbers += n;
    if (p + n > 0) texts += 1;
  }
  assert.deepEqual({ plurals, numbers, texts }, { plurals: 22, numbers: 1, texts: 22 });
});

test('the shell fills plain placeholders only', () => {
  // The menu-bar texts are filled by plain substitution, so they carry no plural or number forms.
  for (const language of LANGUAGES) {
    const catalogue = load(language);
    for (const key of keyList.filter((k) => k.startsWith('tray.'))) {
      assert.doesNotMatch(signature(catalogue[key], language), /plural|number/, `${language} ${key}`);
    }
  }
});

test('every language is translated and keeps the product names', () => {
  const english = load('en');
  for (const language of LANGUAGES.slice(1)) {
    const catalogue = load(language);
    for (const key of keyList) {
      if (!MAY_MATCH_ENGLISH.has(key)) {
        assert.notEqual(catalogue[key], english[key], `${language} ${key} is not translated`);
      }
      for (const name of ['Tidewell', 'Mibo']) {
        if (english[key].includes(name)) assert.ok(catalogue[key].includes(name), `${language} ${key} lost ${name}`);
      }
    }
  }
});

test('Chinese texts use the words and marks of a Linux desktop in Chinese', () => {
  const catalogue = load('zh-CN');
  for (const [key, text] of Object.entries(catalogue)) {
    // The Trash of Linux desktops is 回收站; 废纸篓 is another system's word.
    assert.ok(!text.includes('废纸篓'), `${key}: ${text}`);
    // A question in Chinese ends in the full-width mark.
    assert.ok(!/[\u3400-\u9fff”」）]\s*\?/.test(text) && !text.endsWith('?'), `${key}: ${text}`);
  }
});

// Words other systems use where a Linux desktop in that language says
// something else (the Linux word in brackets).
const OTHER_SYSTEMS_WORDS = {
  'zh-CN': ['文稿' /* 文档 */, '启动磁盘' /* 系统磁盘 */],
  ja: ['書類' /* ドキュメント */],
  ko: ['시동 디스크' /* 시스템 디스크 */],
};

test('texts use the words of a Linux desktop in each language', () => {
  for (const [language, words] of Object.entries(OTHER_SYSTEMS_WORDS)) {
    for (const [key, text] of Object.entries(load(language))) {
      for (const word of words) assert.ok(!text.includes(word), `${language} ${key}: ${text}`);
    }
  }
});
