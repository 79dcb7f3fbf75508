// The live results of this visit, newest first: one card per job that follows
// its record through /api/job/<id> until the record says done. A single job
// shows one slot per candidate; a cast job its members, the two lineup sheets
// and the group picture. Every failure is shown where it belongs. A card
// shows its folder as it is: a picture drawn again from the history is
// followed here too, and a folder deleted there is shown as deleted.

import { api } from './api.js';
import { el, $, fileUrl, pictureOf, formatElapsed, toast } from './ui.js';
import { zoomable } from './viewer.js';
import { causeOf, shortTitle } from './failures.js';
import { failureList } from './failure_list.js';
import { onFolderJob, onFolderGone } from './folder_news.js';
import { openRecipe, folderRecipe } from './reopen.js';
import { deriveButton, isParent, isSheet, jobTitle, KIND as DERIVED_KIND } from './derive.js';
import { CAST_JA, castTitle, singleTitle } from './labels.js';
import { redoButton } from './redo.js';
import {
  LIMIT_POLL_MS, LIMIT_WORD, limitPictures, resumeClock, showLimitSlot, leaveLimitSlot, waitNotice,
} from './limit_wait.js';

const POLL_MS = 1000;
const RETRY_MS = 3000;
const finishedListeners = new Set();

export function onJobFinished(listener) {
  finishedListeners.add(listener);
}

function openButton(getFolder) {
  return el('button', {
    type: 'button',
    class: 'btn small ghost',
    onclick: async () => {
      try {
        await api.openFolder(getFolder());
        toast('フォルダを開きました');
      } catch (error) {
        toast(error.message, 'error');
      }
    },
  }, 'フォルダを開く');
}

function slot(label) {
  return el('div', { class: 'slot is-waiting', dataset: { label } },
    el('div', { class: 'slot-body' }, el('span', { class: 'spinner', 'aria-hidden': 'true' }), el('span', { class: 'slot-text' }, '生成中…')),
    el('div', { class: 'slot-label' }, label));
}

// A picture in its slot, with この子で… below it.
function fillImage(slotNode, path, caption) {
  if (slotNode.dataset.path === path) return;
  slotNode.dataset.path = path;
  slotNode.className = 'slot is-done';
  slotNode.querySelector('.slot-body').replaceChildren(zoomable(fileUrl(path), caption));
  const picture = pictureOf(fileUrl(path));
  slotNode.querySelector('.slot-actions')?.remove();
  if (picture && isParent(picture.file)) slotNode.append(el('div', { class: 'slot-actions' }, deriveButton(picture)));
}

// A slot that waits for its turn shows its place in line; one that waits
// for the usage limit to come back shows 上限待ち; one that draws says so.
// `waiting`, `places` and `limit_wait` are the record's.
function showQueue(slots, record) {
  const waiting = Array.isArray(record.waiting) ? record.waiting : [];
  const places = Array.isArray(record.places) ? record.places : [];
  const atLimit = limitPictures(record);
  slots.forEach((node, i) => {
    if (!node.classList.contains('is-waiting')) return;
    if (atLimit.has(i + 1)) {
      showLimitSlot(node, record.limit_wait.until);
      return;
    }
    leaveLimitSlot(node);
    const at = waiting.indexOf(i + 1);
    const text = at < 0 ? '生成中…' : places[at] > 0 ? `待機中（${places[at]}番目）` : '待機中';
    const label = node.querySelector('.slot-text');
    if (label.textContent !== text) label.textContent = text;
    node.classList.toggle('is-queued', at >= 0);
  });
}

// A slot the user stopped: not a failure, so not in the failure list.
function fillStopped(slotNode) {
  if (slotNode.classList.contains('is-stopped')) return;
  slotNode.className = 'slot is-stopped';
  slotNode.querySelector('.slot-body').replaceChildren(el('span', { class: 'slot-text' }, '中止しました'));
}

// A failed slot shows what happened in a word; the job's failure list below
// the slots says what to do and keeps the tool's own words.
function fillError(slotNode, cause) {
  if (cause === 'stopped') {
    fillStopped(slotNode);
    return;
  }
  if (slotNode.classList.contains('is-error') && slotNode.dataset.cause === (cause || '')) return;
  slotNode.dataset.cause = cause || '';
  slotNode.className = 'slot is-error';
  slotNode.querySelector('.slot-body').replaceChildren(
    el('span', { class: 'slot-error-mark', 'aria-hidden': 'true' }, '!'),
    el('span', { class: 'slot-text' }, shortTitle(cause)));
}

// もう一度描く below a slot that failed, once its job has ended (while it
// runs, the folder is still its job's). `again(id)` follows the new job.
function offerRedo(node, label, record, picture, again, text = undefined) {
  if (!record.folder || node.querySelector('.redo') || node.closest('.job')?.dataset.gone) return;
  const target = { folder: folderName(record.folder), path: record.folder, picture };
  node.append(el('div', { class: 'slot-actions' }, redoButton(label, target, again, text)));
}

const LOST_SLOT = 'ミルネが途中で再起動したため、この画像の結果は分かりません';

function settleWaiting(slots, message = '画像が届きませんでした') {
  for (const node of slots) {
    if (node.classList.contains('is-waiting')) {
      node.className = 'slot is-error';
      node.querySelector('.slot-body').replaceChildren(el('span', { class: 'slot-text' }, message));
    }
  }
}

// 中止 stops the job: what is drawn stays, the rest ends as 中止しました.
function stopButton(id) {
  const button = el('button', {
    type: 'button',
    class: 'btn small ghost job-stop',
    title: 'この生成を止めます。できた画像は残ります',
    onclick: async () => {
      button.disabled = true;
      button.textContent = '中止しています…';
      try {
        await api.stop(id);
      } catch (error) {
        if (error.status !== 409) {
          button.disabled = false;
          button.textContent = '中止';
          toast(error.message, 'error');
        }
      }
    },
  }, '中止');
  return button;
}

// `replace`: the card of the same folder that this job's card takes the place of.
function jobCard(id, title, kindLabel, replace = null) {
  const status = el('span', { class: 'badge is-queued' }, '待機中');
  const timer = el('span', { class: 'timer', title: '経過時間' }, '0:00');
  const stop = stopButton(id);
  const card = el('article', { class: 'job card', 'aria-live': 'polite', dataset: { job: id } },
    el('header', { class: 'job-head' },
      el('div', { class: 'job-title' }, el('span', { class: 'job-kind' }, kindLabel), el('h3', {}, title)),
      el('div', { class: 'job-meta' }, status, timer, stop)));
  const list = $('#results');
  $('#results-empty')?.remove();
  if (replace?.dataset.folder) card.dataset.folder = replace.dataset.folder;
  if (replace?.isConnected) replace.replaceWith(card);
  else list.prepend(card);
  return { card, status, timer, stop };
}

function setStatus(status, text, kind) {
  status.textContent = text;
  status.className = `badge is-${kind}`;
}

// The folder's own name, the last component of its path.
const folderName = (folder) => folder.split(/[\\/]/).filter(Boolean).pop();

function footer(card, folder, recipeFile, options) {
  if (card.querySelector('.job-foot') || !folder) return;
  const reopen = async () => {
    const recipe = await folderRecipe(folderName(folder), recipeFile);
    if (recipe) await openRecipe(recipe, options());
  };
  card.append(el('footer', { class: 'job-foot' },
    el('span', { class: 'folder', title: folder }, `\u200e${folder}\u200e`),
    el('button', { type: 'button', class: 'btn small ghost reopen', onclick: reopen }, 'この設定で開く'),
    openButton(() => folder)));
}

function details(card, label, text) {
  if (card.querySelector(`details[data-kind="${label}"]`) || !text) return;
  card.append(el('details', { class: 'job-details', dataset: { kind: label } },
    el('summary', {}, label), el('pre', {}, text)));
}

// Whether none of a job's `slots` pictures has begun: every one still waits
// for its turn (the record's `waiting` numbers them from 1).
function noneStarted(record, slots) {
  const waiting = Array.isArray(record.waiting) ? record.waiting : [];
  return slots > 0 && waiting.length >= slots;
}

// Whether a card shows a picture being drawn (a slot neither done, failed,
// queued nor waiting at the limit, or the group picture).
const drawing = (card, record) => Boolean(card.querySelector('.slot.is-waiting:not(.is-queued):not(.is-limit)'))
  || (record.group_status === '生成中' && !limitPictures(record).has('group'));

// The job of this run that waits at the limit for `folder`'s pictures, as
// the service restored it after a restart (under a new id), or null.
async function restoredJob(folder, id) {
  if (!folder) return null;
  try {
    const records = await api.jobs();
    return (records || []).find((record) => record && record.id !== id && !record.done && record.limit_wait
      && typeof record.folder === 'string' && folderName(record.folder) === folder) || null;
  } catch {
    return null;
  }
}

// Follows one job: polls until done, ticking the timer meanwhile. A job that
// the service no longer knows (it was restarted meanwhile) ends here as lost:
// lost() settles what still waits, and the timer stops; unless the service
// took up its pictures that waited at the usage limit again, which the card
// then follows. While pictures wait at the limit the card says until when,
// and what can be done meanwhile.
function follow(id, view, update, lost, quiet = false) {
  // Brought into view once it is built whole, so its slots show too.
  if (!quiet) view.card.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  const startedLocally = Date.now() / 1000;
  let started = startedLocally;
  let finished = false;
  const tick = setInterval(() => {
    if (!finished) view.timer.textContent = formatElapsed(Date.now() / 1000 - started);
  }, 250);
  let timer = 0;
  let polling = false;
  let pollAgain = false;
  const next = (ms) => {
    clearTimeout(timer);
    timer = setTimeout(poll, ms);
  };
  // After an action on the card, its record is read at once, not at the next turn.
  const pollNow = () => {
    if (finished) return;
    if (polling) pollAgain = true;
    else next(0);
  };
  const notice = waitNotice(id, view.stop, view.card.querySelector('.job-meta'), pollNow);
  const end = () => {
    finished = true;
    clearInterval(tick);
    clearTimeout(timer);
    notice.end();
  };
  const poll = async () => {
    polling = true;
    try {
      await pollOnce();
    } finally {
      polling = false;
    }
    if (pollAgain && !finished) next(0);
    pollAgain = false;
  };
  const pollOnce = async () => {
    let record;
    try {
      record = await api.job(id);
    } catch (error) {
      if (error.status === 404) {
        const restored = await restoredJob(view.card.dataset.folder, id);
        if (restored && view.card.follow) {
          end();
          view.card.follow(restored.id);
          return;
        }
        end();
        delete view.card.dataset.offline;
        view.card.classList.add('is-finished', 'is-lost');
        view.stop.remove();
        setStatus(view.status, '中断（ミルネが再起動しました）', 'error');
        lost();
        return;
      }
      view.card.dataset.offline = '1';
      setStatus(view.status, '接続待ち', 'warn');
      next(RETRY_MS);
      return;
    }
    delete view.card.dataset.offline;
    if (typeof record.folder === 'string') view.card.dataset.folder = folderName(record.folder);
    // The service's clock is this machine's clock, but never show a negative time.
    if (typeof record.started === 'number') started = Math.min(record.started, Date.now() / 1000);
    if (view.card.dataset.gone) {
      // Nothing of the folder is left to show: the card stays as it was told.
      end();
      view.stop.remove();
      if (typeof record.seconds === 'number') view.timer.textContent = formatElapsed(record.seconds);
      return;
    }
    update(record);
    if (record.done) {
      end();
      view.stop.remove();
      if (typeof record.seconds === 'number') view.timer.textContent = formatElapsed(record.seconds);
      view.card.classList.add('is-finished');
      for (const listener of finishedListeners) listener(record);
      return;
    }
    const atLimit = record.limit_wait && typeof record.limit_wait === 'object';
    if (atLimit) {
      if (!notice.isConnected) view.card.querySelector('.job-head').after(notice);
      notice.update(record.limit_wait);
    } else notice.end();
    const onlyWaiting = atLimit && !drawing(view.card, record);
    if (!view.card.classList.contains('is-finished')) {
      if (onlyWaiting) setStatus(view.status, LIMIT_WORD, 'limit');
      else if (noneStarted(record, view.slots)) setStatus(view.status, '待機中', 'queued');
      else setStatus(view.status, '生成中', 'running');
    }
    next(onlyWaiting ? LIMIT_POLL_MS : POLL_MS);
  };
  poll();
}

const CANDIDATE_FILE = /候補(\d+)\.png$/;
const CANDIDATE_ERROR = /^候補(\d+): ([\s\S]*)$/;

// `engine` is the tool the job draws with; `onSettled` is called once, when
// the card first shows a failure or the job ends; `kind` is the card's small
// word above the title; `sheet` marks wide pictures, shown whole.
export function trackSingle(id, title, count,
  { engine = 'codex', onSettled = () => {}, quiet = false, kind = '1人', sheet = false, replace = null, gone = false } = {}) {
  if (!gone) remember(id, { title, engine });
  const view = jobCard(id, title, kind, replace);
  view.slots = count;
  view.card.classList.toggle('is-sheet', sheet);
  const labels = Array.from({ length: count }, (_, i) => `候補${i + 1}`);
  const slots = labels.map((label) => slot(label));
  view.card.append(el('div', { class: `slots slots-${count}` }, slots));
  const failed = failureList({ engine, order: labels });
  view.card.append(failed);
  view.card.follow = (next) => trackSingle(next, title, count, { engine, quiet: true, kind, sheet, replace: view.card });
  const loose = el('ul', { class: 'job-errors' });
  view.card.append(loose);
  let settled = false;
  const settle = () => {
    if (!settled) onSettled();
    settled = true;
  };
  if (gone) showGone(view.card, GONE_ELSEWHERE);
  follow(id, view, (record) => {
    for (const path of record.images || []) {
      const match = CANDIDATE_FILE.exec(path);
      const target = match ? slots[Number(match[1]) - 1] : slots.find((node) => node.classList.contains('is-waiting'));
      if (!target) continue;
      const label = target.querySelector('.slot-label').textContent;
      fillImage(target, path, `${title} ${label}`);
      failed.remove(label);
    }
    (record.errors || []).forEach((message, errorIndex) => {
      const match = CANDIDATE_ERROR.exec(message);
      const at = match ? Number(match[1]) - 1 : -1;
      const target = slots[at];
      if (target) {
        const cause = causeOf(record, errorIndex, match[2]);
        fillError(target, cause);
        if (cause !== 'stopped') {
          failed.add(labels[at], cause, match[2]);
          settle();
        }
      } else if (![...loose.children].some((li) => li.textContent === message)) loose.append(el('li', {}, message));
    });
    showQueue(slots, record);
    footer(view.card, record.folder, 'recipe.json', () => ({ count }));
    details(view.card, 'プロンプト', record.prompt);
    if (record.done) {
      settle();
      settleWaiting(slots);
      slots.forEach((node, i) => {
        if (!node.classList.contains('is-error')) return;
        offerRedo(node, labels[i], record, i + 1, view.card.follow);
      });
      const made = (record.images || []).length;
      if (record.stopped) setStatus(view.status, `中止しました（${made}/${count}枚）`, 'warn');
      else if (made === count) setStatus(view.status, '完了', 'done');
      else if (made > 0) setStatus(view.status, `${made}/${count}枚できました`, 'warn');
      else setStatus(view.status, '失敗', 'error');
    }
  }, () => settleWaiting(slots, LOST_SLOT), quiet);
}

// The member whose failure a cast error reports: "<name>: <message>", the
// first member of that name without an image or an earlier failure.
function memberOf(message, record, taken) {
  const members = record.members || [];
  for (let i = 0; i < members.length; i += 1) {
    const prefix = `${members[i].name ?? ''}: `;
    if (!members[i].image && !taken.has(i) && message.startsWith(prefix)) return { index: i, raw: message.slice(prefix.length) };
  }
  return null;
}

const CAST_STEP = /^(並び画像|集合絵): ([\s\S]*)$/;

const GROUP_STATUS = { '作りません': 'warn', '生成中': 'running', '完了': 'done', '失敗': 'error' };

// The group picture's place once the job has ended without one: why there
// is none, and 集合絵を描く where two members or more have their pictures
// (a cast whose members were drawn again since included).
function settleGroup(group, record, again) {
  const made = (record.members || []).filter((member) => member.image).length;
  const at = (record.errors || []).findIndex((message) => message.startsWith('集合絵: '));
  const cause = at < 0 ? null : causeOf(record, at, record.errors[at].slice('集合絵: '.length));
  if (record.group_status === '作りません') {
    group.replaceChildren(el('p', { class: 'badge is-warn' }, at >= 0 ? '集合絵は作りません（理由は下に）' : '集合絵は作りません'));
  } else if (made >= 2 && !record.stopped) {
    // Tried and failed, or never begun for want of members.
    const drawnBefore = record.group_status === '失敗' || (at >= 0 && cause !== 'too_few_pictures');
    group.replaceChildren(el('p', { class: 'hint' }, drawnBefore ? '集合絵は描けませんでした（理由は下に）。' : '集合絵はまだ描いていません。'));
    offerRedo(group, '集合絵', record, 'group', again, drawnBefore ? 'もう一度描く' : '集合絵を描く');
  } else {
    group.replaceChildren(el('p', { class: 'hint' }, record.stopped ? '中止したため、集合絵はありません。'
      : '画像が2人分そろわなかったため、集合絵はまだありません。できなかった人を描くと、集合絵も描けます。'));
  }
}

export function trackCast(id, title, members, wantGroup,
  { engine = 'codex', onSettled = () => {}, quiet = false, replace = null, gone = false } = {}) {
  if (!gone) remember(id, { title, engine, wantGroup });
  const view = jobCard(id, title, CAST_JA, replace);
  view.slots = members.length;
  const again = (next) => trackCast(next, title, members, wantGroup, { engine, quiet: true, replace: view.card });
  view.card.follow = again;
  const labels = members.map((member, i) => member.name || `${i + 1}人目`);
  const slots = labels.map((label) => slot(label));
  view.card.append(el('div', { class: 'slots slots-cast' }, slots));
  const failed = failureList({ engine, order: [...labels, '並び画像', '集合絵'] });
  view.card.append(failed);
  const sheets = el('div', { class: 'sheets' });
  const lineupNote = el('p', { class: 'hint warn lineup-note', hidden: true });
  const group = el('div', { class: 'group' });
  const groupTitle = el('h4', { class: 'mini-title' }, '集合絵');
  const errors = el('ul', { class: 'job-errors' });
  const placed = new Map(); // error message -> member index
  let settled = false;
  const settle = () => {
    if (!settled) onSettled();
    settled = true;
  };
  view.card.append(el('h4', { class: 'mini-title' }, '並び画像（クリックで大きく表示）'), sheets, lineupNote);
  // The group section, once the job is known to have asked for the picture.
  const showGroupSection = () => {
    if (group.isConnected) return;
    wantGroup = true;
    remember(id, { title, engine, wantGroup });
    errors.before(groupTitle, group);
  };
  view.card.append(errors);
  if (wantGroup) showGroupSection();
  sheets.append(el('p', { class: 'hint' }, '全員の画像ができると、カラーと白黒の並び画像を作ります。'));
  if (wantGroup) group.append(el('p', { class: 'hint' }, '並び画像のあとに作ります。'));

  if (gone) showGone(view.card, GONE_ELSEWHERE);
  follow(id, view, (record) => {
    if (record.want_group) showGroupSection();
    (record.members || []).forEach((member, i) => {
      if (member.image && slots[i]) {
        fillImage(slots[i], member.image, member.name || `${i + 1}人目`);
        failed.remove(labels[i]);
      }
    });
    (record.errors || []).forEach((message, errorIndex) => {
      if (!placed.has(message)) {
        const member = memberOf(message, record, new Set(placed.values()));
        placed.set(message, member ? member.index : -1);
        settle();
      }
      const at = placed.get(message);
      if (at >= 0) {
        const raw = message.slice(`${record.members[at].name ?? ''}: `.length);
        const cause = causeOf(record, errorIndex, raw);
        fillError(slots[at], cause);
        if (cause !== 'stopped') failed.add(labels[at], cause, raw);
        return;
      }
      const step = CAST_STEP.exec(message);
      const cause = step && causeOf(record, errorIndex, step[2]);
      if (cause && cause !== 'other') failed.add(step[1], cause, step[2]);
      else if (![...errors.children].some((li) => li.textContent === message)) errors.append(el('li', {}, message));
    });
    showQueue(slots, record);
    // Sheets made again (a member drawn again) keep their names: a new
    // version in the address, so that the page does not show the old one.
    const sheetsKey = Array.isArray(record.lineup) ? `${record.lineup.join('|')}|${record.lineup_note || ''}` : '';
    if (sheetsKey && sheets.dataset.key !== sheetsKey) {
      const version = sheets.dataset.key || record.redo ? `?v=${Date.now()}` : '';
      sheets.dataset.done = '1';
      sheets.dataset.key = sheetsKey;
      sheets.replaceChildren(
        el('figure', {}, zoomable(fileUrl(record.lineup[0]) + version, '並び画像（カラー）', 'sheet'), el('figcaption', {}, 'カラー')),
        el('figure', {}, zoomable(fileUrl(record.lineup[1]) + version, '並び画像（白黒）', 'sheet'), el('figcaption', {}, '白黒')));
    }
    lineupNote.textContent = record.lineup_note || '';
    lineupNote.hidden = !record.lineup_note;
    if (wantGroup) {
      const state = record.group_status || '';
      if (record.group && !group.dataset.done) {
        group.dataset.done = '1';
        group.replaceChildren(zoomable(fileUrl(record.group), '集合絵', 'group-picture'));
        failed.remove('集合絵');
      } else if (!record.done && !group.dataset.done && limitPictures(record).has('group')) {
        const until = record.limit_wait.until;
        const text = `集合絵は${LIMIT_WORD}です${typeof until === 'number' ? `（${resumeClock(until)} から）` : ''}`;
        if (group.textContent !== text) group.replaceChildren(el('p', { class: 'badge is-limit' }, text));
      } else if (!record.done && !group.dataset.done && record.redo && record.redo.picture !== 'group') {
        if (!group.querySelector('.group-later')) {
          group.replaceChildren(el('p', { class: 'hint group-later' }, '集合絵は、この人を描き終えてから描けます。'));
        }
      } else if (state && !record.done && !group.dataset.done) {
        group.replaceChildren(el('p', { class: `badge is-${GROUP_STATUS[state] || 'running'}` },
          state === '生成中' ? '集合絵を生成中…' : state === '作りません' ? '集合絵は作りません（理由は下に）' : state === '失敗' ? '集合絵は失敗しました' : state));
      }
    }
    footer(view.card, record.folder, 'cast.json', () => ({ group: wantGroup }));
    if (record.done) {
      settle();
      settleWaiting(slots);
      if (!sheets.dataset.done) sheets.replaceChildren(el('p', { class: 'hint' }, '画像が2人分そろわなかったため、並び画像はありません。'));
      if (wantGroup && !group.dataset.done) settleGroup(group, record, again);
      slots.forEach((node, i) => {
        if (node.classList.contains('is-error')) offerRedo(node, labels[i], record, i + 1, again);
      });
      const made = (record.members || []).filter((member) => member.image).length;
      const clean = (record.errors || []).length === 0 && (!wantGroup || Boolean(record.group) || record.group_status === '作りません');
      if (record.stopped) setStatus(view.status, `中止しました（${made}/${members.length}人）`, 'warn');
      else if (made === members.length && clean) setStatus(view.status, '完了', 'done');
      else if (made === members.length && wantGroup && !record.group) setStatus(view.status, '集合絵がまだです', 'warn');
      else if (made > 0) setStatus(view.status, `${made}/${members.length}人できました`, 'warn');
      else setStatus(view.status, '失敗', 'error');
    }
  }, () => {
    settleWaiting(slots, LOST_SLOT);
    if (!sheets.dataset.done) sheets.replaceChildren(el('p', { class: 'hint' }, '並び画像の結果は分かりません。'));
    if (wantGroup && !group.dataset.done) group.replaceChildren(el('p', { class: 'hint' }, '集合絵の結果は分かりません。'));
  }, quiet);
}

const GONE_TRASHED = 'このフォルダは履歴から削除しました（ごみ箱にあります）。画像と設定はここからは使えません。';
const GONE_FOR_GOOD = 'このフォルダは履歴から削除しました。画像と設定はもうありません。';
const GONE_ELSEWHERE = 'このフォルダはもうありません（削除されたか、移されました）。画像と設定はここからは使えません。';

// A card whose folder is gone: its pictures and whatever acts on the
// folder go; what it was stays readable. `note` says where it went.
function showGone(card, note) {
  if (card.dataset.gone) return;
  card.dataset.gone = '1';
  card.classList.add('is-gone');
  for (const node of card.querySelectorAll('.slot')) {
    node.querySelector('.slot-actions')?.remove();
    node.className = 'slot is-gone';
    delete node.dataset.path;
    node.querySelector('.slot-body').replaceChildren(el('span', { class: 'slot-text' }, '削除しました'));
  }
  card.querySelector('.sheets')?.replaceChildren();
  card.querySelector('.group')?.replaceChildren();
  card.querySelector('.lineup-note')?.setAttribute('hidden', '');
  for (const node of card.querySelectorAll('.job-failures, .job-foot, .group .redo')) node.remove();
  const status = card.querySelector('.job-meta .badge');
  if (status) setStatus(status, '削除しました', 'warn');
  card.querySelector('.job-head').after(el('p', { class: 'hint warn gone-note' }, note));
}

const cardsOf = (folder) => [...document.querySelectorAll('#results .job')].filter((card) => card.dataset.folder === folder);

// A picture of a card's folder drawn again elsewhere (the history): the
// card follows that job, as it does one started from the card itself.
onFolderJob(({ folder, id }) => {
  for (const card of cardsOf(folder)) {
    if (card.dataset.job !== id && !card.dataset.gone && card.follow) card.follow(id);
  }
});

onFolderGone((folder, trashed) => {
  for (const card of cardsOf(folder)) showGone(card, trashed ? GONE_TRASHED : GONE_FOR_GOOD);
});

// How each card of this visit was made, kept for this browser tab, so that a
// reload of the page shows the same cards again.
const TRACKED_KEY = 'mirune.tracked.v1';

function remember(id, how) {
  try {
    const tracked = JSON.parse(sessionStorage.getItem(TRACKED_KEY) || '{}');
    tracked[id] = how;
    sessionStorage.setItem(TRACKED_KEY, JSON.stringify(tracked));
  } catch {
    // Without storage a reload shows plainer titles; nothing else is lost.
  }
}

function remembered() {
  try {
    const tracked = JSON.parse(sessionStorage.getItem(TRACKED_KEY) || '{}');
    return tracked && typeof tracked === 'object' ? tracked : {};
  } catch {
    return {};
  }
}

// How a card this tab did not make was made, from the recipe its folder
// keeps: its title (the name as typed, and the kind) and its tool; null
// when it cannot be read (a job that made no folder yet, a folder gone).
async function howFromRecipe(record) {
  if (!record.folder) return null;
  const cast = record.kind === 'cast';
  let recipe;
  try {
    recipe = await api.recipeFile(folderName(record.folder), cast ? 'cast.json' : 'recipe.json');
  } catch (error) {
    return error.status === 404 && record.done ? { gone: true } : null;
  }
  if (!recipe || typeof recipe !== 'object') return null;
  const engine = typeof recipe.engine === 'string' ? recipe.engine : undefined;
  if (cast) {
    const members = Array.isArray(recipe.members) ? recipe.members : [];
    return members.length ? { title: castTitle(members[0]?.gender, members.length), engine } : null;
  }
  const sel = recipe.selection && typeof recipe.selection === 'object' ? recipe.selection : {};
  return { title: singleTitle(sel.name, ['male', 'mascot'].includes(sel.gender) ? sel.gender : 'female'), engine };
}

// This run's jobs again after a reload of the page: each record the service
// still holds gets its card back, a running one with its live state.
export async function restoreJobs() {
  let records;
  try {
    records = await api.jobs();
  } catch {
    return; // the service is away; the page's other parts say so
  }
  const tracked = remembered();
  const list = (records || []).filter((record) => record && typeof record.id === 'string');
  // Read first, so that the cards still come in the records' order; every
  // ended job's folder is looked at, so that one deleted meanwhile shows so.
  const read = await Promise.all(list.map((record) => (record.done || !(tracked[record.id] || record.derive)
    ? howFromRecipe(record) : null)));
  // A card whose picture was drawn again gave its place to the later job on its folder.
  const lastRedo = new Map(); // folder -> the place of its last job that drew a picture again
  list.forEach((record, at) => {
    if (record.redo && record.folder) lastRedo.set(record.folder, at);
  });
  list.forEach((record, at) => {
    if (document.querySelector(`#results [data-job="${record.id}"]`)) return;
    if (lastRedo.get(record.folder) > at) return;
    const how = tracked[record.id] || (record.derive ? null : read[at]) || {};
    const gone = Boolean(read[at]?.gone);
    const engine = typeof how.engine === 'string' ? how.engine : 'codex';
    if (record.kind === 'cast') {
      const members = record.members || [];
      const wantGroup = Boolean(record.want_group || how.wantGroup || record.group_status);
      trackCast(record.id, how.title || `${CAST_JA} ${members.length}人`, members, wantGroup, { engine, quiet: true, gone });
    } else if (record.derive && typeof record.derive === 'object') {
      const title = how.title || jobTitle(record.derive.name, record.derive.task);
      trackSingle(record.id, title, record.count || 1,
        { engine, quiet: true, kind: DERIVED_KIND, sheet: isSheet(record.derive.task), gone });
    } else {
      trackSingle(record.id, how.title || (gone ? 'もうない結果' : singleTitle('', 'female')), record.count || 1, { engine, quiet: true, gone });
    }
  });
}
