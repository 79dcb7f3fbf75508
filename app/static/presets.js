// プリセット: a kind's part choices kept under a name the user types, in the
// service's support folder (so they outlive the browser's storage). Applying
// one replaces the kind's choices as one undoable step; the name and memo
// stay the character's own and are neither saved nor replaced.

import { api } from './api.js';
import { $, el, toast } from './ui.js';
import { cleaned, clearKind, selection, KIND_JA } from './state.js';
import { confirmAction } from './confirm.js';

// The character's own words, not a habit of choosing.
const OWN_TEXTS = ['name', 'notes'];

let hooks = null; // {kindOf, applied}
let presets = []; // [{name, kind, selection}] as the service last listed them
let damaged = false;
let unlisted = 0; // entries of the file the page cannot use, kept there as they are

const menu = () => $('#preset-menu');
const opener = () => $('#preset-open');

function choicesOf(kind) {
  const out = cleaned(kind);
  for (const id of [...OWN_TEXTS, 'gender']) delete out[id];
  return out;
}

function status(text, kind = '') {
  const node = $('#preset-status');
  if (!node) return;
  node.textContent = text;
  node.dataset.kind = kind;
}

function took(reply) {
  presets = reply.presets;
  damaged = reply.damaged;
  unlisted = Number(reply.unlisted) || 0;
}

async function apply(preset) {
  const kind = preset.kind;
  const own = Object.fromEntries(OWN_TEXTS.filter((id) => selection(kind)[id]).map((id) => [id, selection(kind)[id]]));
  clearKind(kind, { ...preset.selection, ...own }, { label: `プリセット「${preset.name}」` });
  hooks.applied(kind);
  close();
  toast(`プリセット「${preset.name}」にしました`, 'info');
}

async function remove(preset) {
  try {
    took(await api.deletePreset(preset.kind, preset.name));
    render();
    toast(`プリセット「${preset.name}」を消しました`, 'info', [{
      label: '元に戻す',
      run: async () => {
        took(await api.savePreset(preset.kind, preset.name, preset.selection));
        render();
      },
    }]);
  } catch (error) {
    status(error.message, 'error');
  }
}

async function save(event) {
  event.preventDefault();
  const kind = hooks.kindOf();
  const input = $('#preset-name');
  // Spaces around a name (full-width ones too) make no other preset; the service compares names so.
  const name = input.value.trim();
  if (!name) {
    status('名前を入れてください。', 'error');
    input.focus();
    return;
  }
  if (presets.some((p) => p.kind === kind && p.name.trim() === name)) {
    const yes = await confirmAction({
      title: 'プリセットを置き換えますか？',
      text: `「${name}」を今の${KIND_JA[kind]}の選択で置き換えます。`,
      yes: '置き換える',
    });
    if (!yes) return;
  }
  try {
    took(await api.savePreset(kind, name, choicesOf(kind)));
    input.value = '';
    render();
    status(`「${name}」を保存しました。`, 'ok');
  } catch (error) {
    status(error.message, 'error');
    input.focus();
  }
}

function render() {
  const kind = hooks.kindOf();
  const mine = presets.filter((p) => p.kind === kind);
  const list = mine.length
    ? el('ul', { class: 'preset-list' }, ...mine.map((preset) => el('li', { class: 'preset-item' },
      el('button', { type: 'button', class: 'preset-apply', title: 'この選択にします（元に戻せます）', onclick: () => apply(preset) }, preset.name),
      el('button', { type: 'button', class: 'btn tiny ghost preset-delete', 'aria-label': `「${preset.name}」を消す`, onclick: () => remove(preset) }, '消す'))))
    : el('p', { class: 'hint preset-empty' }, `${KIND_JA[kind]}のプリセットはまだありません。`);
  const previous = $('#preset-status')?.textContent || '';
  // Drawn again when the list arrives or the tab changes: a name being typed
  // stays, with the caret where it was.
  const typing = $('#preset-name');
  const typed = typing ? { value: typing.value, focused: document.activeElement === typing,
    start: typing.selectionStart, end: typing.selectionEnd } : null;
  menu().replaceChildren(...[
    el('h3', { class: 'mini-title' }, `${KIND_JA[kind]}のプリセット`),
    list,
    damaged ? el('p', { class: 'hint warn' }, 'プリセットのファイルが読めませんでした。次に保存すると、読めなかったファイルは presets.damaged.json（その名前が使われていれば presets.damaged-2.json など）として残ります。') : null,
    unlisted ? el('p', { class: 'hint' }, `ここに出せないプリセットが${unlisted}個あります。消さずに presets.json に残してあります。`) : null,
    el('form', { class: 'preset-save', onsubmit: save },
      el('input', { type: 'text', id: 'preset-name', 'aria-label': 'プリセットの名前', placeholder: '名前（例: 制服）', maxlength: 40, autocomplete: 'off' }),
      el('button', { type: 'submit', class: 'btn small' }, '今の選択を保存')),
    el('p', { id: 'preset-status', class: 'hint', role: 'status', 'aria-live': 'polite' }, previous),
  ].filter(Boolean));
  if (!typed) return;
  const input = $('#preset-name');
  input.value = typed.value;
  if (typed.focused) {
    input.focus();
    input.setSelectionRange(typed.start, typed.end);
  }
}

async function open() {
  menu().hidden = false;
  opener().setAttribute('aria-expanded', 'true');
  render();
  $('#preset-name').focus();
  try {
    took(await api.presets());
    render();
  } catch (error) {
    status(error.message, 'error');
  }
}

function close() {
  if (menu().hidden) return;
  menu().hidden = true;
  opener().setAttribute('aria-expanded', 'false');
}

export function setupPresets(given) {
  hooks = given;
  opener().disabled = false;
  opener().addEventListener('click', () => (menu().hidden ? open() : close()));
  // Esc or a click elsewhere closes the menu; a question it asked does not.
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !menu().hidden && !document.querySelector('dialog[open]')) {
      close();
      opener().focus();
    }
  });
  document.addEventListener('pointerdown', (event) => {
    if (!menu().hidden && !event.target.closest('.preset-anchor, dialog, .toast')) close();
  });
}

// The menu follows the tab: another kind's presets are not offered.
export function kindShown() {
  if (!menu().hidden) render();
}
