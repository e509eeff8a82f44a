// What kind of failure a network error is, read from its detail: curl's own
// message begins "curl: (N)" with its exit code, which names the failure the
// same way in every curl version and language. The kinds are the ones users
// meet and can act on; everything else is "other". The detail itself stays in
// the application's log and never reaches the page's text.

const KINDS = [
  ['not_resolved', [5, 6]],
  ['no_connection', [7, 18, 45, 55, 56]],
  ['timed_out', [28]],
  ['certificate', [35, 51, 53, 54, 58, 59, 60, 64, 66, 77, 80, 82, 83, 90, 91]],
  ['server', [8, 22, 47, 52]],
];

const byCode = new Map(KINDS.flatMap(([kind, codes]) => codes.map((code) => [code, kind])));

export function networkFailureKind(detail) {
  const text = typeof detail === 'string' ? detail.trim() : '';
  // The client's own backstop when curl outlives its time-out.
  if (text === 'timed out') return 'timed_out';
  const code = /^curl: \((\d+)\)/.exec(text)?.[1];
  return byCode.get(Number(code)) ?? 'other';
}
