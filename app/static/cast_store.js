// The cast tab's record kept in the browser between visits, as the choices of
// the single screen are: the planned members with their names, memos and
// parts, and the tab's settings. What comes back is checked for its shape, so
// that a damaged store starts an empty tab rather than a broken one.

const STORE_KEY = 'mirune.cast.v1';
const KINDS = ['female', 'male', 'mascot'];

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');

export function loadCast() {
  try {
    const saved = JSON.parse(localStorage.getItem(STORE_KEY) || 'null');
    if (!isObject(saved) || !KINDS.includes(saved.kind)) return null;
    const members = Array.isArray(saved.members) ? saved.members.filter(isObject) : [];
    const labels = Array.isArray(saved.labels) ? saved.labels : [];
    return {
      kind: saved.kind,
      members,
      labels: members.map((_, i) => (isObject(labels[i]) ? labels[i] : null)),
      fixed: isObject(saved.fixed) ? saved.fixed : {},
      count: text(saved.count),
      seed: text(saved.seed),
      group: saved.group === true,
      engine: text(saved.engine),
      edited: saved.edited === true && members.length > 0,
    };
  } catch {
    return null;
  }
}

export function saveCast(record) {
  try {
    localStorage.setItem(STORE_KEY, JSON.stringify(record));
  } catch {
    // Private windows may refuse storage; the tab works without it.
  }
}
