// A node:test reporter that writes, each time a test begins or ends, one
// line "FILE<TAB>WHAT" saying what runs now: 'while running "NAME"' (a
// subtest's NAME is its parents' names and its own, joined by " > "), and
// 'after "NAME" ended' once a test has ended. Its last line says what a run
// stopped from outside (by a time limit) was doing, as the runner itself
// reports a test only once it has ended. The tests of a file run one at a
// time.
import { relative } from 'node:path';

export default async function* running(source) {
  const open = new Map();
  for await (const event of source) {
    if (event.type !== 'test:dequeue' && event.type !== 'test:complete') continue;
    const { file, name, nesting } = event.data;
    // The file itself, as a test of the process that runs it.
    if (name === file) continue;
    const where = file ? relative(process.cwd(), file) : '?';
    const names = open.get(where) ?? [];
    open.set(where, names);
    names.length = nesting;
    let what;
    if (event.type === 'test:dequeue') {
      names.push(name);
      what = `while running "${names.join(' > ')}"`;
    } else {
      what = `after "${[...names, name].join(' > ')}" ended`;
      if (names.length) what = `while running "${names.join(' > ')}", ${what}`;
    }
    yield `${where}\t${what}\n`;
  }
}
