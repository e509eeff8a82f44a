// A hook for notes from the pages during development; it keeps nothing.
export function devNote(_text) {}
