// Random picks on the choosing screen: a dice per part section and one for
// all parts. A lock on a section keeps its part as it is when all parts are
// rolled, so a user rolls, keeps what they like and rolls the rest. The
// locks are kept per kind in the browser, beside the selections.

import { el, $, $$ } from './ui.js';
import { selection, setValue, setValues } from './state.js';

const LOCK_KEY = 'mirune.locks.v1';

function loadLocks() {
  try {
    const saved = JSON.parse(localStorage.getItem(LOCK_KEY) || '{}');
    return saved && typeof saved === 'object' ? saved : {};
  } catch {
    return {};
  }
}

const locks = loadLocks();

function saveLocks() {
  try {
    localStorage.setItem(LOCK_KEY, JSON.stringify(locks));
  } catch {
    // Without storage the locks last for this visit.
  }
}

export const isLocked = (kind, partId) => Boolean(locks[kind]?.[partId]);

function setLocked(kind, partId, on) {
  locks[kind] = locks[kind] || {};
  if (on) locks[kind][partId] = true;
  else delete locks[kind][partId];
  saveLocks();
}

// A value of the part other than the current one (where there is another),
// so that every roll shows a change.
export function randomValue(part, current) {
  const ids = part.items.map((item) => item.id);
  const others = ids.filter((id) => id !== current);
  const pool = others.length ? others : ids;
  return pool[Math.floor(Math.random() * pool.length)];
}

function rollPart(kind, part) {
  if (isLocked(kind, part.id)) return;
  setValue(kind, part.id, randomValue(part, selection(kind)[part.id]), { label: `${part.label}のサイコロ` });
}

// Rolls every part of the list that is not locked, as one change.
export function rollAll(kind, partList) {
  const values = {};
  for (const part of partList) {
    if (!isLocked(kind, part.id)) values[part.id] = randomValue(part, selection(kind)[part.id]);
  }
  setValues(kind, values, { label: 'ぜんぶサイコロ' });
}

// The kept parts' values of a selection, which おまかせ for all leaves alone.
export function keptValues(kind, partList) {
  const kept = {};
  for (const part of partList) {
    const value = selection(kind)[part.id];
    if (isLocked(kind, part.id) && value !== undefined) kept[part.id] = value;
  }
  return kept;
}

// The icons as SVG shapes: built as elements, since the first markup parse of
// a page costs more than the whole first screen's cards.
const DICE_ICON = [16, ['rect', { x: 3, y: 3, width: 18, height: 18, rx: 4, fill: 'none', stroke: 'currentColor', 'stroke-width': 1.8 }],
  ['circle', { cx: 8, cy: 8, r: 1.6, fill: 'currentColor' }], ['circle', { cx: 16, cy: 16, r: 1.6, fill: 'currentColor' }],
  ['circle', { cx: 12, cy: 12, r: 1.6, fill: 'currentColor' }]];
const LOCK_ICON = [15, ['rect', { x: 5, y: 11, width: 14, height: 10, rx: 2, fill: 'currentColor' }],
  ['path', { d: 'M8 11V8a4 4 0 0 1 8 0v3', fill: 'none', stroke: 'currentColor', 'stroke-width': 2 }]];
const OPEN_ICON = [15, ['rect', { x: 5, y: 11, width: 14, height: 10, rx: 2, fill: 'none', stroke: 'currentColor', 'stroke-width': 1.8 }],
  ['path', { d: 'M8 11V8a4 4 0 0 1 7.6-1.8', fill: 'none', stroke: 'currentColor', 'stroke-width': 1.8 }]];

const SVG = 'http://www.w3.org/2000/svg';

function svgElement(tag, attrs) {
  const node = document.createElementNS(SVG, tag);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, String(value));
  return node;
}

function iconOf([size, ...shapes]) {
  const icon = svgElement('svg', { viewBox: '0 0 24 24', width: size, height: size, 'aria-hidden': 'true' });
  icon.append(...shapes.map(([tag, attrs]) => svgElement(tag, attrs)));
  return icon;
}

function iconButton(className, icon, text, attrs) {
  return el('button', { type: 'button', class: `btn tiny ghost ${className}`, ...attrs }, iconOf(icon), el('span', {}, text));
}

// The dice and the lock of one part section of the main screen.
export function sectionTools(kind) {
  return (part) => {
    const dice = iconButton('part-dice', DICE_ICON, 'サイコロ', {
      title: `${part.label}をランダムに選ぶ`,
      'aria-label': `${part.label}をランダムに選ぶ`,
      onclick: () => rollPart(kind, part),
    });
    const lock = iconButton('part-lock', OPEN_ICON, 'キープ', {
      title: '「ぜんぶサイコロ」でもこの部分を変えない',
      'aria-label': `${part.label}をキープ`,
      'aria-pressed': 'false',
      onclick: () => {
        setLocked(kind, part.id, !isLocked(kind, part.id));
        markLocks(kind);
      },
    });
    return el('span', { class: 'part-tools' }, dice, lock);
  };
}

// Shows each section's lock; a kept part's own dice rests too.
export function markLocks(kind, root = $('#parts')) {
  for (const section of $$('.part[data-part]', root)) {
    const on = isLocked(kind, section.dataset.part);
    section.classList.toggle('is-locked', on);
    const lock = $('.part-lock', section);
    if (!lock) continue;
    lock.setAttribute('aria-pressed', on ? 'true' : 'false');
    lock.replaceChildren(iconOf(on ? LOCK_ICON : OPEN_ICON), el('span', {}, on ? 'キープ中' : 'キープ'));
    $('.part-dice', section).disabled = on;
  }
}
