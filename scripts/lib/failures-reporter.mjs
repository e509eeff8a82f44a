// A node:test reporter that writes one line per failed test, "FILE<TAB>NAME"
// (a subtest's NAME is its parents' names and its own, joined by " > "), for
// scripts/stress.sh to count. A test that failed only because a subtest did
// is left out: the subtest names the fault. A file whose process ended
// without reporting (crashed, killed) comes as a test named after the file.
import { relative } from 'node:path';

export default async function* failures(source) {
  const open = new Map();
  for await (const event of source) {
    const { file, name, nesting } = event.data ?? {};
    const where = file ? relative(process.cwd(), file) : '?';
    if (event.type === 'test:start') {
      const names = open.get(where) ?? [];
      names.length = nesting;
      names.push(name);
      open.set(where, names);
    } else if (event.type === 'test:fail') {
      if (event.data.details?.error?.failureType === 'subtestsFailed') continue;
      const parents = (open.get(where) ?? []).slice(0, nesting);
      yield `${where}\t${[...parents, name].join(' > ')}\n`;
    }
  }
}
