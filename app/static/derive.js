// この子で: another picture of a character that exists already, drawn from
// one of its pictures (the parent) — its turnaround sheet, an expression
// sheet, a new scene or a touch-up. A dialog asks for the task and its words
// and shows the prompt and the attached pictures before anything is drawn;
// the job then runs as a single job in 今回の結果. The page's start hands
// over the part lists, the engines and how a job card is made (setupDerive).

import { api } from './api.js';
import { el, $, $$, toast, copyText, fileUrl, pictureUrl, smallPictureUrl } from './ui.js';
import { watchReach } from './limit_reach.js';

// The tasks as the service names them; `words` is the field of a task that
// cannot do without the user's words, `optional` the field of one that can;
// a `sheet` is a wide picture of several views, shown whole rather than cut
// to a portrait card.
export const TASKS = [
  { id: 'turnaround', ja: '三面図', about: '全身の正面・横・後ろ', sheet: true,
    optional: { label: '追加の指示（なくても大丈夫）', placeholder: '例: 靴もはっきり見えるように' } },
  { id: 'expressions', ja: '表情シート', about: '胸から上の6つの表情', sheet: true,
    optional: { label: '追加の指示（なくても大丈夫）', placeholder: '例: 背景は薄い水色に' } },
  { id: 'scene', ja: '別の場面', about: 'ポーズ・服装・場所を書く',
    words: { label: 'ポーズ・服装・場所', placeholder: '例: 雨上がりの駅のホームで、傘を持って振り返る' } },
  { id: 'touchup', ja: '手直し', about: '直したいところを書く',
    words: { label: '直したいところ', placeholder: '例: 髪を少し短く、リボンを赤に' } },
];

export const taskOf = (id) => TASKS.find((task) => task.id === id) || null;
export const isSheet = (id) => Boolean(taskOf(id)?.sheet);

// An expression sheet is a 3 × 2 grid; these six unless the user chooses others.
const SHEET_SIZE = 6;
const SHEET_DEFAULT = ['smile', 'grin', 'calm', 'shy', 'angry', 'smirk'];
const TYPING_DELAY_MS = 250;
const CLICK_DELAY_MS = 20;
const NAMELESS = 'この子';
// The word on a derived job's card where a single job's says 1人.
export const KIND = 'この子で';

const hooks = {
  partsOf: async () => [],
  fillEngines: async () => {},
  engineOf: () => 'codex',
  countOf: () => 1,
  track: () => {},
};

// What the dialog asks for; the words are kept per task, so that a change of
// task never sends one task's words as another's.
const form = {
  from: null, // {folder, file} of the parent picture
  task: 'turnaround',
  words: {},
  expressions: [...SHEET_DEFAULT],
  count: 1,
  name: null, // the parent's name, as the last preview gave it
  items: [], // the expression part's items {id, ja}
};

let previewTimer = 0;
let previewSeq = 0;
// Says again whether the pictures asked for reach the usage limit.
let reach = () => {};
// Why the service cannot make the request at all (its parent picture is
// gone, say), from the last preview; '' when the preview came.
let previewRefusal = '';

// The picture's parent is the character itself: a lineup sheet or a group
// picture holds several, and is no parent.
export const isParent = (file) => /\.png$/i.test(file) && file !== '集合絵.png' && !file.startsWith('並び');

// The この子で… button of one picture ({folder, file}, or a function that
// gives the picture at the time of the click).
export function deriveButton(picture, className = 'btn tiny ghost derive-open') {
  return el('button', {
    type: 'button',
    class: className,
    title: 'この画像のキャラで、三面図・表情シート・別の場面・手直しを作ります',
    onclick: () => openDerive({ from: typeof picture === 'function' ? picture() : picture }),
  }, 'この子で…');
}

function request() {
  const body = {
    from: pictureUrl(form.from),
    task: form.task,
    text: (form.words[form.task] || '').trim(),
    count: form.count,
    engine: $('#derive-engine').value || hooks.engineOf(),
  };
  if (form.task === 'expressions') body.expressions = [...form.expressions];
  return body;
}

// Why 生成する cannot start yet, in the user's words; '' when it can.
function blocker() {
  const task = taskOf(form.task);
  if (task.words && !(form.words[form.task] || '').trim()) return `${task.ja}では「${task.words.label}」を書いてください。`;
  if (form.task === 'expressions' && form.expressions.length !== SHEET_SIZE) {
    return `表情をちょうど${SHEET_SIZE}つ選んでください（いま${form.expressions.length}つ）。`;
  }
  return '';
}

function refreshStart() {
  const reason = blocker() || previewRefusal;
  const button = $('#derive-start');
  if (!button.dataset.sending) button.disabled = Boolean(reason);
  const status = $('#derive-status');
  status.textContent = reason;
  delete status.dataset.kind;
}

function schedulePreview(typed = false) {
  clearTimeout(previewTimer);
  $('#derive-prompt').classList.add('is-stale');
  previewTimer = setTimeout(updatePreview, typed ? TYPING_DELAY_MS : CLICK_DELAY_MS);
}

function showName(name) {
  form.name = name;
  $('#derive-title').textContent = name ? `「${name}」で作る` : 'この子で作る';
}

async function updatePreview() {
  const seq = ++previewSeq;
  const prompt = $('#derive-prompt');
  const refs = $('#derive-refs');
  const status = $('#derive-preview-status');
  // A request the service would refuse is not sent: the footer says what is missing.
  if (blocker()) {
    prompt.textContent = '';
    prompt.classList.remove('is-stale');
    refs.replaceChildren();
    $('#derive-copy').disabled = true;
    status.textContent = '足りないものを入れると、ここに添付する画像とプロンプトが出ます。';
    delete status.dataset.kind;
    return;
  }
  try {
    const reply = await api.derivePreview(request());
    if (seq !== previewSeq) return;
    prompt.textContent = reply.prompt;
    refs.replaceChildren(...(reply.refs || []).map((ref) => el('figure', { class: 'derive-ref' },
      el('img', { src: fileUrl(ref.url), alt: ref.label, loading: 'lazy' }),
      el('figcaption', {}, ref.label))));
    showName((reply.name || '').trim());
    status.textContent = '';
    delete status.dataset.kind;
    $('#derive-copy').disabled = false;
    if (previewRefusal) {
      previewRefusal = '';
      refreshStart();
    }
  } catch (error) {
    if (seq !== previewSeq) return;
    prompt.textContent = '';
    refs.replaceChildren();
    $('#derive-copy').disabled = true;
    status.textContent = `プロンプトを作れませんでした：${error.message}`;
    status.dataset.kind = 'error';
    // What the service refuses to preview it refuses to draw: 生成する waits
    // until a preview comes (a connection lost meanwhile is tried at 生成する).
    if (error.status >= 400 && error.status < 500) {
      previewRefusal = `元の画像から作れません：${error.message}`;
      refreshStart();
    }
  } finally {
    if (seq === previewSeq) prompt.classList.remove('is-stale');
  }
}

function setTask(id) {
  form.task = taskOf(id) ? id : 'turnaround';
  for (const button of $$('#derive-tasks [role="radio"]')) {
    const on = button.dataset.task === form.task;
    button.setAttribute('aria-checked', on ? 'true' : 'false');
    button.tabIndex = on ? 0 : -1;
  }
  const task = taskOf(form.task);
  const field = task.words || task.optional;
  $('#derive-words-label').textContent = task.words ? `${field.label}（必須）` : field.label;
  const words = $('#derive-words');
  words.placeholder = field.placeholder;
  words.value = form.words[form.task] || '';
  words.required = Boolean(task.words);
  $('#derive-expressions').hidden = form.task !== 'expressions';
  refreshStart();
  schedulePreview();
}

function setCount(n) {
  form.count = Math.min(4, Math.max(1, n));
  for (const button of $$('#derive-count [role="radio"]')) {
    const on = Number(button.dataset.count) === form.count;
    button.setAttribute('aria-checked', on ? 'true' : 'false');
    button.tabIndex = on ? 0 : -1;
  }
  reach();
}

// The expression chips: a chosen one shows its place in the grid (the order
// of choosing); a seventh is refused with a word on what to do.
function renderExpressions() {
  const box = $('#derive-expression-chips');
  box.replaceChildren(...form.items.map((item) => {
    const at = form.expressions.indexOf(item.id);
    return el('button', {
      type: 'button',
      class: 'chip derive-expression',
      'aria-pressed': at >= 0 ? 'true' : 'false',
      dataset: { id: item.id },
      onclick: () => toggleExpression(item.id),
    }, at >= 0 ? el('span', { class: 'derive-place', 'aria-label': `${at + 1}番目` }, String(at + 1)) : null, item.ja);
  }));
  const note = $('#derive-expressions-note');
  note.textContent = `${form.expressions.length} / ${SHEET_SIZE}　押した順に、上の段の左から並びます。`;
  delete note.dataset.kind;
}

function toggleExpression(id) {
  const at = form.expressions.indexOf(id);
  if (at >= 0) form.expressions.splice(at, 1);
  else if (form.expressions.length >= SHEET_SIZE) {
    const note = $('#derive-expressions-note');
    note.textContent = `表情は${SHEET_SIZE}つまでです。入れ替えるときは、先にどれかを外してください。`;
    note.dataset.kind = 'error';
    return;
  } else form.expressions.push(id);
  renderExpressions();
  refreshStart();
  schedulePreview();
}

async function start() {
  const reason = blocker() || previewRefusal;
  const button = $('#derive-start');
  if (reason || button.dataset.sending) return;
  button.dataset.sending = '1';
  button.disabled = true;
  button.textContent = '送信中…';
  const body = request();
  try {
    const reply = await api.derive(body);
    // The name comes with the preview; one that has not answered yet is asked again.
    const name = form.name ?? await api.derivePreview(body).then((answer) => answer.name, () => '');
    $('#derive').close();
    const dismiss = toast('生成を始めました。結果は「今回の結果」に届きます。');
    hooks.track(reply.id, jobTitle(name, body.task), body.count,
      { engine: body.engine, onSettled: dismiss, kind: KIND, sheet: isSheet(body.task) });
  } catch (error) {
    const status = $('#derive-status');
    status.textContent = `生成を始められませんでした：${error.message}`;
    status.dataset.kind = 'error';
  } finally {
    // A short pause keeps a double click from starting two jobs.
    setTimeout(() => {
      delete button.dataset.sending;
      button.textContent = '生成する';
      button.disabled = Boolean(blocker() || previewRefusal);
    }, 700);
  }
}

// 「あおい（三面図）」: the card's title of a derived job.
export function jobTitle(name, task) {
  return `${(name || '').trim() || NAMELESS}（${taskOf(task)?.ja || task}）`;
}

function radio(attrs, ...children) {
  return el('button', { type: 'button', role: 'radio', 'aria-checked': 'false', tabindex: '-1', ...attrs }, ...children);
}

function dialog() {
  let box = $('#derive');
  if (box) return box;
  const close = () => box.close();
  box = el('dialog', { id: 'derive', class: 'derive-dialog', 'aria-labelledby': 'derive-title' },
    el('header', { class: 'derive-head' },
      el('img', { id: 'derive-parent', class: 'derive-parent', alt: '元の画像' }),
      el('div', { class: 'derive-heading' },
        el('h2', { id: 'derive-title', class: 'section-title' }, 'この子で作る'),
        el('p', { class: 'hint' }, 'この画像のキャラのまま、別の絵を作ります。')),
      el('button', { type: 'button', class: 'btn small', onclick: close }, '閉じる')),
    el('div', { class: 'derive-body' },
      el('div', { class: 'derive-settings' },
        el('fieldset', { class: 'field' },
          el('legend', {}, '作るもの'),
          el('div', { id: 'derive-tasks', class: 'derive-tasks', role: 'radiogroup', 'aria-label': '作るもの' },
            TASKS.map((task) => radio({ class: 'derive-task', dataset: { task: task.id }, onclick: () => setTask(task.id) },
              el('span', { class: 'derive-task-name' }, task.ja),
              el('span', { class: 'derive-task-about' }, task.about))))),
        el('fieldset', { id: 'derive-expressions', class: 'field derive-expressions', hidden: true },
          el('legend', {}, `表情（${SHEET_SIZE}つ）`),
          el('div', { id: 'derive-expression-chips', class: 'chip-row' }),
          el('p', { id: 'derive-expressions-note', class: 'hint', role: 'status', 'aria-live': 'polite' })),
        el('label', { class: 'field' },
          el('span', { id: 'derive-words-label' }),
          el('textarea', { id: 'derive-words', rows: 3, oninput: (event) => {
            form.words[form.task] = event.target.value;
            refreshStart();
            schedulePreview(true);
          } })),
        el('div', { class: 'gen-row' },
          el('fieldset', { class: 'field' },
            el('legend', {}, '枚数'),
            el('div', { id: 'derive-count', class: 'segmented', role: 'radiogroup', 'aria-label': '枚数' },
              [1, 2, 3, 4].map((n) => radio({ dataset: { count: String(n) }, onclick: () => setCount(n) }, String(n))))),
          el('label', { class: 'field grow' },
            el('span', {}, '生成ツール'),
            el('select', { id: 'derive-engine', onchange: () => {
              schedulePreview();
              reach();
            } }))),
        el('p', { id: 'derive-engine-hint', class: 'hint warn', hidden: true }),
        el('p', { id: 'derive-reach', class: 'reach-note', role: 'status', hidden: true })),
      el('section', { class: 'derive-preview', 'aria-labelledby': 'derive-preview-title' },
        el('div', { class: 'card-head' },
          el('h3', { id: 'derive-preview-title', class: 'mini-title' }, '添付する画像とプロンプト'),
          el('button', {
            type: 'button',
            id: 'derive-copy',
            class: 'btn small ghost',
            onclick: async () => {
              const ok = await copyText($('#derive-prompt').textContent);
              toast(ok ? 'プロンプトをコピーしました' : 'コピーできませんでした。プロンプトを選んでコピーしてください。', ok ? 'info' : 'error');
            },
          }, 'コピー')),
        el('div', { id: 'derive-refs', class: 'derive-refs' }),
        el('pre', { id: 'derive-prompt', class: 'preview', tabindex: '0' }),
        el('p', { id: 'derive-preview-status', class: 'hint', role: 'status', 'aria-live': 'polite' }))),
    el('footer', { class: 'derive-foot' },
      el('p', { id: 'derive-status', class: 'hint', role: 'status', 'aria-live': 'polite' }),
      el('button', { type: 'button', class: 'btn', onclick: close }, 'やめる'),
      el('button', { type: 'button', id: 'derive-start', class: 'btn primary', onclick: start }, '生成する')));
  box.addEventListener('click', (event) => {
    if (event.target === box) close();
  });
  box.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      event.stopPropagation();
      start();
    }
  });
  box.addEventListener('close', () => {
    clearTimeout(previewTimer);
    previewSeq += 1;
  });
  document.body.append(box);
  reach = watchReach($('#derive-reach'), { pictures: () => form.count, engine: () => $('#derive-engine').value });
  return box;
}

const isPicture = (from) => from && typeof from === 'object' && typeof from.folder === 'string' && from.folder
  && typeof from.file === 'string' && from.file;

// Opens the dialog for one parent picture, with the task, words, expressions,
// count and engine of `preset` where it has them (a derived result opened
// again), else the main screen's count and engine.
export async function openDerive({ from, task = 'turnaround', text = '', expressions, count, engine } = {}) {
  if (!isPicture(from)) {
    toast('元の画像が分からないため、この子で作れません。', 'error');
    return;
  }
  const box = dialog();
  const parts = await hooks.partsOf('female').catch(() => []);
  form.items = (parts.find((part) => part.id === 'expression')?.items || []).map(({ id, ja }) => ({ id, ja }));
  form.from = { folder: from.folder, file: from.file };
  previewRefusal = '';
  form.words = taskOf(task) ? { [task]: typeof text === 'string' ? text : '' } : {};
  const listed = (id) => form.items.some((item) => item.id === id);
  form.expressions = Array.isArray(expressions) && expressions.length
    ? [...new Set(expressions.filter((id) => typeof id === 'string' && listed(id)))].slice(0, SHEET_SIZE)
    : SHEET_DEFAULT.filter(listed);
  await hooks.fillEngines($('#derive-engine'), $('#derive-engine-hint'));
  const select = $('#derive-engine');
  const wanted = typeof engine === 'string' && engine ? engine : hooks.engineOf();
  if ([...select.options].some((option) => option.value === wanted)) {
    select.value = wanted;
    select.dispatchEvent(new Event('change'));
  }
  setCount(Number.isInteger(count) && count >= 1 ? count : hooks.countOf());
  $('#derive-parent').src = smallPictureUrl(form.from);
  showName(null);
  $('#derive-refs').replaceChildren();
  $('#derive-prompt').textContent = '';
  $('#derive-preview-status').textContent = '';
  renderExpressions();
  setTask(task);
  if (!box.open) box.showModal();
  (taskOf(form.task).words ? $('#derive-words') : $('#derive-tasks [aria-checked="true"]')).focus();
}

// What a derived result's recipe (recipe.json, or a PNG's) asks for.
function presetOf(recipe, count) {
  return {
    from: recipe.from,
    task: recipe.task,
    text: recipe.text,
    expressions: recipe.expressions,
    count: Number.isInteger(count) && count >= 1 ? Math.min(4, count) : undefined,
    engine: recipe.engine,
  };
}

export const isDerivedRecipe = (recipe) => Boolean(recipe && typeof recipe.task === 'string' && recipe.task);

export function openDerivedRecipe(recipe, { count } = {}) {
  return openDerive(presetOf(recipe, count));
}

// The same derived job again at once: the same parent, task, words,
// expressions and count.
export async function deriveAgain(recipe, { count } = {}) {
  const preset = presetOf(recipe, count);
  if (!isPicture(preset.from)) {
    toast('元の画像が分からないため、もう一度は作れません。', 'error');
    return;
  }
  const body = {
    from: pictureUrl(preset.from),
    task: preset.task,
    text: typeof preset.text === 'string' ? preset.text : '',
    count: preset.count || hooks.countOf(),
    engine: typeof preset.engine === 'string' && preset.engine ? preset.engine : hooks.engineOf(),
  };
  if (Array.isArray(preset.expressions)) body.expressions = preset.expressions;
  try {
    const reply = await api.derive(body);
    const name = recipe.selection && typeof recipe.selection === 'object' ? recipe.selection.name : '';
    hooks.track(reply.id, jobTitle(name, body.task), body.count, { engine: body.engine, kind: KIND, sheet: isSheet(body.task) });
    toast('同じ設定で生成を始めました。結果は「今回の結果」に届きます。');
  } catch (error) {
    toast(`生成を始められませんでした：${error.message}`, 'error');
  }
}

export function setupDerive(given) {
  Object.assign(hooks, given);
}
