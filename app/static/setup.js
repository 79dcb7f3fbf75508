// 準備の確認: what a first picture needs on this computer (Node.js, the
// Codex CLI and a ChatGPT sign-in; agy only for Gemini), what is there, and
// the command for each missing piece. The page only looks: nothing is
// installed or signed in for the user. On the first visit it opens by itself
// when something is missing, once; the top bar's button opens it again.

import { api } from './api.js';
import { $, el, copyText } from './ui.js';

const SEEN_KEY = 'mirune.setup.seen.v1';

const SIGN_IN = {
  chatgpt: { ok: true, text: 'ChatGPT でサインインしています' },
  api_key: { ok: false, text: 'API キーでサインインしています（この方法では画像を描けません）' },
  none: { ok: false, text: 'サインインしていません' },
  unknown: { ok: false, text: '確かめられませんでした' },
};

let box = null;
let asking = 0;
const reportListeners = new Set();

// `listener(report)` hears every report the check gets, also those of a
// visit that does not show it: the main page keeps what it says (an API-key
// sign-in) in view after the dialog is closed.
export function onSetupReport(listener) {
  reportListeners.add(listener);
}

function seen() {
  try {
    return localStorage.getItem(SEEN_KEY) === '1';
  } catch {
    return false;
  }
}

function markSeen() {
  try {
    localStorage.setItem(SEEN_KEY, '1');
  } catch {
    // Without storage the check may open again on the next visit; no harm.
  }
}

function dialog() {
  if (box) return box;
  box = el('dialog', { id: 'setup', class: 'setup-dialog', 'aria-labelledby': 'setup-title' },
    el('h2', { id: 'setup-title', class: 'section-title' }, '準備の確認'),
    el('p', { class: 'hint' }, '最初の1枚には Node.js、Codex CLI、ChatGPT でのサインインが必要です。ここでは確かめるだけで、何も入れません。'),
    el('div', { id: 'setup-body', class: 'setup-body', 'aria-live': 'polite' }),
    el('p', { id: 'setup-status', class: 'hint', role: 'status' }),
    el('div', { class: 'row-actions' },
      el('button', { type: 'button', id: 'setup-again', class: 'btn small', onclick: () => ask() }, '確かめ直す'),
      el('button', { type: 'button', id: 'setup-close', class: 'btn small primary', onclick: () => box.close() }, '閉じる')));
  box.addEventListener('click', (event) => {
    if (event.target === box) box.close();
  });
  box.addEventListener('close', markSeen);
  document.body.append(box);
  return box;
}

function row(ok, name, detail, optional = false) {
  const mark = ok ? '✓' : optional ? '－' : '✕';
  return el('li', { class: `setup-row ${ok ? 'is-ok' : optional ? 'is-optional' : 'is-missing'}` },
    el('span', { class: 'setup-mark', 'aria-hidden': 'true' }, mark),
    el('span', { class: 'setup-name' }, name),
    el('span', { class: 'setup-detail' }, detail));
}

function toolRow(tool) {
  if (tool.path) return row(true, tool.name, tool.path);
  return row(false, tool.name, tool.required ? '見つかりません' : '見つかりません（Gemini を使うときだけ必要です）', !tool.required);
}

function fixBlock(fix) {
  const command = el('code', {}, fix.command);
  const copy = el('button', { type: 'button', class: 'btn tiny ghost setup-copy', 'aria-label': `「${fix.title}」のコマンドをコピー` }, 'コピー');
  copy.addEventListener('click', async () => {
    const ok = await copyText(fix.command);
    copy.textContent = ok ? 'コピーしました' : '選んでコピーしてください';
    setTimeout(() => { copy.textContent = 'コピー'; }, 1600);
  });
  return el('li', { class: 'setup-fix', dataset: { fix: fix.id } },
    el('span', { class: 'setup-fix-title' }, fix.title),
    el('div', { class: 'setup-command' }, el('pre', {}, command), copy));
}

const SHELL = { windows: 'PowerShell', mac: 'ターミナル', linux: '端末' };

function tell(report) {
  for (const listener of reportListeners) listener(report);
}

function show(report) {
  tell(report);
  const sign = SIGN_IN[report.sign_in] || SIGN_IN.unknown;
  const parts = [
    el('ul', { class: 'setup-list' },
      ...report.tools.map(toolRow),
      row(sign.ok, 'サインイン', sign.text),
      row(report.usage_readable, '使用量', report.usage_readable
        ? '読めます'
        : 'まだ読めません（一度生成するか、上の「更新」で読めるようになります）', true)),
  ];
  if (report.ready) {
    parts.push(el('p', { class: 'setup-ready' }, '準備はできています。選んで「生成する」を押してください。'));
  } else {
    parts.push(el('h3', { class: 'mini-title' }, '足りないものを入れる'),
      el('p', { class: 'hint' }, `${SHELL[report.platform] || '端末'}で上から順に実行し、終わったら「確かめ直す」を押してください。`),
      el('ol', { class: 'setup-fixes' }, ...report.fixes.map(fixBlock)));
  }
  $('#setup-body', box).replaceChildren(...parts);
  box.dataset.ready = report.ready ? 'true' : 'false';
}

// Asks the service again; a later answer replaces an earlier one only.
async function ask() {
  dialog();
  const seq = ++asking;
  const status = $('#setup-status', box);
  status.textContent = '確かめています…';
  $('#setup-again', box).disabled = true;
  try {
    const report = await api.setup();
    if (seq !== asking) return null;
    show(report);
    status.textContent = '';
    return report;
  } catch (error) {
    if (seq === asking) status.textContent = error.message;
    return null;
  } finally {
    if (seq === asking) $('#setup-again', box).disabled = false;
  }
}

export async function openSetup() {
  const d = dialog();
  if (!d.open) d.showModal();
  await ask();
}

// The first visit: the check opens by itself only when something is missing,
// and never again once it was closed; a ready system never sees it unasked.
// Every visit asks, so that the page hears what the check found.
export async function setupSetupCheck() {
  $('#setup-open').addEventListener('click', openSetup);
  let report;
  try {
    report = await api.setup();
  } catch {
    return; // the page already says when the service cannot be reached
  }
  if (seen()) {
    tell(report);
    return;
  }
  if (report.ready) {
    tell(report);
    markSeen();
    return;
  }
  const d = dialog();
  show(report);
  if (!d.open) d.showModal();
}
