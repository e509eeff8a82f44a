// Release notes as the update module delivers them: a map from a language
// code to a text, one change per line, the first line a summary.

// The notes for the page language: the full code, its primary subtag, "en",
// else the first entry.
export function pickNotes(notes, language) {
  const text = (v) => (typeof v === 'string' ? v : undefined);
  const entries = Object.entries(notes ?? {});
  return (
    text(notes?.[language]) ??
    text(notes?.[language.split('-')[0]]) ??
    text(notes?.en) ??
    text(entries[0]?.[1]) ??
    ''
  );
}

export function splitNotes(text) {
  const lines = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '');
  return { summary: lines[0] ?? null, changes: lines.slice(1) };
}
