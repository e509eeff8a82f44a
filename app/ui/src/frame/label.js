// Labels that a timer keeps up to date.

// Writes `text` into `node` only when it differs. Rewriting a button's label
// swaps the text node under the pointer, and WebKit sends no click for a
// press whose node left the page before the release: a label rewritten on
// every tick eats the clicks of presses that span one.
export function setLabel(node, text) {
  if (node.textContent !== text) node.textContent = text;
}
