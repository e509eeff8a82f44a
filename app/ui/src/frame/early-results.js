// Search results that came before the reply of the search they belong to,
// kept by search id until that reply names its id. The module may send a
// search's results before its `search` call has replied, so the main page's
// search tab and the quick panel both hold them here; at most `keep`, the
// oldest dropped first, and all of them dropped once one is taken.

export class EarlyResults {
  constructor(keep = 8) {
    this.keep = keep;
    this.map = new Map();
  }
  put(id, payload) {
    this.map.delete(id);
    this.map.set(id, payload);
    while (this.map.size > this.keep) this.map.delete(this.map.keys().next().value);
  }
  take(id) {
    const payload = this.map.get(id);
    this.map.clear();
    return payload;
  }
}
