// The top bar: the output folder (choose in the system dialog, or type it
// where no dialog can open; reset; open; the service's word when the chosen
// one cannot be used and the default stands in), the Codex usage of the
// five-hour and the weekly window with the pictures each has left where the
// service has learned what a picture costs, and whether a job that meets
// the usage limit waits for it to come back.

import { api } from './api.js';
import { $, toast } from './ui.js';

// ---- output folder --------------------------------------------------------

function showFolder(path) {
  const node = $('#outdir-path');
  node.textContent = `\u200e${path}\u200e`;
  node.title = path;
}

function folderStatus(text, kind = '') {
  const node = $('#outdir-status');
  node.textContent = text;
  node.dataset.kind = kind;
}

// Why the configured folder is not the one in use (the service's Japanese
// reason), with a button that makes the default the setting; empty hides it.
function showProblem(text) {
  $('#outdir-problem-text').textContent = text || '';
  $('#outdir-problem').hidden = !text;
}

function folderBusy(busy) {
  for (const id of ['#outdir-choose', '#outdir-reset', '#outdir-open', '#outdir-problem-reset']) $(id).disabled = busy;
}

async function loadSettings() {
  try {
    const settings = await api.settings();
    showWaitSetting(settings);
    showFolder(settings.out_dir);
    showProblem(settings.out_dir_problem);
    // A full path as this system writes one (the service knows which it is).
    if (settings.out_dir_example) $('#outdir-input').placeholder = `例: ${settings.out_dir_example}`;
  } catch (error) {
    showFolder('—');
    folderStatus(error.message, 'error');
    showWaitSetting(null);
  }
}

// ---- waiting at the usage limit -------------------------------------------

// The box can be used once the service has said how it is set (the page
// comes with it on, the default, so that the bar keeps its height); a
// service that does not know the setting is not offered it.
function showWaitSetting(settings) {
  const known = typeof settings?.wait_at_limit === 'boolean';
  $('#wait-at-limit-field').hidden = !known;
  $('#wait-at-limit').disabled = !known;
  if (known) $('#wait-at-limit').checked = settings.wait_at_limit;
}

// A change the service did not take is said, and the box shows the setting
// that still holds.
async function saveWaitSetting() {
  const box = $('#wait-at-limit');
  const wanted = box.checked;
  box.disabled = true;
  try {
    const reply = await api.setWaitAtLimit(wanted);
    box.checked = typeof reply?.wait_at_limit === 'boolean' ? reply.wait_at_limit : wanted;
  } catch (error) {
    box.checked = !wanted;
    toast(`上限のときの設定を保存できませんでした：${error.message}`, 'error');
  } finally {
    box.disabled = false;
  }
}

async function chooseFolder() {
  folderBusy(true);
  $('#outdir-choose').textContent = '選択中…';
  folderStatus('フォルダを選ぶ画面を開いています。選び終わるまでお待ちください。', 'busy');
  try {
    const reply = await api.chooseFolder();
    showFolder(reply.out_dir);
    if (!reply.cancelled) showProblem('');
    folderStatus(reply.cancelled ? '保存先は変えませんでした。' : '保存先を変えました。', reply.cancelled ? '' : 'ok');
  } catch (error) {
    folderStatus(`${error.message}　フォルダを選ぶ画面が開けないときは、下にフルパスを入力してください。`, 'error');
    showTyping();
  } finally {
    folderBusy(false);
    $('#outdir-choose').textContent = '変更…';
  }
}

function showTyping() {
  const form = $('#outdir-type');
  if (!form.hidden) return;
  form.hidden = false;
  const input = $('#outdir-input');
  input.value = $('#outdir-path').title || '';
  input.focus();
  input.select();
}

// A typed folder goes through the same checks in the service as a chosen one.
async function typeFolder(event) {
  event.preventDefault();
  const input = $('#outdir-input');
  folderBusy(true);
  try {
    const reply = await api.setFolder(input.value);
    showFolder(reply.out_dir);
    showProblem('');
    folderStatus('保存先を変えました。', 'ok');
    $('#outdir-type').hidden = true;
  } catch (error) {
    folderStatus(error.message, 'error');
    input.focus();
  } finally {
    folderBusy(false);
  }
}

async function resetFolder() {
  folderBusy(true);
  try {
    const reply = await api.resetFolder();
    showFolder(reply.out_dir);
    showProblem('');
    folderStatus('既定の保存先に戻しました。', 'ok');
  } catch (error) {
    folderStatus(error.message, 'error');
  } finally {
    folderBusy(false);
  }
}

async function openFolder() {
  try {
    await api.openFolder();
    folderStatus('保存先を開きました。', 'ok');
  } catch (error) {
    folderStatus(error.message, 'error');
  }
}

// ---- Codex usage ----------------------------------------------------------

const REFRESH_POLL_MS = 2000;
const REFRESH_POLLS = 70; // a refresh ends within 120 s on the service's side
let refreshPolls = 0;
let refreshTimer = 0;
let lastReport = null;
// Set when a refresh the user asked for ended without figures.
let refreshFailed = false;
// The engines the page knows of, to tell a missing tool from a signed-out one.
let codexAvailable = true;

// The latest usage report shown (null when there is none).
export const lastQuota = () => lastReport;

// Whoever explains something by the usage (a usage-limit failure's reset
// time) hears of every new report, so that it need not wait for a reload.
const quotaListeners = new Set();
export function onQuota(listener) {
  quotaListeners.add(listener);
  return () => quotaListeners.delete(listener);
}

export function noteCodexAvailable(available) {
  codexAvailable = available;
}

function barLevel(percent) {
  if (percent >= 80) return 'high';
  if (percent >= 50) return 'mid';
  return 'low';
}

// The pictures a window has left (a whole number the service learned), or
// nothing while it has not learned what a picture costs there.
const leftWords = (left) => (Number.isInteger(left) ? `（あと約 ${Math.max(0, left)} 枚）` : '');

function showWindow(row, percent, reset, cleared, left) {
  const node = $(row);
  const bar = node.querySelector('.bar');
  const fill = node.querySelector('.bar-fill');
  const leftText = typeof percent === 'number' ? leftWords(left) : '';
  node.querySelector('.quota-left').textContent = leftText;
  node.classList.toggle('has-left', Boolean(leftText));
  if (typeof percent !== 'number') {
    fill.style.width = '0%';
    bar.removeAttribute('aria-valuenow');
    node.querySelector('.quota-pct').textContent = '—';
    node.querySelector('.quota-reset').textContent = '';
    node.dataset.level = '';
    return;
  }
  const shown = Math.max(0, Math.min(100, percent));
  fill.style.width = `${shown}%`;
  bar.setAttribute('aria-valuenow', String(Math.round(shown)));
  node.dataset.level = barLevel(shown);
  node.querySelector('.quota-pct').textContent = `${Number.isInteger(percent) ? percent : percent.toFixed(1)}%`;
  node.querySelector('.quota-reset').textContent = cleared ? `リセット済み（${reset}）` : `リセット ${reset}`;
  node.classList.toggle('is-cleared', Boolean(cleared));
}

function showQuota(report) {
  const note = $('#quota-note');
  const button = $('#quota-refresh');
  const refreshing = Boolean(report && report.refreshing);
  button.disabled = refreshing;
  button.textContent = refreshing ? '更新中…' : '更新';
  // The service's word on a refresh that read nothing new (Japanese).
  const failure = !refreshing && typeof report?.refresh_error === 'string' ? report.refresh_error : '';
  $('#quota-body').dataset.state = report && 'five_hour' in report ? (failure ? 'old' : 'report')
    : refreshing ? 'refreshing' : 'none';
  note.dataset.kind = failure ? 'error' : '';
  note.title = '';
  if (report && 'five_hour' in report) {
    lastReport = report;
    refreshFailed = false;
    for (const listener of quotaListeners) listener(report);
    const left = report.pictures_left && typeof report.pictures_left === 'object' ? report.pictures_left : {};
    showWindow('#quota-five', report.five_hour, report.five_hour_reset, report.five_hour_cleared, left.five_hour);
    showWindow('#quota-week', report.week, report.week_reset, false, left.week);
    note.textContent = failure
      ? `前回（${report.checked}）の値です。更新できませんでした：${failure}`
      : `読み取り ${report.checked}${refreshing ? '　・最新の値を問い合わせ中…' : ''}`;
    return;
  }
  showWindow('#quota-five');
  showWindow('#quota-week');
  if (failure) {
    note.textContent = `使用量を読めませんでした：${failure}`;
    return;
  }
  if (!refreshing && refreshFailed) {
    note.dataset.kind = 'error';
    note.textContent = codexAvailable
      ? '使用量を読めませんでした。Codex にサインインしていないかもしれません。ターミナルで「codex login」を実行してから「更新」を押してください。'
      : '使用量を読めませんでした。Codex が見つかりません。インストールしてサインインしてから「更新」を押してください。';
    note.title = note.textContent;
    return;
  }
  note.textContent = refreshing
    ? '使用量を問い合わせています…'
    : 'まだ記録がありません。「更新」で読み取れます。';
}

// Replies may come back out of order (a slow read from the page's start that
// ends after a refresh the user asked for): only the newest request's reply
// is shown and followed.
let quotaRequests = 0;
const STALE = Symbol('stale');
// Set while a refresh the user asked for is followed to its end.
let refreshAsked = false;

async function readQuota(refresh = false) {
  const ticket = ++quotaRequests;
  try {
    const report = await api.quota(refresh);
    if (ticket !== quotaRequests) return STALE;
    showQuota(report);
    return report;
  } catch (error) {
    if (ticket !== quotaRequests) return STALE;
    $('#quota-note').textContent = error.message;
    $('#quota-refresh').disabled = false;
    $('#quota-refresh').textContent = '更新';
    return undefined; // no answer at all, unlike an answer of null
  }
}

function followRefresh(report) {
  if (report === STALE) return;
  clearTimeout(refreshTimer);
  if (!(report && report.refreshing) || refreshPolls >= REFRESH_POLLS) {
    // A refresh the user asked for that ends without figures failed: say so.
    if (refreshAsked && report !== undefined && !(report && 'five_hour' in report) && !(report && report.refreshing)) {
      refreshFailed = true;
      showQuota(report);
    }
    refreshAsked = false;
    return;
  }
  refreshPolls += 1;
  refreshTimer = setTimeout(async () => followRefresh(await readQuota()), REFRESH_POLL_MS);
}

export async function refreshQuota() {
  refreshPolls = 0;
  refreshAsked = true;
  const button = $('#quota-refresh');
  button.disabled = true;
  button.textContent = '更新中…';
  followRefresh(await readQuota(true));
}

export async function loadQuota() {
  followRefresh(await readQuota());
}

export function setupTopbar() {
  $('#outdir-choose').addEventListener('click', chooseFolder);
  $('#outdir-reset').addEventListener('click', resetFolder);
  $('#outdir-problem-reset').addEventListener('click', resetFolder);
  $('#outdir-open').addEventListener('click', openFolder);
  $('#outdir-type').addEventListener('submit', typeFolder);
  $('#outdir-type-cancel').addEventListener('click', () => { $('#outdir-type').hidden = true; });
  $('#quota-refresh').addEventListener('click', refreshQuota);
  $('#wait-at-limit').addEventListener('change', saveWaitSetting);
  loadSettings();
  loadQuota();
}
