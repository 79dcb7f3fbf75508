// The top bar: the output folder (choose in the system dialog, reset, open)
// and the Codex usage of the five-hour and the weekly window.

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

function folderBusy(busy) {
  for (const id of ['#outdir-choose', '#outdir-reset', '#outdir-open']) $(id).disabled = busy;
}

async function loadFolder() {
  try {
    const settings = await api.settings();
    showFolder(settings.out_dir);
  } catch (error) {
    showFolder('—');
    folderStatus(error.message, 'error');
  }
}

async function chooseFolder() {
  folderBusy(true);
  $('#outdir-choose').textContent = '選択中…';
  folderStatus('フォルダを選ぶ画面を開いています。選び終わるまでお待ちください。', 'busy');
  try {
    const reply = await api.chooseFolder();
    showFolder(reply.out_dir);
    folderStatus(reply.cancelled ? '保存先は変えませんでした。' : '保存先を変えました。', reply.cancelled ? '' : 'ok');
  } catch (error) {
    folderStatus(error.message, 'error');
  } finally {
    folderBusy(false);
    $('#outdir-choose').textContent = '変更…';
  }
}

async function resetFolder() {
  folderBusy(true);
  try {
    const reply = await api.resetFolder();
    showFolder(reply.out_dir);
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

function barLevel(percent) {
  if (percent >= 80) return 'high';
  if (percent >= 50) return 'mid';
  return 'low';
}

function showWindow(row, percent, reset, cleared) {
  const node = $(row);
  const bar = node.querySelector('.bar');
  const fill = node.querySelector('.bar-fill');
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
  $('#quota-body').dataset.state = report && 'five_hour' in report ? 'report' : refreshing ? 'refreshing' : 'none';
  if (report && 'five_hour' in report) {
    showWindow('#quota-five', report.five_hour, report.five_hour_reset, report.five_hour_cleared);
    showWindow('#quota-week', report.week, report.week_reset, false);
    note.textContent = `読み取り ${report.checked}${refreshing ? '　・最新の値を問い合わせ中…' : ''}`;
    return;
  }
  showWindow('#quota-five');
  showWindow('#quota-week');
  note.textContent = refreshing
    ? '使用量を問い合わせています…'
    : 'まだ記録がありません。「更新」で読み取れます。';
}

async function readQuota(refresh = false) {
  try {
    const report = await api.quota(refresh);
    showQuota(report);
    return report;
  } catch (error) {
    $('#quota-note').textContent = error.message;
    $('#quota-refresh').disabled = false;
    $('#quota-refresh').textContent = '更新';
    return null;
  }
}

function followRefresh(report) {
  clearTimeout(refreshTimer);
  if (!(report && report.refreshing) || refreshPolls >= REFRESH_POLLS) return;
  refreshPolls += 1;
  refreshTimer = setTimeout(async () => followRefresh(await readQuota()), REFRESH_POLL_MS);
}

export async function refreshQuota() {
  refreshPolls = 0;
  const button = $('#quota-refresh');
  button.disabled = true;
  button.textContent = '更新中…';
  const report = await readQuota(true);
  followRefresh(report);
  if (report && !report.refreshing && !('five_hour' in report)) toast('使用量を読めませんでした');
}

export async function loadQuota() {
  followRefresh(await readQuota());
}

export function setupTopbar() {
  $('#outdir-choose').addEventListener('click', chooseFolder);
  $('#outdir-reset').addEventListener('click', resetFolder);
  $('#outdir-open').addEventListener('click', openFolder);
  $('#quota-refresh').addEventListener('click', refreshQuota);
  loadFolder();
  loadQuota();
}
