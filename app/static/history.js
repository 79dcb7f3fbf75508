// The history tab: every result folder of the output folder, newest first,
// a page at a time as the list scrolls, with small pictures, ☆ marks, and
// the recipe of each entry to open again or make again. Filters by text,
// kind, favourites, derived results and failed ones ask the service afresh.
// A derived result shows the picture it came from; a character's page lists
// its whole family (the first picture's folder and every result made from
// it). An entry can be deleted (to the trash where its drive has one, after
// a question either way); the list can be a grid of small pictures alone.
// Hiding failed results and the grid are kept across reloads.

import { api } from './api.js';
import { el, $, $$, toast, pictureUrl, smallPictureUrl } from './ui.js';
import { confirmAction } from './confirm.js';
import { setFavourite, onFavourite } from './favourites.js';
import { zoomable, showPicture } from './viewer.js';
import { openRecipe, makeAgain, folderRecipe, openPictureFile } from './reopen.js';
import { deriveButton, isParent, isSheet } from './derive.js';
import { engineName } from './labels.js';
import { redoButton, watchJob } from './redo.js';
import { causeOf, explain } from './failures.js';
import { failureList } from './failure_list.js';
import { announceFolderGone, onFolderJob } from './folder_news.js';
import { LIMIT_WORD, limitPictures, resumeNote } from './limit_wait.js';

const PAGE_SIZE = 24;
const TYPING_DELAY_MS = 250;

const VIEW_KEY = 'mirune.history.v1'; // {hideFailed, view: 'list' | 'grid'}

const list = {
  next: 0, // the offset of the next page; null once the end is reached
  loading: false,
  generation: 0, // bumped on every new filter, so late pages of an old one are dropped
  observer: null,
  family: null, // {folder, member, name}: the character's page on screen, or null for the whole history
  trash: true, // whether a deleted entry goes to the trash (the service says with every page)
  folders: 0, // result folders in the output folder, as the last page said
};

function filters() {
  const params = { limit: String(PAGE_SIZE) };
  const text = $('#history-text').value.trim();
  if (text) params.q = text;
  if ($('#history-kind').value) params.kind = $('#history-kind').value;
  if ($('#history-fav').checked) params.fav = '1';
  if ($('#history-derived').checked) params.derived = '1';
  if ($('#history-hide-failed').checked) params.hide_failed = '1';
  if (list.family) params.family = list.family.folder;
  if (list.family?.member) params.member = list.family.member;
  return params;
}

function when(created) {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(created || '');
  return match ? `${match[1]}/${match[2]}/${match[3]} ${match[4]}:${match[5]}` : '';
}

// The ☆ of one picture; `button.show(on)` puts a mark made elsewhere (the
// large view) on it too.
function star(entry, picture, update) {
  const button = el('button', {
    type: 'button',
    class: 'star',
    dataset: { folder: entry.folder, file: picture.file },
    'aria-label': `${picture.label}をお気に入りにする`,
  });
  button.show = (on) => {
    picture.favourite = on;
    button.setAttribute('aria-pressed', on ? 'true' : 'false');
    button.textContent = on ? '★' : '☆';
    button.title = on ? 'お気に入りから外す' : 'お気に入りにする';
    update();
  };
  button.show(picture.favourite);
  button.addEventListener('click', async () => {
    try {
      await setFavourite({ folder: entry.folder, file: picture.file }, button.getAttribute('aria-pressed') !== 'true');
    } catch (error) {
      toast(error.message, 'error');
    }
  });
  return button;
}

async function reopen(entry, again) {
  const recipe = await folderRecipe(entry.folder, entry.recipe_file);
  if (!recipe) return;
  const options = {
    count: entry.count ?? Math.max(1, entry.pictures.length),
    group: entry.pictures.some((picture) => picture.file === '集合絵.png'),
  };
  if (again) await makeAgain(recipe, options);
  else await openRecipe(recipe, options);
}

const isPicture = (ref) => Boolean(ref && typeof ref.folder === 'string' && typeof ref.file === 'string');

// Where a derived result came from: the parent's small picture, which opens
// large, and the user's words for the task.
function origin(entry, title) {
  if (!entry.task) return null;
  const parent = isPicture(entry.from) ? entry.from : null;
  return el('div', { class: 'family-origin' },
    parent
      ? el('button', {
        type: 'button',
        class: 'family-parent',
        title: '元の画像を大きく表示',
        onclick: () => showPicture(pictureUrl(parent), `${title} 元の画像`),
      }, el('img', { src: smallPictureUrl(parent), alt: '元の画像', loading: 'lazy' }))
      : null,
    el('div', { class: 'family-what' },
      el('span', { class: 'hint' }, parent ? `元の画像から${entry.task_ja}` : `${entry.task_ja}（元の画像は分かりません）`),
      entry.text ? el('p', { class: 'family-words' }, `「${entry.text}」`) : null));
}

// The family that holds this result, {folder, member}: its root's for a
// derived result (a cast member's own, since each member is a character of
// its own), its own folder's for one that others were made from.
function familyOf(entry) {
  if (isPicture(entry.root)) return { folder: entry.root.folder, member: entry.family_member || '' };
  return entry.derived > 0 ? { folder: entry.folder, member: '' } : null;
}

// A cast member's 「この子から N 件」: the member's own family, which opens its page.
function memberFamily(entry, picture) {
  if (entry.kind !== 'cast' || !(picture.derived > 0) || list.family) return null;
  return el('button', {
    type: 'button',
    class: 'btn tiny ghost family-member',
    title: 'この子の最初の画像と、この子から作った結果をまとめて見ます',
    onclick: () => openFamily({ folder: entry.folder, member: picture.file }, picture.label),
  }, `この子から ${picture.derived} 件`);
}

// The folder names of this run's jobs that still run, or null when the
// service cannot say: a folder whose job is not among them and that still
// waits for pictures was cut short (the service stopped meanwhile).
async function runningFolders() {
  try {
    const records = await api.jobs();
    return new Set((records || []).filter((record) => !record.done && typeof record.folder === 'string')
      .map((record) => record.folder.split(/[\\/]/).filter(Boolean).pop()));
  } catch {
    return null;
  }
}

// A cast member's number from its picture's name ("<nn>_<name>.png"), or 0.
const memberNumber = (file) => Number(/^(\d{2})_.+\.png$/.exec(file)?.[1] || 0);

// The labels of an entry's pictures that wait at the usage limit: a
// candidate's by its number, the group picture's by name, a member's as the
// entry names it among the pictures the cast still lacks (in the members'
// order), else by its place.
function waitingLabels(entry) {
  const numbers = [...limitPictures(entry)];
  const made = new Set(entry.pictures.map((picture) => memberNumber(picture.file)));
  const missing = Array.from({ length: entry.count || 0 }, (_, i) => i + 1).filter((n) => !made.has(n));
  const unfinished = entry.unfinished || [];
  return numbers.map((picture) => {
    if (picture === 'group') return '集合絵';
    if (entry.kind !== 'cast') return `候補${picture}`;
    const failedAt = (entry.failed_slots || []).indexOf(picture);
    if (failedAt >= 0) return entry.failed[failedAt];
    const at = missing.indexOf(picture);
    return at >= 0 && unfinished.length === missing.length ? unfinished[at] : `${picture}人目`;
  });
}

// The entry without the pictures that wait at the limit among its failed
// and unfinished ones: those are neither.
function withoutWaiting(entry, waiting) {
  if (!waiting.length) return entry;
  const kept = entry.failed.flatMap((label, i) => (waiting.includes(label) ? [] : [i]));
  const pick = (list) => (Array.isArray(list) ? kept.map((i) => list[i]) : list);
  return {
    ...entry,
    failed: pick(entry.failed),
    failed_slots: pick(entry.failed_slots),
    failed_causes: pick(entry.failed_causes),
    failed_messages: pick(entry.failed_messages),
    unfinished: (entry.unfinished || []).filter((label) => !waiting.includes(label)),
  };
}

// What became of the pictures a folder lacks: failed (red), stopped by the
// user, waiting for the usage limit to come back, still being drawn, or cut
// short by a restart.
function missingLines(whole, running) {
  const lines = [];
  const waiting = waitingLabels(whole);
  const entry = withoutWaiting(whole, waiting);
  if (waiting.length) {
    lines.push(el('p', { class: 'hint limit-line' },
      `${LIMIT_WORD}の画像：${waiting.join('、')}（使用量の上限です。${resumeNote(whole.limit_wait.until)}）`));
  }
  if (entry.failed.length) lines.push(failedLine(entry));
  if (entry.lineup_note) lines.push(el('p', { class: 'hint warn lineup-note' }, `${entry.lineup_note}。`));
  if (entry.halted?.length) lines.push(el('p', { class: 'hint' }, `中止した画像：${entry.halted.join('、')}`));
  if (entry.unfinished?.length) {
    const cut = running && !running.has(entry.folder);
    lines.push(el('p', { class: `hint${cut ? ' is-cut' : ''}` }, cut
      ? `途中で中断された画像：${entry.unfinished.join('、')}（ミルネが生成の途中で止まりました。「もう一度生成」で作り直せます）`
      : running ? `生成中の画像：${entry.unfinished.join('、')}`
        : `まだない画像：${entry.unfinished.join('、')}（生成中か、途中で終わりました）`));
  }
  return lines;
}

// The line shown in place of pictures when a folder has none.
function noPictures(whole, running) {
  const waiting = waitingLabels(whole);
  const entry = withoutWaiting(whole, waiting);
  if (waiting.length && !entry.unfinished.length) return `まだ画像はありません（${LIMIT_WORD}）`;
  if (entry.unfinished?.length && running && !running.has(entry.folder)) return '生成が途中で中断されたため、画像はありません';
  if (entry.unfinished?.length && running) return 'まだ画像はありません（生成中）';
  if (entry.stopped && !entry.failed.length) return '中止したため、画像はありません';
  return '画像はありません';
}

function entryCard(entry, running = null) {
  const title = entry.name || entry.folder;
  const badges = [el('span', { class: `job-kind kind-${entry.kind}` }, entry.kind_ja)];
  if (entry.task) badges.push(el('span', { class: 'badge is-task' }, entry.task_ja));
  if (entry.stopped) badges.push(el('span', { class: 'badge is-warn' }, '中止'));
  if (limitPictures(entry).size) badges.push(el('span', { class: 'badge is-limit' }, LIMIT_WORD));
  const favMark = el('span', { class: 'fav-mark', 'aria-label': 'お気に入りあり', hidden: !entry.favourite }, '★');
  const update = () => { favMark.hidden = !entry.pictures.some((p) => p.favourite); };
  const pictures = entry.pictures.map((picture) => {
    const at = { folder: entry.folder, file: picture.file };
    return el('figure', { class: 'history-picture' },
      zoomable(pictureUrl(at), `${title} ${picture.label}`, 'thumb-result', smallPictureUrl(at)),
      el('figcaption', {}, el('span', {}, picture.label), star(entry, picture, update)),
      isParent(picture.file) && entry.kind !== 'damaged' ? deriveButton(at) : null,
      memberFamily(entry, picture));
  });
  const family = list.family ? null : familyOf(entry);
  const derived = entry.derived > 0 ? el('span', { class: 'family-count' }, `この子から ${entry.derived} 件`) : null;
  const problem = entry.problem ? el('p', { class: 'hint warn' }, `${entry.problem}。`) : null;
  const meta = [when(entry.created), engineName(entry.engine)].filter(Boolean).join('　');
  const readable = entry.kind !== 'damaged';
  return el('article', { class: `history-entry card${isSheet(entry.task) ? ' is-sheet' : ''}`, dataset: { folder: entry.folder, engine: entry.engine || 'codex' } },
    el('header', { class: 'job-head' },
      el('div', { class: 'job-title' }, ...badges, el('h3', {}, title), favMark, derived),
      el('span', { class: 'hint' }, meta)),
    origin(entry, title),
    pictures.length ? el('div', { class: 'history-pictures' }, pictures) : el('p', { class: 'hint' }, noPictures(entry, running)),
    missingLines(entry, running),
    problem,
    readable || !entry.recipe_file ? null : el('p', { class: 'hint warn' }, `${entry.recipe_file} を読めないため、設定は開けません。`),
    el('div', { class: 'row-actions' },
      el('button', { type: 'button', class: 'btn small reopen', disabled: !readable, onclick: () => reopen(entry, false) }, 'この設定で開く'),
      el('button', { type: 'button', class: 'btn small ghost again', disabled: !readable, onclick: () => reopen(entry, true) }, 'もう一度生成'),
      family ? el('button', {
        type: 'button',
        class: 'btn small ghost family-open',
        title: 'この子の最初の画像と、この子から作った結果をまとめて見ます',
        onclick: () => openFamily(family, title),
      }, 'この子のページ') : null,
      el('button', {
        type: 'button',
        class: 'btn small ghost',
        onclick: async () => {
          try {
            await api.openFolder(entry.folder_path);
          } catch (error) {
            toast(error.message, 'error');
          }
        },
        hidden: !entry.folder_path,
      }, 'フォルダを開く'),
      entry.folder ? el('button', {
        type: 'button',
        class: 'btn small ghost delete',
        title: list.trash ? 'この記録のフォルダをごみ箱に移します' : 'この記録のフォルダを削除します',
        onclick: (event) => discard(entry, event.target.closest('.history-entry')),
      }, '削除…') : null));
}

// The pictures that failed: why, and what to do (as a job's card says it),
// each with もう一度描く where the folder says which picture it was (named on
// the button when several failed).
function failedLine(entry) {
  const slots = Array.isArray(entry.failed_slots) ? entry.failed_slots : [];
  const causes = Array.isArray(entry.failed_causes) ? entry.failed_causes : [];
  const messages = Array.isArray(entry.failed_messages) ? entry.failed_messages : [];
  const several = entry.failed.length > 1;
  const explained = failureList({ engine: entry.engine, order: entry.failed });
  entry.failed.forEach((label, i) => {
    // A folder written before its failures were kept says only which failed.
    if (causes[i] || messages[i]) explained.add(label, causeOf({ causes }, i, messages[i]), messages[i] || '');
  });
  return el('div', { class: 'history-failed' },
    el('span', { class: 'hint warn' }, `できなかった画像：${entry.failed.join('、')}`),
    explained,
    entry.failed.map((label, i) => (slots[i] === undefined || !entry.folder ? null
      : el('span', { class: 'history-failed-item', dataset: { label, picture: String(slots[i]) } }, redoButton(label,
        { folder: entry.folder, path: entry.folder_path, picture: slots[i] },
        (id) => followRedo(entry.folder, id), several ? `${label}をもう一度描く` : 'もう一度描く')))));
}

const entryOf = (folder) => $$('#history-list .history-entry').find((node) => node.dataset.folder === folder);

// The entry follows the job that draws one of its pictures again, whether
// started here or from the job's card, and is shown afresh from its folder
// once the job has ended; a failure again is told in words of its cause.
function followRedo(folder, id) {
  const card = entryOf(folder);
  if (!card || card.dataset.following === id) return;
  card.dataset.following = id;
  const status = el('span', { class: 'hint redo-status', 'aria-live': 'polite' }, '描いています…');
  let label = '';
  watchJob(id, async (record) => {
    const picture = String(record.redo?.picture ?? '');
    const item = [...card.querySelectorAll('.history-failed-item')].find((node) => node.dataset.picture === picture);
    if (item && !status.isConnected) {
      label = item.dataset.label;
      item.querySelector('.redo')?.replaceWith(status);
    }
    const at = (record.waiting || []).length ? record.places?.[0] : 0;
    status.textContent = record.limit_wait ? `${LIMIT_WORD}（${resumeNote(record.limit_wait.until)}）`
      : at > 0 ? `待機中（${at}番目）` : (record.waiting || []).length ? '待機中' : '描いています…';
    if (!record.done) return;
    const errors = record.errors || [];
    const own = label ? errors.map((message, i) => [message, i]).filter(([message]) => message.startsWith(`${label}: `)).pop() : null;
    if (own) {
      const raw = own[0].slice(label.length + 2);
      const cause = causeOf(record, own[1], raw);
      if (cause !== 'stopped') toast(`${label}は、また描けませんでした：${explain(cause, { engine: card.dataset.engine }).title}`, 'error');
    }
    await showAgain(folder);
  }, () => showAgain(folder));
}

// A picture of an entry drawn again from its job's card.
onFolderJob(({ folder, id }) => followRedo(folder, id));

// One entry read afresh and put where it was.
async function showAgain(folder) {
  const card = $$('#history-list .history-entry').find((node) => node.dataset.folder === folder);
  if (!card) return;
  try {
    const page = await api.history({ folder, limit: '1' });
    const fresh = page.entries.find((entry) => entry.folder === folder);
    if (fresh && card.isConnected) card.replaceWith(entryCard(fresh));
  } catch (error) {
    toast(error.message, 'error');
  }
}

// Asks, then deletes the entry's folder: to the trash where there is one; a
// trash that fails asks again before anything is removed for good.
async function discard(entry, card) {
  const title = entry.name || entry.folder;
  const what = `フォルダ「${entry.folder}」を、中の画像と設定ごと削除します。`;
  const asked = list.trash
    ? { text: [what, 'ごみ箱に移すので、あとから元に戻せます。'], yes: 'ごみ箱に移す' }
    : { text: [what, 'この保存先にはごみ箱がないため、完全に消えます。元には戻せません。'], yes: '完全に削除する' };
  if (!await confirmAction({ title: `「${title}」を削除しますか？`, danger: true, ...asked })) return;
  let trashed = list.trash;
  try {
    await api.deleteResult(entry, !trashed);
  } catch (error) {
    if (!error.data?.trash_failed) {
      toast(error.message, 'error');
      return;
    }
    const again = await confirmAction({
      title: 'ごみ箱に移せませんでした',
      text: [error.message, `「${title}」を完全に削除しますか？元には戻せません。`],
      yes: '完全に削除する',
      danger: true,
    });
    if (!again) return;
    trashed = false;
    try {
      await api.deleteResult(entry, true);
    } catch (failure) {
      toast(failure.message, 'error');
      return;
    }
  }
  card?.remove();
  showCount();
  announceFolderGone(entry.folder, trashed);
  toast(trashed ? `「${title}」をごみ箱に移しました` : `「${title}」を削除しました`);
}

async function loadMore() {
  if (list.loading || list.next === null) return;
  list.loading = true;
  const generation = list.generation;
  const box = $('#history-list');
  const status = $('#history-status');
  status.textContent = '読み込み中…';
  try {
    const [page, running] = await Promise.all([api.history({ ...filters(), offset: String(list.next) }), runningFolders()]);
    if (generation !== list.generation) return;
    list.trash = page.trash !== false;
    box.append(...page.entries.map((entry) => entryCard(entry, running)));
    list.next = page.next;
    list.folders = page.folders;
    showCount();
  } catch (error) {
    if (generation === list.generation) status.textContent = `履歴を読めませんでした：${error.message}（「読み直す」でもう一度読みます）`;
  } finally {
    if (generation === list.generation) list.loading = false;
  }
  // A screen not yet full asks for the next page at once.
  if (generation === list.generation && list.next !== null && sentinelVisible()) loadMore();
}

// How many entries the list holds once it is whole, or why it is empty.
function showCount() {
  const shown = $('#history-list').children.length;
  const status = $('#history-status');
  status.textContent = shown
    ? (list.next === null ? `${shown}件` : '')
    : (list.folders ? '条件に合う結果はありません。絞り込みを変えてください。'
      : 'まだ結果はありません。選んで「生成する」を押すと、ここに残ります。');
  if (!shown && list.family && list.folders) status.textContent = 'この子の結果で条件に合うものはありません。絞り込みを変えてください。';
}

function sentinelVisible() {
  const rect = $('#history-more').getBoundingClientRect();
  return rect.top < window.innerHeight + 400;
}

// The character's page: the family of one folder, under a head that names
// the character and leads back to the whole history.
function showFamilyHead() {
  const head = $('#history-family');
  head.hidden = !list.family;
  if (!list.family) return;
  head.replaceChildren(
    el('div', {},
      el('h2', { class: 'section-title' }, `「${list.family.name}」のページ`),
      el('p', { class: 'hint' }, 'この子の最初の画像と、この子から作った結果すべて（新しい順）')),
    el('button', { type: 'button', class: 'btn small family-close', onclick: () => openFamily(null) }, '履歴のすべてに戻る'));
}

// `family`: {folder, member} (a cast member's picture, else ''), or null for the whole history.
export function openFamily(family, name = '') {
  list.family = family ? { folder: family.folder, member: family.member || '', name: name || family.folder } : null;
  showFamilyHead();
  $('#panel-history').scrollIntoView({ block: 'start' });
  return reloadHistory();
}

export function reloadHistory() {
  list.generation += 1;
  list.next = 0;
  list.loading = false;
  $('#history-list').replaceChildren();
  return loadMore();
}

function savedView() {
  try {
    return JSON.parse(localStorage.getItem(VIEW_KEY) || '{}') || {};
  } catch {
    return {};
  }
}

function saveView() {
  const grid = $('#history-view [data-view="grid"]').getAttribute('aria-checked') === 'true';
  localStorage.setItem(VIEW_KEY, JSON.stringify({ hideFailed: $('#history-hide-failed').checked, view: grid ? 'grid' : 'list' }));
}

function showView(view) {
  for (const button of $$('#history-view [role="radio"]')) {
    button.setAttribute('aria-checked', button.dataset.view === view ? 'true' : 'false');
    button.tabIndex = button.dataset.view === view ? 0 : -1;
  }
  $('#history-list').classList.toggle('is-grid', view === 'grid');
}

let typingTimer = 0;

export function setupHistory() {
  const saved = savedView();
  $('#history-hide-failed').checked = saved.hideFailed === true;
  showView(saved.view === 'grid' ? 'grid' : 'list');
  $('#history-hide-failed').addEventListener('change', () => {
    saveView();
    reloadHistory();
  });
  $('#history-view').addEventListener('click', (event) => {
    const button = event.target.closest('[data-view]');
    if (!button) return;
    showView(button.dataset.view);
    saveView();
  });
  onFavourite((picture, on) => {
    for (const button of $$('#history-list .star')) {
      if (button.dataset.folder === picture.folder && button.dataset.file === picture.file) button.show(on);
    }
  });
  $('#history-text').addEventListener('input', () => {
    clearTimeout(typingTimer);
    typingTimer = setTimeout(reloadHistory, TYPING_DELAY_MS);
  });
  $('#history-kind').addEventListener('change', reloadHistory);
  $('#history-fav').addEventListener('change', reloadHistory);
  $('#history-derived').addEventListener('change', reloadHistory);
  $('#history-reload').addEventListener('click', reloadHistory);
  $('#history-file').addEventListener('change', async (event) => {
    await openPictureFile(event.target.files[0]);
    event.target.value = '';
  });
  list.observer = new IntersectionObserver((seen) => {
    if (seen.some((item) => item.isIntersecting)) loadMore();
  }, { rootMargin: '400px' });
  list.observer.observe($('#history-more'));
}
