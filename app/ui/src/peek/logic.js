// The preview page's pure rules, kept apart from the page so they can be
// checked without a browser: which files the page shows itself, spreadsheet
// column names, and reading the start of a text file without ever holding
// more of it than the preview shows.

// A text preview shows the first 256 KiB of the file and never reads more.
export const TEXT_LIMIT = 262144;
export const TEXT_RANGE = `bytes=0-${TEXT_LIMIT - 1}`;

const KINDS = [
  ['picture', 'png jpg jpeg gif webp bmp svg avif ico'],
  ['video', 'mp4 m4v webm mov'],
  ['sound', 'mp3 m4a aac wav ogg flac'],
  ['pdf', 'pdf'],
  [
    'text',
    'txt md markdown log csv tsv json xml yml yaml toml ini cfg conf js mjs ts tsx jsx rs py c cc cpp h hpp cs ' +
      'java kt go rb php swift sh ps1 bat cmd css scss htm html sql gitignore env',
  ],
].map(([kind, list]) => [kind, new Set(list.split(' '))]);

// The kind the page shows itself, by the end of the name (letter case
// ignored), or null for a file that goes to the extracted text. A name with no
// dot ("Makefile") has no ending; ".gitignore" and ".env" end in their name.
export function directKind(name) {
  const text = String(name ?? '').toLowerCase();
  const dot = text.lastIndexOf('.');
  if (dot < 0) return null;
  const ext = text.slice(dot + 1);
  for (const [kind, exts] of KINDS) if (exts.has(ext)) return kind;
  return null;
}

// The spreadsheet name of a zero-based column: bijective base 26 over A to Z,
// so 0 is A, 25 Z, 26 AA, 701 ZZ and 702 AAA.
export function columnLetters(index) {
  let n = Math.max(0, Math.floor(Number(index) || 0)) + 1;
  let out = '';
  while (n > 0) {
    const digit = (n - 1) % 26;
    out = String.fromCharCode(65 + digit) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

// Reads at most `limit` bytes of a response body. A server that ignored the
// range still sends the whole file: the reader stops at the limit and is
// cancelled, so a large file is neither downloaded nor held in memory.
export async function readStart(response, limit = TEXT_LIMIT) {
  const body = response.body;
  if (!body || typeof body.getReader !== 'function') {
    const whole = new Uint8Array(await response.arrayBuffer());
    return whole.subarray(0, Math.min(limit, whole.length));
  }
  const reader = body.getReader();
  const out = new Uint8Array(limit);
  let size = 0;
  try {
    while (size < limit) {
      const { done, value } = await reader.read();
      if (done) break;
      const take = Math.min(value.length, limit - size);
      out.set(value.subarray(0, take), size);
      size += take;
    }
  } finally {
    if (size >= limit) reader.cancel().catch(() => {});
    else reader.releaseLock();
  }
  return out.subarray(0, size);
}

// The bytes as UTF-8 text. Invalid bytes, and a character cut by the limit,
// become U+FFFD rather than failing the preview.
export function decodeText(bytes) {
  return new TextDecoder('utf-8', { fatal: false }).decode(bytes, { stream: false });
}
