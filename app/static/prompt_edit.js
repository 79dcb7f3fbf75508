// The final prompt written by hand, one per kind, behind 詳細 beside the
// preview. While a kind has an edit, that text is what the tool gets; a
// change of parts never overwrites it, and the screen says so until the
// user goes back to the generated prompt. Edits are kept in the browser
// like the selections.

import { $ } from './ui.js';

const STORE_KEY = 'mirune.prompt_edits.v1';
// The service refuses longer prompts (characters, as the service counts them).
export const MAX_PROMPT_CHARS = 8000;

// kind -> { text, base }: `base` is the generated prompt the edit started
// from (null when not known), so that a later change of parts shows.
const edits = load();
const generated = {}; // kind -> the generated prompt last shown
let kind = 'female';
const listeners = new Set();

function load() {
  try {
    const saved = JSON.parse(localStorage.getItem(STORE_KEY) || '{}');
    const out = {};
    for (const [key, edit] of Object.entries(saved)) {
      if (edit && typeof edit.text === 'string') out[key] = { text: edit.text, base: typeof edit.base === 'string' ? edit.base : null };
    }
    return out;
  } catch {
    return {};
  }
}

function save() {
  try {
    localStorage.setItem(STORE_KEY, JSON.stringify(edits));
  } catch {
    // Private windows may refuse storage; the edit lasts until the page closes.
  }
}

export const editOf = (k) => edits[k] || null;

// `edit` is { text, base }, or null to go back to the generated prompt.
export function setEdit(k, edit) {
  if (edit) edits[k] = { text: edit.text, base: edit.base ?? null };
  else delete edits[k];
  save();
  if (k === kind) render({ refill: true });
  for (const listener of listeners) listener(k);
}

export function onEditChange(listener) {
  listeners.add(listener);
}

// The edited text to send with a generate request; undefined while the
// generated prompt is used.
export const promptToSend = (k) => edits[k]?.text;

// What the preview shows for `k`: the edit, else the generated prompt.
export const shownPrompt = (k) => edits[k]?.text ?? generated[k] ?? '';

// A saved recipe's prompt back as it was drawn: an edit when the recipe
// says it was one, else none.
export function restoreFromRecipe(k, recipe) {
  if (recipe?.prompt_edited === true && typeof recipe.prompt === 'string') {
    setEdit(k, { text: recipe.prompt, base: typeof recipe.prompt_generated === 'string' ? recipe.prompt_generated : null });
  } else {
    setEdit(k, null);
  }
}

const isOpen = () => $('#edit-prompt').getAttribute('aria-expanded') === 'true';
const charCount = (text) => [...text].length;

// The preview, the editor and the edited notice for the kind on screen.
// `refill` puts the kind's text into the editor (not while the user types).
function render({ refill = false } = {}) {
  const edit = edits[kind];
  const gen = generated[kind];
  const open = isOpen();
  const preview = $('#preview');
  if (edit || gen !== undefined) preview.textContent = shownPrompt(kind);
  preview.classList.toggle('is-edited', Boolean(edit));
  preview.hidden = open;
  $('#prompt-editor').hidden = !open;
  const area = $('#prompt-text');
  area.disabled = !edit && gen === undefined;
  if (refill || (!edit && document.activeElement !== area)) area.value = shownPrompt(kind);

  const over = edit ? charCount(edit.text) - MAX_PROMPT_CHARS : 0;
  const hint = $('#prompt-edit-hint');
  hint.classList.toggle('warn', over > 0);
  hint.textContent = over > 0
    ? `${MAX_PROMPT_CHARS}文字までです（いま ${charCount(edit.text)} 文字）。短くしてください`
    : '英語の文をそのまま直せます。直した文が生成ツールに渡ります。';

  $('#prompt-edited').hidden = !edit;
  const partsChanged = Boolean(edit && edit.base !== null && gen !== undefined && edit.base !== gen);
  $('#prompt-edited').classList.toggle('is-outdated', partsChanged);
  $('#prompt-edited-parts').hidden = !partsChanged;
}

// The kind on screen (a tab switch).
export function followKind(k) {
  kind = k;
  render({ refill: true });
}

// The generated prompt of `k` as the preview just got it.
export function showGenerated(k, prompt) {
  generated[k] = prompt;
  if (k === kind) render();
}

function typed() {
  const text = $('#prompt-text').value;
  const gen = generated[kind];
  const edit = edits[kind];
  // Typing back to the generated text is no edit at all.
  if (text === gen) {
    if (edit) setEdit(kind, null);
    return;
  }
  edits[kind] = { text, base: edit ? edit.base : gen ?? null };
  save();
  render();
  for (const listener of listeners) listener(kind);
}

export function setupPromptEdit() {
  $('#edit-prompt').addEventListener('click', () => {
    const open = !isOpen();
    $('#edit-prompt').setAttribute('aria-expanded', open ? 'true' : 'false');
    render({ refill: true });
    if (open) $('#prompt-text').focus();
  });
  $('#prompt-text').addEventListener('input', typed);
  $('#prompt-reset').addEventListener('click', () => setEdit(kind, null));
  render();
}
