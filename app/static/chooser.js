// The choosing screen of one kind, built from the part list the service sends:
// thumbnail cards for "catalog" parts, round colour patches (with a free colour
// field for the colour parts) for "swatch" parts and word chips for "choice"
// parts, each part with an explicit おまかせ unless a value is always in force.
// The same sections serve the main screen (a kind's selection) and the cast
// member editor (one member): both go through a model {kind, get, set}.

import { el, $, $$, words } from './ui.js';
import { selection, setValue, freeTextsOf } from './state.js';

const FREE_COLOR_PARTS = new Set(['eye_color', 'hair_color', 'key_color']);
const OMAKASE = 'おまかせ';
// About the height of the shortest section, and where the first one starts
// below the top bar and the tabs: the first screen is built first from as
// many sections as could fill the window, the rest a moment later.
const SECTION_MIN_PX = 220;
const SECTIONS_TOP_PX = 230;

// The main screen's model: the stored selection of one kind.
export function selectionModel(kind) {
  return {
    kind,
    get: (key) => selection(kind)[key],
    set: (key, value, how) => setValue(kind, key, value, how),
  };
}

// The value shown as chosen: the model's, or the part's default.
function chosenValue(model, part) {
  const value = model.get(part.id);
  if (value !== undefined && value !== null && value !== '') return String(value);
  return part.default ?? '';
}

function isListed(part, value) {
  return part.items.some((item) => item.id === value);
}

function labelOf(part, value) {
  if (!value) return OMAKASE;
  const item = part.items.find((entry) => entry.id === value);
  if (item) return item.ja;
  return FREE_COLOR_PARTS.has(part.id) ? `自由な色「${value}」` : OMAKASE;
}

function currentLabel(model, part) {
  return labelOf(part, chosenValue(model, part));
}

// The free outfit text, which the prompt uses in place of the outfit card.
function freeOutfit(model, part) {
  if (part.id !== 'outfit') return '';
  return String(model.get('outfit_free') ?? '').trim();
}

function omakaseCard(model, part, shape) {
  return el('button', {
    type: 'button',
    role: 'radio',
    class: `${shape} omakase`,
    dataset: { value: '' },
    title: '生成側にまかせます',
    onclick: () => model.set(part.id, ''),
  },
  shape === 'pick-card'
    ? [el('span', { class: 'omakase-face', 'aria-hidden': 'true' }, '？'), el('span', { class: 'pick-label' }, OMAKASE)]
    : shape === 'swatch'
      ? [el('span', { class: 'dot dot-omakase', 'aria-hidden': 'true' }), el('span', { class: 'swatch-label' }, OMAKASE)]
      : OMAKASE);
}

// A card's label. The first screen's labels come as plain text: the word
// list of the Japanese segmenter takes longer to load than the whole first
// screen, so they are broken between words a moment later (breakLabels).
function cardLabel(className, text, eager) {
  return eager ? el('span', { class: className, dataset: { plain: '' } }, text) : el('span', { class: className }, words(text));
}

// `eager`: a section of the first screen, whose thumbnails load at once and
// first in line.
function catalogCards(model, part, eager) {
  const cards = part.items.map((item) => {
    const img = el('img', {
      alt: '', loading: eager ? 'eager' : 'lazy', fetchpriority: eager ? 'high' : 'auto', width: 120, height: 160,
    });
    img.src = item.thumb; // after the loading attribute, which decides when it loads
    img.addEventListener('error', () => img.closest('.pick-card')?.classList.add('no-picture'), { once: true });
    return el('button', {
      type: 'button',
      role: 'radio',
      class: 'pick-card',
      dataset: { value: item.id },
      onclick: () => model.set(part.id, item.id),
    }, el('span', { class: 'pick-picture' }, img), cardLabel('pick-label', item.ja, eager));
  });
  if (!part.required) cards.unshift(omakaseCard(model, part, 'pick-card'));
  return el('div', { class: 'pick-grid', role: 'radiogroup', 'aria-label': part.label }, cards);
}

function swatchRow(model, part, eager) {
  const patches = part.items.map((item) => el('button', {
    type: 'button',
    role: 'radio',
    class: 'swatch',
    dataset: { value: item.id },
    title: item.ja,
    onclick: () => model.set(part.id, item.id),
  }, el('span', { class: 'dot', style: `background:${item.color}`, 'aria-hidden': 'true' }),
  cardLabel('swatch-label', item.ja, eager)));
  patches.unshift(omakaseCard(model, part, 'swatch'));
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
    input.addEventListener('input', () => model.set(part.id, input.value, { typed: true }));
    row.append(el('label', { class: 'free-color-box' }, el('span', { class: 'mini-title' }, '自由な色'), input));
  }
  return row;
}

function choiceChips(model, part) {
  const chips = part.items.map((item) => el('button', {
    type: 'button',
    role: 'radio',
    class: 'chip',
    dataset: { value: item.id },
    onclick: () => model.set(part.id, item.id),
  }, item.ja));
  chips.unshift(omakaseCard(model, part, 'chip'));
  return el('div', { class: 'chip-row', role: 'radiogroup', 'aria-label': part.label }, chips);
}

// One part's section; `tools` adds buttons to its head (the dice and the lock).
function partSection(model, part, tools, eager = false) {
  const body = part.kind === 'swatch' ? swatchRow(model, part, eager)
    : part.kind === 'choice' ? choiceChips(model, part)
      : catalogCards(model, part, eager);
  return el('section', { class: `part part-${part.kind}`, dataset: { part: part.id } },
    el('header', { class: 'part-head' },
      el('h3', {}, part.label),
      el('span', { class: 'part-current', 'aria-live': 'polite' }),
      tools ? tools(part) : null),
    part.note ? el('p', { class: 'part-note' }, part.note) : null,
    part.id === 'outfit' ? el('p', { class: 'override-note', hidden: true }) : null,
    body);
}

function markSection(section, model, part) {
  const value = chosenValue(model, part);
  const listed = isListed(part, value);
  const radios = $$('[role="radio"]', section);
  for (const button of radios) {
    const on = listed ? button.dataset.value === value : button.dataset.value === '' && !value;
    button.setAttribute('aria-checked', on ? 'true' : 'false');
    button.tabIndex = on ? 0 : -1;
  }
  // No patch is checked for a colour of the user's own; the field shows it.
  if (!radios.some((button) => button.getAttribute('aria-checked') === 'true') && radios[0]) radios[0].tabIndex = 0;
  const free = $('[data-free-color]', section);
  if (free) {
    const own = value && !listed ? value : '';
    if (document.activeElement !== free) free.value = own;
    free.classList.toggle('is-set', Boolean(own));
  }
  // A free outfit is what gets drawn: the card stays as chosen but is shown
  // as set aside, so that what looks ticked is what the prompt holds.
  const outfit = freeOutfit(model, part);
  section.classList.toggle('is-overridden', Boolean(outfit));
  const note = $('.override-note', section);
  if (note) {
    note.hidden = !outfit;
    note.textContent = outfit ? `「服装を自由に」の「${outfit}」で描きます。ここで選んだ服装は使われません。` : '';
  }
  $('.part-current', section).textContent = outfit ? `自由な服装「${outfit}」` : currentLabel(model, part);
}

// Marks the chosen value of every part below `root`; safe after any change.
export function markSections(root, model, partList) {
  for (const part of partList) {
    const section = $(`.part[data-part="${part.id}"]`, root);
    if (section) markSection(section, model, part);
  }
}

// Fills `root` with the sections of a part list; `eager`: they are the first
// screen's (see catalogCards and cardLabel).
export function renderSections(root, model, partList, tools, eager = false) {
  root.replaceChildren(...partList.map((part) => partSection(model, part, tools, eager)));
  markSections(root, model, partList);
}

// Resolves when the thumbnails below `root` have loaded (or failed).
function loaded(root) {
  return Promise.all($$('.pick-picture img', root).map((img) => (img.complete ? null : new Promise((resolve) => {
    img.addEventListener('load', resolve, { once: true });
    img.addEventListener('error', resolve, { once: true });
  }))));
}

export function refreshMarks(kind, partList) {
  markSections($('#parts'), selectionModel(kind), partList);
}

// How many sections could fill the window: at least three. The window's
// height is read from media queries, which need no layout (innerHeight would
// lay out the page's empty frame once more before the first screen).
function firstScreenSections() {
  let count = 3;
  const fits = (n) => window.matchMedia(`(max-height: ${SECTIONS_TOP_PX + n * SECTION_MIN_PX}px)`).matches;
  while (count < 12 && !fits(count)) count += 1;
  return count;
}

// Breaks the plain labels below `root` between words (see cardLabel).
function breakLabels(root) {
  for (const label of $$('[data-plain]', root)) {
    label.replaceChildren(...words(label.textContent));
    delete label.dataset.plain;
  }
}

// The longest the rest of the sections wait for the first screen's thumbnails.
const FIRST_THUMBNAILS_WAIT_MS = 1000;

// Resolves once a frame has been drawn, or a moment later where none is drawn
// (a page in a background tab gets no frames).
function afterNextFrame() {
  return new Promise((resolve) => {
    setTimeout(resolve, 100);
    requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}

// Builds the sections that could fill the window at once, their thumbnails
// loading first in line, and adds the rest (whose thumbnails load as they
// come into view) once the first screen is drawn with its thumbnails, so that
// building them never holds it up. `shown` resolves once the first sections'
// thumbnails have loaded, `complete` once every section is there.
export function renderParts(kind, partList, tools) {
  const box = $('#parts');
  const model = selectionModel(kind);
  const first = firstScreenSections();
  const token = Symbol('render');
  box.renderToken = token;
  renderSections(box, model, partList.slice(0, first), tools, true);
  box.setAttribute('aria-busy', 'false');
  const shown = loaded(box);
  const waited = new Promise((resolve) => { setTimeout(resolve, FIRST_THUMBNAILS_WAIT_MS); });
  const complete = Promise.race([shown, waited]).then(afterNextFrame).then(() => {
    if (box.renderToken !== token) return;
    const rest = partList.slice(first);
    box.append(...rest.map((part) => partSection(model, part, tools)));
    markSections(box, model, rest);
    breakLabels(box);
  });
  return { shown, complete };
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
      setValue(kind, field.id, input.value, { typed: true });
    });
    return el('label', { class: 'field' }, el('span', {}, field.label), input);
  });
  box.replaceChildren(...fields);
}

// The Japanese label of each part's value in a selection ("" for none): what
// the service's describe gives, for a member edited on the page.
export function labelsOf(sel, partList) {
  const labels = {};
  for (const part of partList || []) {
    const value = sel[part.id];
    labels[part.id] = value === undefined || value === null || value === '' ? '' : labelOf(part, String(value));
  }
  return labels;
}

// Chosen parts as "label：value" pairs, for the cast's summary of what all
// members share.
export function chosenSummary(kind, partList) {
  const model = selectionModel(kind);
  const out = [];
  for (const part of partList || []) {
    const value = selection(kind)[part.id];
    if (!value) continue;
    out.push([part.label, currentLabel(model, part)]);
  }
  for (const field of freeTextsOf(kind)) {
    if (field.id === 'name') continue;
    const value = (selection(kind)[field.id] || '').trim();
    if (value) out.push([field.label, value]);
  }
  return out;
}
