// The final prompt written by hand, one per kind, behind 詳細 beside the
// preview. While a kind has an edit, that text is what the tool gets; a
// change of parts never overwrites it, and the screen says so until the
// user goes back to the generated prompt. It also says where the edit and
// the pictures the selection attaches disagree, with the one change of text
// that makes them agree. Edits are kept in the browser like the selections.

import { $ } from './ui.js';
import { remember } from './undo.js';

const STORE_KEY = 'mirune.prompt_edits.v1';
// The service refuses longer prompts (characters, as the service counts them).
export const MAX_PROMPT_CHARS = 8000;

// kind -> { text, base }: `base` is the generated prompt the edit started
// from (null when not known), so that a later change of parts shows.
const edits = load();
const generated = {}; // kind -> the generated prompt last shown
const attached = {}; // kind -> the file names of the pictures its selection attaches, as last shown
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

// The pictures a selection attaches are reference sheets of eye shapes; a
// prompt speaks of them as "the attached image", "an attachment" or "the
// reference sheet" — but a ribbon "attached to her bag" is no picture.
const PICTURE = '(?:image|picture|sheet|photo|reference|file)s?';
const ATTACHMENT_WORDS = [
  /\battachments?\b/i,
  new RegExp(`\\battached\\s+(?:[\\w-]+\\s+){0,2}${PICTURE}\\b`, 'i'),
  new RegExp(`\\b${PICTURE}\\s+(?:[\\w-]+\\s+){0,2}attached\\b`, 'i'),
  new RegExp(`\\b(?:reference|catalog)\\s+${PICTURE}\\b`, 'i'),
];
const speaksOfAttachment = (line) => ATTACHMENT_WORDS.some((words) => words.test(line));

// 「eyes_C_bw.png（目の形のカタログ）」: the pictures as the page names them.
export const attachmentsLabel = (refs) => `${refs.join('、')}（目の形のカタログ）`;

// Where a prompt and the pictures sent with it disagree: pictures the text
// never mentions, or a text that speaks of a picture while none is sent.
// null where they agree.
export function attachmentsDisagree(text, refs) {
  const mentions = text.split('\n').some(speaksOfAttachment);
  return mentions === refs.length > 0 ? null : { refs, mentions };
}

// The edit of `k` made to speak of what its selection attaches: the
// generated prompt's lines on the pictures added, or its own lines on
// pictures taken out. Kept as a step of 元に戻す.
function matchAttachments(k) {
  const edit = edits[k];
  if (!edit) return;
  remember(k, '添付の説明を直す');
  const refs = attached[k] || [];
  let text;
  if (refs.length) {
    const note = (generated[k] || '').split('\n').filter(speaksOfAttachment).join('\n');
    text = `${edit.text.replace(/\s+$/, '')}\n\n${note}`;
  } else {
    text = edit.text.split('\n').filter((line) => !speaksOfAttachment(line)).join('\n')
      .replace(/\n{3,}/g, '\n\n').replace(/\s+$/, '');
  }
  setEdit(k, { text, base: edit.base });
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
  renderAttachments(edit);
}

// The notice that the edit and the pictures its job attaches disagree,
// with the change of text that makes them agree.
function renderAttachments(edit) {
  const refs = attached[kind];
  const parted = edit && refs && attachmentsDisagree(edit.text, refs);
  const box = $('#prompt-refs-mismatch');
  box.hidden = !parted;
  $('#prompt-edited').classList.toggle('is-parted', Boolean(parted));
  if (!parted) return;
  // Without the generated prompt there are no lines on the pictures to add.
  const fixable = !parted.refs.length || (generated[kind] || '').split('\n').some(speaksOfAttachment);
  $('#prompt-refs-mismatch-text').textContent = parted.refs.length
    ? `添付する画像：${attachmentsLabel(parted.refs)}。直した文はこの画像に触れていません。`
    : '添付する画像はありません。直した文には添付画像のこと（attached image）が書かれています。';
  const fix = $('#prompt-refs-fix');
  fix.hidden = !fixable;
  fix.textContent = parted.refs.length ? '添付の説明を文に足す' : '添付の説明を文から外す';
}

// The kind on screen (a tab switch).
export function followKind(k) {
  kind = k;
  render({ refill: true });
}

// The generated prompt of `k` and the names of the pictures its selection
// attaches, as the preview just got them.
export function showGenerated(k, prompt, refs) {
  generated[k] = prompt;
  attached[k] = refs;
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
  $('#prompt-refs-fix').addEventListener('click', () => matchAttachments(kind));
  render();
}
