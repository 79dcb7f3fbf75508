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

// Arrow keys move the focus between the radios of one group; Home and End
// jump to its ends. Space and Enter press the focused button as usual.
export function setupRadioKeys(root = document) {
  root.addEventListener('keydown', (event) => {
    const radio = event.target.closest?.('[role="radio"], [role="tab"]');
    if (!radio) return;
    const group = radio.closest('[role="radiogroup"], [role="tablist"]');
    if (!group) return;
    const role = radio.getAttribute('role');
    const items = $$(`[role="${role}"]`, group).filter((item) => !item.disabled);
    const at = items.indexOf(radio);
    let next = -1;
    if (event.key === 'ArrowRight' || event.key === 'ArrowDown') next = (at + 1) % items.length;
    else if (event.key === 'ArrowLeft' || event.key === 'ArrowUp') next = (at - 1 + items.length) % items.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = items.length - 1;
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
