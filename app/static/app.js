// The page's start: wires the tabs, the choosing screen, the prompt preview,
// the generate panel, the cast tab and the top bar together. The modules of
// the first screen load with the page; the rest (results, cast tab, top bar,
// large view) once the first screen's thumbnails are in, so that they never
// hold up the first screen on the service's few connections.

import { api } from './api.js';
import { $, $$, el, toast, copyText, setupRadioKeys } from './ui.js';
import {
  cleaned, clearKind, onChange, onBeforeChange, selection, setValues, KINDS, KIND_JA,
} from './state.js';
import { renderParts, renderFreeTexts, refreshMarks } from './chooser.js';
import { sectionTools, markLocks, rollAll, keptValues } from './dice.js';
import { setReopenHooks, openPictureFile } from './reopen.js';
import { defineArea, remember, undo, nextUndo, newestStep, onSteps } from './undo.js';
import {
  setupPromptEdit, followKind, showGenerated, shownPrompt, promptToSend, editOf, setEdit, restoreFromRecipe,
  attachmentsDisagree, attachmentsLabel,
} from './prompt_edit.js';
import { engineName, castTitle, singleTitle } from './labels.js';

// The longest the rest of the page waits for the first screen's thumbnails.
const FIRST_SCREEN_WAIT_MS = 1500;

// The preview is cheap: a click shows it at once; typing is waited out.
const PREVIEW_CLICK_DELAY_MS = 20;
const PREVIEW_TYPING_DELAY_MS = 250;
// After a failed connection the preview asks again until the service answers.
const PREVIEW_RETRY_MS = 2000;
// A tool that is there but cannot draw as it is signed in.
const SIGN_IN_HINTS = {
  api_key: 'Codex は API キーでサインインしているため、画像を作れません。ターミナルで「codex login」を実行し、'
    + '「Sign in with ChatGPT」を選んでサインインし直してください。',
};
const ENGINE_HINTS = {
  codex: 'Codex が見つかりません。上の「準備の確認」に、このコンピューターで Codex を入れるコマンドがあります。入れたあと「codex login」で ChatGPT にサインインしてください。',
  gemini: 'agy が見つかりません。Antigravity をインストールし、agy コマンドが使えるようにしてください。',
};

const page = {
  tab: 'female',
  kind: 'female', // the kind whose parts are on screen (the last non-cast tab)
  parts: {}, // kind -> promise of its part list
  engines: [],
  enginesReady: null, // settles once the engine list is in (or its fallback)
  count: 2,
  presetsShown: null, // tells the プリセット menu that the kind on screen changed
  reach: () => {}, // says again whether the pictures about to be started reach the usage limit
};

function partsOf(kind) {
  if (!page.parts[kind]) {
    page.parts[kind] = api.parts(kind).catch((error) => {
      delete page.parts[kind];
      throw error;
    });
  }
  return page.parts[kind];
}

// ---- choosing screen -------------------------------------------------------

async function showKind(kind) {
  const box = $('#parts');
  box.setAttribute('aria-busy', 'true');
  renderFreeTexts(kind);
  followKind(kind);
  $('#copy-prompt').disabled = true;
  try {
    const list = await partsOf(kind);
    if (page.kind !== kind) return;
    const { shown, complete } = renderParts(kind, list, sectionTools(kind));
    schedulePreview();
    await complete;
    markLocks(kind);
    await shown;
    return;
  } catch (error) {
    box.renderToken = null; // no late sections of an earlier list land here
    box.replaceChildren(el('div', { class: 'load-error' },
      el('p', {}, `部品を読み込めませんでした：${error.message}`),
      el('button', { type: 'button', class: 'btn', onclick: () => showKind(kind) }, 'もう一度読み込む')));
  }
  schedulePreview();
}

// The tab on screen and the kind last shown, kept for this window's
// session: a reload comes back where it was, a new window starts on 女性.
const TAB_KEY = 'mirune.tab.v1';
const TABS = [...KINDS, 'cast', 'history'];

function savedTab() {
  try {
    const saved = JSON.parse(sessionStorage.getItem(TAB_KEY) || '{}') || {};
    return {
      tab: TABS.includes(saved.tab) ? saved.tab : 'female',
      kind: KINDS.includes(saved.kind) ? saved.kind : 'female',
    };
  } catch {
    return { tab: 'female', kind: 'female' };
  }
}

function saveTab() {
  try {
    sessionStorage.setItem(TAB_KEY, JSON.stringify({ tab: page.tab, kind: page.kind }));
  } catch {
    // Without storage a reload starts on 女性.
  }
}

function selectTab(tab) {
  page.tab = tab;
  if (KINDS.includes(tab)) page.kind = tab;
  saveTab();
  for (const button of $$('[role="tab"]')) {
    const on = button.dataset.tab === tab;
    button.setAttribute('aria-selected', on ? 'true' : 'false');
    button.tabIndex = on ? 0 : -1;
  }
  const isCast = tab === 'cast';
  const isHistory = tab === 'history';
  $('#panel-parts').hidden = isCast || isHistory;
  $('#panel-cast').hidden = !isCast;
  $('#panel-history').hidden = !isHistory;
  $('#side-single').hidden = isCast || isHistory;
  $('#side-cast').hidden = !isCast;
  document.body.dataset.tab = tab;
  if (isHistory) return restOfPage().then(({ history }) => history.reloadHistory());
  if (isCast) {
    return restOfPage().then(({ cast }) => {
      cast.followKind(page.kind);
      cast.showFixed();
    });
  }
  $('#panel-parts').setAttribute('aria-labelledby', `tab-${tab}`);
  page.presetsShown?.();
  return showKind(tab);
}

// ---- undo and おまかせ for all ------------------------------------------------

// A kind's area of the screen for 元に戻す: its choices and its prompt written
// by hand. The number of
// candidates and the engine, which every kind shares, come back only with a
// reopened recipe, which changed them.
function defineKindArea(kind) {
  defineArea(kind, {
    capture: () => ({ selection: { ...selection(kind) }, prompt: editOf(kind) }),
    restore: async (state) => {
      clearKind(kind, state.selection);
      if ('prompt' in state) setEdit(kind, state.prompt);
      if (state.count) setCount(state.count);
      if (state.engine) chooseEngine($('#engine'), state.engine);
      if (page.tab !== kind) await selectTab(kind);
      else renderFreeTexts(kind);
    },
  });
}

async function undoNow(expected) {
  const label = await undo(expected);
  if (label) toast(`元に戻しました：${label}`);
}

// The notice's button that undoes the step just taken, unless another came after it.
const undoAction = (step) => ({ label: '元に戻す', run: () => undoNow(step) });

function showUndo() {
  const label = nextUndo();
  for (const button of $$('.undo')) {
    button.disabled = !label;
    button.title = label ? `元に戻す：${label}（Ctrl+Z）` : '元に戻せる変更はありません';
  }
}

// Typing in a field keeps the browser's own undo of that field.
const TEXT_TYPES = new Set(['text', 'search', 'number', 'email', 'url', 'tel', 'password']);
function isTextField(node) {
  if (!(node instanceof Element)) return false;
  if (node.isContentEditable || node.tagName === 'TEXTAREA') return true;
  return node.tagName === 'INPUT' && TEXT_TYPES.has(node.type);
}

function setupUndo() {
  for (const kind of KINDS) defineKindArea(kind);
  // Every change of a kind's choices is a step; the keystrokes of one field
  // in a row are one. A caller that keeps the step itself says `recorded`.
  onBeforeChange((kind, how) => {
    if (how.recorded) return;
    remember(kind, how.label || (how.typed ? '入力' : '部品の選択'), { merge: how.typed ? `typed:${how.key}` : undefined });
  });
  onSteps(showUndo);
  showUndo();
  for (const button of $$('.undo')) button.addEventListener('click', () => undoNow());
  document.addEventListener('keydown', (event) => {
    if (event.key.toLowerCase() !== 'z' || !(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey) return;
    if (isTextField(event.target) || document.querySelector('dialog[open]')) return;
    event.preventDefault();
    undoNow();
  });
}

// The name and memo are the user's own words: おまかせ for all keeps them,
// with the kept parts, unless the user asks for them to go too.
const KEPT_TEXTS = ['name', 'notes'];

async function clearAll() {
  const kind = page.kind;
  let partList = [];
  try {
    partList = await partsOf(kind);
  } catch {
    // Without the part list no part is known to be kept.
  }
  const sel = selection(kind);
  const texts = Object.fromEntries(KEPT_TEXTS.filter((id) => sel[id]).map((id) => [id, sel[id]]));
  const parts = keptValues(kind, partList);
  const step = newestStep();
  clearKind(kind, { ...parts, ...texts }, { label: 'すべておまかせに戻す' });
  if (page.kind === kind) renderFreeTexts(kind);
  const kept = [];
  if (Object.keys(parts).length) kept.push('キープ中の部分');
  if (Object.keys(texts).length) kept.push('名前・メモ');
  const actions = [];
  if (Object.keys(texts).length) {
    actions.push({
      label: '名前とメモも消す',
      run: () => {
        setValues(kind, { name: '', notes: '' }, { label: '名前とメモを消す' });
        if (page.kind === kind) renderFreeTexts(kind);
      },
    });
  }
  if (newestStep() !== step) actions.push(undoAction(newestStep()));
  toast(`${KIND_JA[kind]}の選択をおまかせに戻しました${kept.length ? `（${kept.join('と')}はそのままです）` : ''}`, 'info', actions);
}

// ---- prompt preview ------------------------------------------------------

let previewTimer = 0;
let previewSeq = 0;

function schedulePreview(typed = false) {
  clearTimeout(previewTimer);
  $('#preview').classList.add('is-stale');
  previewTimer = setTimeout(updatePreview, typed ? PREVIEW_TYPING_DELAY_MS : PREVIEW_CLICK_DELAY_MS);
}

async function updatePreview() {
  const seq = ++previewSeq;
  const kind = page.kind;
  try {
    const reply = await api.preview(cleaned(kind));
    if (seq !== previewSeq) return;
    const refs = reply.refs || [];
    showGenerated(kind, reply.prompt, refs);
    $('#preview-refs').textContent = refs.length ? `添付：${attachmentsLabel(refs)}` : '添付なし';
    $('#preview-refs').classList.toggle('has-refs', refs.length > 0);
    $('#preview-status').textContent = '';
    $('#copy-prompt').disabled = false;
  } catch (error) {
    if (seq !== previewSeq) return;
    $('#preview-status').textContent = `プロンプトを作れませんでした：${error.message}`;
    // No answer at all: try again until the service is back, so the preview
    // recovers without waiting for the next change.
    if (error.status === 0) previewTimer = setTimeout(updatePreview, PREVIEW_RETRY_MS);
  } finally {
    if (seq === previewSeq) $('#preview').classList.remove('is-stale');
  }
}

// ---- engines and generating ----------------------------------------------

const hinted = new WeakSet(); // the selects that already show their hint on a change
const hintShown = new Map(); // select -> its hint's refresh, for news of the engines from elsewhere

// The engines as options of `select`, the first one found chosen, and a hint
// below it where the chosen one is missing. Filling the same select again
// (the この子で dialog's, on every opening) adds no second listener.
function fillEngines(select, hint) {
  select.replaceChildren(...page.engines.map((engine) => el('option', { value: engine.id },
    engine.available ? engine.ja : `${engine.ja}（${engine.unusable ? '使えません' : '見つかりません'}）`)));
  const first = page.engines.find((engine) => engine.available) || page.engines[0];
  if (first) select.value = first.id;
  const showHint = () => {
    const engine = page.engines.find((entry) => entry.id === select.value);
    const signIn = engine?.available ? SIGN_IN_HINTS[engine.sign_in] : '';
    hint.hidden = !engine || (engine.available && !signIn);
    hint.textContent = !engine ? ''
      : !engine.available ? (engine.unusable || ENGINE_HINTS[engine.id] || `${engine.ja} が見つかりません。インストールしてから使ってください。`)
        : signIn || '';
  };
  if (!hinted.has(select)) select.addEventListener('change', showHint);
  hinted.add(select);
  hintShown.set(select, showHint);
  showHint();
}

// The setup check asks the tool itself how it is signed in, which the
// engine list (read from files alone) may not know: an API key found so
// keeps its warning below the choice of tool.
function heardSignIn(report) {
  const codex = page.engines.find((engine) => engine.id === 'codex');
  if (!codex?.available || !report?.sign_in || report.sign_in === 'unknown' || codex.sign_in === report.sign_in) return;
  codex.sign_in = report.sign_in;
  for (const refresh of hintShown.values()) refresh();
}

async function loadEngines(topbar) {
  try {
    page.engines = await api.engines();
  } catch (error) {
    page.engines = [{ id: 'codex', ja: engineName('codex'), available: true }];
    toast(`生成ツールの一覧を読めませんでした：${error.message}`, 'error');
  }
  topbar.noteCodexAvailable(page.engines.some((engine) => engine.id === 'codex' && engine.available));
  fillEngines($('#engine'), $('#engine-hint'));
  fillEngines($('#cast-engine'), $('#cast-engine-hint'));
}

function setCount(n) {
  page.count = n;
  for (const button of $$('#count [role="radio"]')) {
    const on = Number(button.dataset.count) === n;
    button.setAttribute('aria-checked', on ? 'true' : 'false');
    button.tabIndex = on ? 0 : -1;
  }
  page.reach();
}

// Whether an edited prompt goes with the pictures its selection attaches:
// where the text does not speak of exactly those, the user is asked first.
// The pictures are asked of the service for the very selection being sent,
// not taken from a preview that may lag behind it.
async function attachmentsAgreed(sel, prompt) {
  const { refs = [] } = await api.preview(sel);
  const parted = attachmentsDisagree(prompt, refs);
  if (!parted) return true;
  const { ask } = await import('./ask.js');
  const go = await ask({
    title: '直した文と添付する画像が合っていません',
    text: parted.refs.length
      ? `添付する画像：${attachmentsLabel(parted.refs)}。直した文はこの画像に触れていないため、生成ツールは画像を何に使うか分からないまま受け取ります。`
      : '添付する画像：なし。直した文には添付画像のことが書かれていますが、画像は送られません。',
    yes: 'このまま生成する',
    no: 'やめて文を直す',
  });
  // Back to the notice whose button makes them agree.
  if (!go) $('#prompt-refs-fix:not([hidden])')?.focus();
  return go;
}

async function generate() {
  if (page.tab === 'cast') return;
  const button = $('#generate');
  if (button.disabled) return;
  button.disabled = true;
  button.textContent = '送信中…';
  const kind = page.kind;
  const sel = cleaned(kind);
  const engine = $('#engine').value;
  const prompt = promptToSend(kind);
  try {
    // An emptied edit would silently draw the generated prompt instead.
    if (prompt !== undefined && !prompt.trim()) throw new Error('プロンプトが空です。文を書くか、自動の文に戻してください');
    if (prompt !== undefined && !(await attachmentsAgreed(sel, prompt))) return;
    const [reply, { results }] = await Promise.all([api.generate(sel, page.count, engine, prompt), restOfPage()]);
    // The message goes as soon as the job card has news of a failure.
    const dismiss = toast('生成を始めました。結果は「今回の結果」に届きます。');
    results.trackSingle(reply.id, singleTitle(sel.name, kind), page.count, { engine, onSettled: dismiss });
  } catch (error) {
    toast(`生成を始められませんでした：${error.message}`, 'error');
  } finally {
    // A short pause keeps a double click from starting two jobs.
    setTimeout(() => {
      button.disabled = false;
      button.textContent = '生成する';
    }, 700);
  }
}

// ---- a saved recipe back on the screen ------------------------------------------

function chooseEngine(select, engine) {
  if (typeof engine !== 'string' || !page.engines.some((entry) => entry.id === engine)) return;
  select.value = engine;
  select.dispatchEvent(new Event('change'));
}

const isCastRecipe = (recipe) => Array.isArray(recipe.members);

function selectionOf(recipe) {
  const sel = recipe.selection;
  return sel && typeof sel === 'object' && !Array.isArray(sel) ? sel : {};
}

// Says what was opened; where it replaced choices of the user's (`step`
// keeps them), the notice offers to put them back.
function opened(message, step) {
  toast(message, 'info', step ? [undoAction(step)] : []);
}

// The whole recipe back on the choosing screen: kind, parts, colours, free
// texts, name and memo, the number of candidates and the engine; a cast's
// members and options in the cast tab. `from`: the picture it came from.
// What it replaces is kept for 元に戻す.
async function openRecipe(recipe, { count, group, from } = {}) {
  const { cast, derive } = await restOfPage();
  const said = from && `「${from}」の設定を開きました`;
  if (derive.isDerivedRecipe(recipe)) {
    await derive.openDerivedRecipe(recipe, { count });
    if (said) toast(said);
    return;
  }
  if (isCastRecipe(recipe)) {
    const replaced = cast.hasPlan();
    const step = remember('cast', '設定を開く');
    await selectTab('cast');
    chooseEngine($('#cast-engine'), recipe.engine);
    await cast.restore(recipe, { group });
    opened(said || `キャスト ${recipe.members.length}人の設定を開きました`, replaced && step);
    return;
  }
  const sel = selectionOf(recipe);
  const kind = KINDS.includes(sel.gender) ? sel.gender : 'female';
  const replaced = Object.keys(cleaned(kind)).some((key) => key !== 'gender') || Boolean(editOf(kind));
  const step = remember(kind, '設定を開く', {
    state: { selection: { ...selection(kind) }, prompt: editOf(kind), count: page.count, engine: $('#engine').value },
  });
  clearKind(kind, sel, { recorded: true });
  restoreFromRecipe(kind, recipe);
  if (Number.isInteger(count) && count >= 1) setCount(Math.min(4, count));
  chooseEngine($('#engine'), recipe.engine);
  await selectTab(kind);
  window.scrollTo({ top: 0 });
  opened(said || `「${(sel.name || '').trim() || KIND_JA[kind]}」の設定を開きました`, replaced && step);
}

// The same recipe again as a new job (a new folder; the old one stays).
async function makeAgain(recipe, { count, group } = {}) {
  const { results, derive } = await restOfPage();
  if (derive.isDerivedRecipe(recipe)) return derive.deriveAgain(recipe, { count });
  const engine = typeof recipe.engine === 'string' && recipe.engine ? recipe.engine : 'codex';
  try {
    if (isCastRecipe(recipe)) {
      const members = recipe.members.filter((member) => member && typeof member === 'object');
      const reply = await api.generateCast(members, Boolean(group), engine);
      results.trackCast(reply.id, castTitle(members[0]?.gender, members.length), members, Boolean(group), { engine });
    } else {
      const sel = selectionOf(recipe);
      const n = Number.isInteger(count) && count >= 1 ? Math.min(4, count) : page.count;
      const edited = recipe.prompt_edited === true && typeof recipe.prompt === 'string' ? recipe.prompt : undefined;
      const reply = await api.generate(sel, n, engine, edited);
      const kind = KINDS.includes(sel.gender) ? sel.gender : 'female';
      results.trackSingle(reply.id, singleTitle(sel.name, kind), n, { engine });
    }
    toast('同じ設定で生成を始めました。結果は「今回の結果」に届きます。');
  } catch (error) {
    toast(`生成を始められませんでした：${error.message}`, 'error');
  }
}

// A PNG dropped anywhere on the page opens the recipe inside it.
function acceptDroppedPictures() {
  const hasFiles = (event) => [...(event.dataTransfer?.types || [])].includes('Files');
  document.addEventListener('dragover', (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    document.body.classList.add('is-dropping');
  });
  document.addEventListener('dragleave', (event) => {
    if (!event.relatedTarget) document.body.classList.remove('is-dropping');
  });
  document.addEventListener('drop', (event) => {
    document.body.classList.remove('is-dropping');
    if (!hasFiles(event)) return;
    event.preventDefault();
    openPictureFile(event.dataTransfer.files[0]);
  });
}

// ---- start -----------------------------------------------------------------

// The sticky side column sits just under the top bar, whatever its height.
// The height is taken as the layout gives it, never asked for (which would
// lay the page out once more before its first frame), and set only when it
// changes: the property restyles the whole page.
function trackTopbarHeight() {
  const root = document.documentElement;
  new ResizeObserver(([entry]) => {
    const height = `${Math.round(entry.borderBoxSize?.[0]?.blockSize ?? entry.target.offsetHeight)}px`;
    if (getComputedStyle(root).getPropertyValue('--topbar-h').trim() !== height) root.style.setProperty('--topbar-h', height);
  }).observe($('.topbar'));
}

let rest = null;

// The modules beyond the first screen, loaded and set up once.
function restOfPage() {
  if (!rest) {
    rest = Promise.all([import('./results.js'), import('./cast.js'), import('./topbar.js'), import('./viewer.js'),
      import('./history.js'), import('./derive.js'), import('./setup.js'), import('./presets.js'),
      import('./limit_reach.js')])
      .then(async ([results, cast, topbar, viewer, history, derive, setup, presets, reach]) => {
        viewer.setupLightbox();
        history.setupHistory();
        results.restoreJobs();
        topbar.setupTopbar();
        results.onJobFinished(() => topbar.loadQuota());
        page.reach = reach.watchReach($('#generate-reach'), { pictures: () => page.count, engine: () => $('#engine').value });
        $('#engine').addEventListener('change', page.reach);
        page.enginesReady = loadEngines(topbar).then(() => {
          page.reach();
          cast.reachAgain();
        });
        defineArea('cast', {
          capture: cast.capture,
          restore: async (state) => {
            if (page.tab !== 'cast') await selectTab('cast');
            await cast.apply(state);
          },
        });
        // The cast kept from the last visit is back before the tab can be opened.
        await cast.setupCast({
          partsOf,
          engineOf: () => $('#cast-engine').value,
          chooseEngine: async (engine) => {
            await page.enginesReady;
            chooseEngine($('#cast-engine'), engine);
          },
        });
        derive.setupDerive({
          partsOf,
          fillEngines: async (select, hint) => {
            await page.enginesReady;
            fillEngines(select, hint);
          },
          engineOf: () => $('#engine').value,
          countOf: () => page.count,
          track: results.trackSingle,
        });
        presets.setupPresets({
          kindOf: () => page.kind,
          applied: (kind) => {
            if (page.kind === kind) renderFreeTexts(kind);
          },
        });
        page.presetsShown = presets.kindShown;
        setup.onSetupReport(async (report) => {
          await page.enginesReady;
          heardSignIn(report);
        });
        setup.setupSetupCheck();
        // Part lists of the other kinds load in the background, so that a tab
        // switch is instant.
        for (const kind of KINDS) partsOf(kind).catch(() => {});
        document.body.dataset.ready = 'true';
        return { results, cast, topbar, history, derive };
      });
  }
  return rest;
}

function start() {
  trackTopbarHeight();
  setupUndo();
  setupPromptEdit();
  setReopenHooks({ open: openRecipe, again: makeAgain });
  acceptDroppedPictures();
  setupRadioKeys();
  $('#roll-all').addEventListener('click', async () => {
    const kind = page.kind;
    try {
      rollAll(kind, await partsOf(kind));
    } catch {
      // The load error is already on screen.
    }
  });

  for (const button of $$('[role="tab"]')) {
    button.addEventListener('click', () => selectTab(button.dataset.tab));
  }
  for (const button of $$('#count [role="radio"]')) {
    button.addEventListener('click', () => setCount(Number(button.dataset.count)));
  }
  $('#generate').addEventListener('click', generate);
  $('#clear-all').addEventListener('click', clearAll);
  $('#copy-prompt').addEventListener('click', async () => {
    const ok = await copyText(shownPrompt(page.kind));
    toast(ok ? 'プロンプトをコピーしました' : 'コピーできませんでした。プロンプトを選んでコピーしてください。', ok ? 'info' : 'error');
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      if (page.tab === 'cast') $('#cast-generate').click();
      else generate();
    }
  });

  onChange(async (kind, how) => {
    if (kind !== page.kind) return;
    try {
      refreshMarks(kind, await partsOf(kind));
    } catch {
      // The load error is already on screen.
    }
    schedulePreview(how.typed);
  });

  setCount(page.count);
  // The kind's parts are laid out even under the cast or history tab, so
  // that going back to it is instant.
  const { tab, kind } = savedTab();
  const firstScreen = selectTab(kind);
  if (tab !== kind) selectTab(tab);
  const wait = new Promise((resolve) => { setTimeout(resolve, FIRST_SCREEN_WAIT_MS); });
  Promise.race([firstScreen, wait]).finally(restOfPage);
}

start();
