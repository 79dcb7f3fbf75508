// The choosing screen of one kind, built from the part list the service sends:
// thumbnail cards for "catalog" parts, round colour patches (with a free colour
// field for the colour parts) for "swatch" parts and word chips for "choice"
// parts, each part with an explicit おまかせ unless a value is always in force.

import { el, $, $$ } from './ui.js';
import { selection, setValue, freeTextsOf } from './state.js';

const FREE_COLOR_PARTS = new Set(['eye_color', 'hair_color', 'key_color']);
const OMAKASE = 'おまかせ';

// The value shown as chosen: the selection's, or the part's default.
function chosenValue(kind, part) {
  const value = selection(kind)[part.id];
  if (value !== undefined && value !== '') return value;
  return part.default ?? '';
}

function isListed(part, value) {
  return part.items.some((item) => item.id === value);
}

function currentLabel(kind, part) {
  const value = chosenValue(kind, part);
  if (!value) return OMAKASE;
  const item = part.items.find((entry) => entry.id === value);
  if (item) return item.ja;
  return FREE_COLOR_PARTS.has(part.id) ? `自由な色「${value}」` : OMAKASE;
}

function pick(kind, part, value) {
  setValue(kind, part.id, value);
}

function omakaseCard(kind, part, shape) {
  return el('button', {
    type: 'button',
    role: 'radio',
    class: `${shape} omakase`,
    dataset: { value: '' },
    title: '生成側にまかせます',
    onclick: () => pick(kind, part, ''),
  },
  shape === 'pick-card'
    ? [el('span', { class: 'omakase-face', 'aria-hidden': 'true' }, '？'), el('span', { class: 'pick-label' }, OMAKASE)]
    : shape === 'swatch'
      ? [el('span', { class: 'dot dot-omakase', 'aria-hidden': 'true' }), el('span', { class: 'swatch-label' }, OMAKASE)]
      : OMAKASE);
}

function catalogCards(kind, part) {
  const cards = part.items.map((item) => {
    const img = el('img', { src: item.thumb, alt: '', loading: 'lazy', width: 120, height: 160 });
    img.addEventListener('error', () => img.closest('.pick-card')?.classList.add('no-picture'), { once: true });
    return el('button', {
      type: 'button',
      role: 'radio',
      class: 'pick-card',
      dataset: { value: item.id },
      onclick: () => pick(kind, part, item.id),
    }, el('span', { class: 'pick-picture' }, img), el('span', { class: 'pick-label' }, item.ja));
  });
  if (!part.required) cards.unshift(omakaseCard(kind, part, 'pick-card'));
  return el('div', { class: 'pick-grid', role: 'radiogroup', 'aria-label': part.label }, cards);
}

function swatchRow(kind, part) {
  const patches = part.items.map((item) => el('button', {
    type: 'button',
    role: 'radio',
    class: 'swatch',
    dataset: { value: item.id },
    title: item.ja,
    onclick: () => pick(kind, part, item.id),
  }, el('span', { class: 'dot', style: `background:${item.color}`, 'aria-hidden': 'true' }),
  el('span', { class: 'swatch-label' }, item.ja)));
  patches.unshift(omakaseCard(kind, part, 'swatch'));
  const row = el('div', { class: 'swatch-row' },
    el('div', { class: 'swatch-grid', role: 'radiogroup', 'aria-label': part.label }, patches));
  if (FREE_COLOR_PARTS.has(part.id)) {
    const input = el('input', {
      type: 'text',
      class: 'free-color',
      dataset: { freeColor: part.id },
      placeholder: '自由な色（英語）例: ash pink',
      'aria-label': `${part.label}を自由に入力`,
    });
    input.addEventListener('input', () => pick(kind, part, input.value));
    row.append(el('label', { class: 'free-color-box' }, el('span', { class: 'mini-title' }, '自由な色'), input));
  }
  return row;
}

function choiceChips(kind, part) {
  const chips = part.items.map((item) => el('button', {
    type: 'button',
    role: 'radio',
    class: 'chip',
    dataset: { value: item.id },
    onclick: () => pick(kind, part, item.id),
  }, item.ja));
  chips.unshift(omakaseCard(kind, part, 'chip'));
  return el('div', { class: 'chip-row', role: 'radiogroup', 'aria-label': part.label }, chips);
}

function partSection(kind, part) {
  const body = part.kind === 'swatch' ? swatchRow(kind, part)
    : part.kind === 'choice' ? choiceChips(kind, part)
      : catalogCards(kind, part);
  return el('section', { class: `part part-${part.kind}`, dataset: { part: part.id } },
    el('header', { class: 'part-head' },
      el('h3', {}, part.label),
      el('span', { class: 'part-current', 'aria-live': 'polite' })),
    part.note ? el('p', { class: 'part-note' }, part.note) : null,
    body);
}

// Marks the chosen value of every part; safe to call after any change.
export function refreshMarks(kind, partList) {
  for (const part of partList) {
    const section = $(`.part[data-part="${part.id}"]`);
    if (!section) continue;
    const value = chosenValue(kind, part);
    const listed = isListed(part, value);
    for (const button of $$('[role="radio"]', section)) {
      const on = listed ? button.dataset.value === value : button.dataset.value === '' && !value;
      button.setAttribute('aria-checked', on ? 'true' : 'false');
      button.tabIndex = on ? 0 : -1;
    }
    // No patch is checked for a colour of the user's own; the field shows it.
    const radios = $$('[role="radio"]', section);
    if (!radios.some((button) => button.getAttribute('aria-checked') === 'true') && radios[0]) radios[0].tabIndex = 0;
    const free = $('[data-free-color]', section);
    if (free) {
      const own = value && !listed ? value : '';
      if (document.activeElement !== free) free.value = own;
      free.classList.toggle('is-set', Boolean(own));
    }
    $('.part-current', section).textContent = currentLabel(kind, part);
  }
}

export function renderParts(kind, partList) {
  const box = $('#parts');
  box.replaceChildren(...partList.map((part) => partSection(kind, part)));
  box.setAttribute('aria-busy', 'false');
  refreshMarks(kind, partList);
}

export function renderFreeTexts(kind) {
  const box = $('#free-texts');
  const fields = freeTextsOf(kind).map((field) => {
    const input = field.long
      ? el('textarea', { rows: 1, placeholder: field.placeholder, title: field.title, dataset: { text: field.id } })
      : el('input', { type: 'text', placeholder: field.placeholder, title: field.title, dataset: { text: field.id } });
    input.value = selection(kind)[field.id] ?? '';
    const mark = () => input.classList.toggle('has-text', input.value.trim() !== '');
    mark();
    input.addEventListener('input', () => {
      mark();
      setValue(kind, field.id, input.value);
    });
    return el('label', { class: 'field' }, el('span', {}, field.label), input);
  });
  box.replaceChildren(...fields);
}

// Chosen parts as "label：value" pairs, for the cast's summary of what all
// members share.
export function chosenSummary(kind, partList) {
  const out = [];
  for (const part of partList || []) {
    const value = selection(kind)[part.id];
    if (!value) continue;
    out.push([part.label, currentLabel(kind, part)]);
  }
  for (const field of freeTextsOf(kind)) {
    if (field.id === 'name') continue;
    const value = (selection(kind)[field.id] || '').trim();
    if (value) out.push([field.label, value]);
  }
  return out;
}
