// Small DOM helpers shared by the page's modules: element building (text is
// always set as text, never parsed as markup), label words, the toast,
// arrow-key movement inside radio groups and file URLs.

export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export const $ = (selector, root = document) => root.querySelector(selector);

let segmenter = null;
// A label's words with break opportunities (<wbr>) between them only: with
// "word-break: keep-all" a narrow card then breaks "ミント|グリーン", never
// inside a word.
export function words(text) {
  if (typeof Intl === 'undefined' || !Intl.Segmenter) return [text];
  segmenter = segmenter || new Intl.Segmenter('ja', { granularity: 'word' });
  const out = [];
  for (const { segment } of segmenter.segment(text)) {
    if (out.length) out.push(document.createElement('wbr'));
    out.push(segment);
  }
  return out;
}
export const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

let toastTimer = 0;
let toastSeq = 0;

// Hides the message after `ms`, but not while the pointer or the focus is on
// it (its buttons must stay reachable).
function hideLater(box, ms) {
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    if (box.matches(':hover, :focus-within')) hideLater(box, 1000);
    else box.hidden = true;
  }, ms);
}

// Shows a message for a while; the returned function takes it away sooner,
// unless another message has taken its place meanwhile. `actions` ({label,
// run}) are buttons in the message, which then stays longer.
export function toast(message, kind = 'info', actions = []) {
  const box = $('#toast');
  const buttons = actions.map(({ label, run }) => el('button', {
    type: 'button',
    class: 'toast-action',
    onclick: () => {
      box.hidden = true;
      run();
    },
  }, label));
  box.replaceChildren(el('span', {}, message), ...buttons);
  box.dataset.kind = kind;
  box.hidden = false;
  hideLater(box, actions.length ? 8000 : kind === 'error' ? 6000 : 2600);
  const seq = ++toastSeq;
  return () => {
    if (seq === toastSeq) box.hidden = true;
  };
}

// A /files/ path as the record holds it (plain text) made into a URL: each
// component is percent-encoded, so names holding "#", "%" or "?" still work.
export function fileUrl(path) {
  return path.split('/').map((part, i) => (i === 0 ? part : encodeURIComponent(part))).join('/');
}

// A file of a result folder ({folder, file}, plain names) as its URL, a
// picture's small version's URL, and back: the picture a /files/ URL names,
// or null for any other URL (a picture of no result folder). Every URL of a
// result file is made here, so that every name is encoded the same way.
export const resultFileUrl = ({ folder, file }) => fileUrl(`/files/${folder}/${file}`);
export const pictureUrl = resultFileUrl;
export const smallPictureUrl = ({ folder, file }) => fileUrl(`/api/small/${folder}/${file}`);
export function pictureOf(url) {
  const match = /^\/files\/([^/]+)\/([^/]+)$/.exec(String(url).replace(/^https?:\/\/[^/]+/, ''));
  if (!match) return null;
  try {
    return { folder: decodeURIComponent(match[1]), file: decodeURIComponent(match[2]) };
  } catch {
    return null;
  }
}

// The item straight above or below `at` (`by` -1 or 1) in a group laid out
// in rows and columns, wrapping around within the column; -1 for a group in
// one row or one column, where the arrows walk the sequence instead.
function nextInColumn(items, at, by) {
  const boxes = items.map((item) => item.getBoundingClientRect());
  const shown = items.map((_, i) => i).filter((i) => boxes[i].width > 0);
  const rows = [...new Set(shown.map((i) => Math.round(boxes[i].top)))].sort((a, b) => a - b);
  const columns = new Set(shown.map((i) => Math.round(boxes[i].left)));
  if (rows.length < 2 || columns.size < 2 || !shown.includes(at)) return -1;
  const row = rows.indexOf(Math.round(boxes[at].top));
  const centre = (i) => boxes[i].left + boxes[i].width / 2;
  const away = (i) => Math.abs(centre(i) - centre(at));
  for (let step = 1; step < rows.length; step += 1) {
    const top = rows[(row + by * step + rows.length * step) % rows.length];
    const nearest = shown.filter((i) => Math.round(boxes[i].top) === top)
      .reduce((best, i) => (best < 0 || away(i) < away(best) ? i : best), -1);
    // A short last row may have nothing under this column: the row after it has.
    if (nearest >= 0 && away(nearest) < boxes[at].width / 2) return nearest;
  }
  return at;
}

// The next item along the sequence for `key`, or -1 for a key that moves none.
function nextInSequence(key, at, count) {
  if (key === 'ArrowRight' || key === 'ArrowDown') return (at + 1) % count;
  if (key === 'ArrowLeft' || key === 'ArrowUp') return (at - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return -1;
}

// Arrow keys move the focus between the radios of one group; Home and End
// jump to its ends. In a group laid out as a grid, ↑ and ↓ stay in the
// column. Space and Enter press the focused button as usual.
export function setupRadioKeys(root = document) {
  root.addEventListener('keydown', (event) => {
    const radio = event.target.closest?.('[role="radio"], [role="tab"]');
    if (!radio) return;
    const group = radio.closest('[role="radiogroup"], [role="tablist"]');
    if (!group) return;
    const role = radio.getAttribute('role');
    const items = $$(`[role="${role}"]`, group).filter((item) => !item.disabled);
    const at = items.indexOf(radio);
    const vertical = { ArrowDown: 1, ArrowUp: -1 }[event.key];
    let next = vertical ? nextInColumn(items, at, vertical) : -1;
    if (next < 0) next = nextInSequence(event.key, at, items.length);
    if (next < 0) return;
    event.preventDefault();
    items[next].focus();
    if (role === 'tab') items[next].click();
  });
}

export function formatElapsed(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const m = Math.floor(s / 60);
  return `${m}:${String(s % 60).padStart(2, '0')}`;
}

export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = el('textarea', { class: 'offscreen' });
    area.value = text;
    document.body.append(area);
    area.select();
    let ok = false;
    try {
      ok = document.execCommand('copy');
    } catch {
      ok = false;
    }
    area.remove();
    return ok;
  }
}
