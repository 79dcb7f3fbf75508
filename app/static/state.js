// What the user has chosen, one selection per kind (女性, 男性, マスコット),
// kept in the browser between visits. A part that is absent is left to the
// generator ("おまかせ"). Listeners hear about every change, and those of
// onBeforeChange about a change still to come (to keep what it replaces).

const STORE_KEY = 'mirune.selections.v1';
export const KINDS = ['female', 'male', 'mascot'];
export { KIND_JA } from './labels.js';

// The free texts the page asks for itself (the part list does not name them).
export const FREE_TEXTS = {
  character: [
    { id: 'name', label: '名前', placeholder: '空なら「新キャラ」' },
    { id: 'notes', label: 'キャラのメモ', placeholder: '性格や設定など（日本語で）', long: true },
    { id: 'outfit_free', label: '服装を自由に', placeholder: '英語で。例: red hoodie', title: '書くと服装の選択より優先されます' },
    { id: 'free', label: '追加の指示', placeholder: '英語で。例: holding a book', long: true },
  ],
  mascot: [
    { id: 'motif', label: 'モチーフ', placeholder: '例: クマ、おにぎり、電球' },
    { id: 'hook', label: '目印になる特徴', placeholder: '例: 頭に双葉が生えている' },
    { id: 'notes', label: 'メモ', placeholder: '性格や設定など', long: true },
    { id: 'free', label: '追加の指示', placeholder: '英語で。例: holding a flag', long: true },
    { id: 'name', label: '名前', placeholder: '空なら「新マスコット」' },
  ],
};

export const freeTextsOf = (kind) => (kind === 'mascot' ? FREE_TEXTS.mascot : FREE_TEXTS.character);

function fresh(kind) {
  return { gender: kind };
}

function load() {
  const selections = Object.fromEntries(KINDS.map((kind) => [kind, fresh(kind)]));
  try {
    const saved = JSON.parse(localStorage.getItem(STORE_KEY) || '{}');
    for (const kind of KINDS) {
      if (saved[kind] && typeof saved[kind] === 'object') {
        selections[kind] = { ...saved[kind], gender: kind };
      }
    }
  } catch {
    // A damaged store starts over; nothing the user typed is worth a broken page.
  }
  return selections;
}

const selections = load();
const listeners = new Set();
const beforeListeners = new Set();

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Tells the onBeforeChange listeners of a change to `next` (the selection as
// it will be), unless it changes nothing.
function before(kind, next, how) {
  if (same(selections[kind], next)) return;
  for (const listener of beforeListeners) listener(kind, how);
}

// `how.typed` marks a change made by typing, which the preview waits out.
function changed(kind, how = {}) {
  try {
    localStorage.setItem(STORE_KEY, JSON.stringify(selections));
  } catch {
    // Private windows may refuse storage; the page works without it.
  }
  for (const listener of listeners) listener(kind, how);
}

export const selection = (kind) => selections[kind];

function put(sel, key, value) {
  if (value === undefined || value === null || value === '') delete sel[key];
  else sel[key] = value;
}

// `how.key` is set to the key changed, for the listeners.
export function setValue(kind, key, value, how = {}) {
  setValues(kind, { [key]: value }, { ...how, key });
}

// Several parts at once (a roll of the dice), heard as one change.
export function setValues(kind, values, how = {}) {
  const next = { ...selections[kind] };
  for (const [key, value] of Object.entries(values)) put(next, key, value);
  before(kind, next, how);
  selections[kind] = next;
  changed(kind, how);
}

// The whole selection anew: `keep` is what stays of it (or what it becomes).
export function clearKind(kind, keep = {}, how = {}) {
  const next = { ...fresh(kind), ...keep };
  before(kind, next, how);
  selections[kind] = next;
  changed(kind, how);
}

export function onChange(listener) {
  listeners.add(listener);
}

export function onBeforeChange(listener) {
  beforeListeners.add(listener);
}

// The selection as it is sent: only chosen values, so that an empty one can
// never be mistaken for a choice.
export function cleaned(kind) {
  const out = {};
  for (const [key, value] of Object.entries(selections[kind])) {
    if (typeof value === 'string' && value.trim() === '') continue;
    if (value === undefined || value === null) continue;
    out[key] = value;
  }
  out.gender = kind;
  return out;
}
