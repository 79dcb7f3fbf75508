// The usage limit as a pause: pictures that wait for the Codex usage to come
// back (上限待ち) rather than failing. Here are the words for when they go on
// (a local time, with the day when it is not today, and a live countdown;
// never a guessed time when the service does not know one), a waiting slot's
// look, and the notice on a job's card with what can be done meanwhile:
// 中止, 待たずに終える and, where agy is installed, Gemini で描く.

import { api } from './api.js';
import { el } from './ui.js';

export const LIMIT_WORD = '上限待ち';

// A job whose only pictures left wait at the usage limit may wait for hours:
// its record is read this much less often than a drawing one's, yet soon
// enough that the page shows within a few seconds that they draw again.
export const LIMIT_POLL_MS = 5000;

const pad = (n) => String(n).padStart(2, '0');
const known = (until) => typeof until === 'number' && Number.isFinite(until);

// The pictures of a record (or a history entry) that wait at the limit: the
// numbers from 1 of candidates or members, and 'group'.
export function limitPictures(record) {
  const pictures = record?.limit_wait?.pictures;
  return new Set(Array.isArray(pictures) ? pictures : []);
}

// The local time `until` (seconds since the epoch) names: hours and minutes,
// with the month and day (as the usage report writes them) when it is not today.
export function resumeClock(until, now = Date.now() / 1000) {
  const at = new Date(until * 1000);
  const today = new Date(now * 1000);
  const time = `${pad(at.getHours())}:${pad(at.getMinutes())}`;
  const sameDay = at.getFullYear() === today.getFullYear() && at.getMonth() === today.getMonth()
    && at.getDate() === today.getDate();
  return sameDay ? time : `${pad(at.getMonth() + 1)}/${pad(at.getDate())} ${time}`;
}

// Seconds to go as h:mm:ss; a part of a second left still counts as one.
export function countdown(seconds) {
  const s = Math.max(0, Math.ceil(seconds));
  return `${Math.floor(s / 3600)}:${pad(Math.floor(s / 60) % 60)}:${pad(s % 60)}`;
}

// When the waiting pictures go on, in words: at a time, once the usage has
// been read at that time, or when the next reading says.
export function resumeNote(until, now = Date.now() / 1000) {
  if (!known(until)) return '次に使用量を読んだときに、いつ続きを描くかが決まります';
  if (until <= now) return '使用量を確かめてから続きを描きます';
  return `${resumeClock(until, now)} に自動で続きを描きます`;
}

// The card's sentence at `now`: {said, left}, the time left ('' when
// there is none) kept apart so that it never breaks across lines.
export function limitSentence(until, now = Date.now() / 1000) {
  const note = resumeNote(until, now);
  if (!known(until)) return { said: `使用量の上限です。${note}。`, left: '' };
  if (until <= now) return { said: `使用量の上限です。戻ったか${note}…`, left: '' };
  return { said: `使用量の上限です。${note}`, left: `（あと ${countdown(until - now)}）` };
}

// A slot that waits at the limit: the mark, the word and the time it goes
// on; a slot that no longer waits there gets its drawing look back.
export function showLimitSlot(node, until) {
  const when = known(until) ? `${resumeClock(until)} から` : '';
  if (!node.classList.contains('is-limit')) {
    node.classList.add('is-limit');
    node.classList.remove('is-queued');
    node.querySelector('.slot-body').replaceChildren(
      el('span', { class: 'slot-limit-mark', 'aria-hidden': 'true' }),
      el('span', { class: 'slot-text' }, LIMIT_WORD),
      el('span', { class: 'slot-when' }));
  }
  const at = node.querySelector('.slot-when');
  if (at.textContent !== when) at.textContent = when;
}

export function leaveLimitSlot(node) {
  if (!node.classList.contains('is-limit')) return;
  node.classList.remove('is-limit');
  node.querySelector('.slot-body').replaceChildren(
    el('span', { class: 'spinner', 'aria-hidden': 'true' }), el('span', { class: 'slot-text' }, '生成中…'));
}

const ACTIONS = {
  finish: { label: '待たずに終える', busy: '終えています…', title: '上限待ちの画像を、待たずに失敗として終えます。できた画像は残ります' },
  gemini: { label: 'Gemini で描く', busy: 'Gemini に渡しています…', title: '上限待ちの画像を、今すぐ Gemini で描きます' },
};

// The notice of job `id`'s card while pictures of it wait at the limit.
// Meanwhile it holds the card's 中止 button `stop`, which goes back to
// `home` when the wait ends; `changed()` asks the card to read its record
// at once after an action was taken. update(limit_wait) shows the record's
// wait, end() takes the notice away.
export function waitNotice(id, stop, home, changed) {
  // Inside the card's polite live region: the arrival is read out, not every tick.
  const said = document.createTextNode('');
  const left = el('span', { class: 'limit-left' });
  const text = el('p', { class: 'limit-text', 'aria-live': 'off' }, said, left);
  const error = el('p', { class: 'limit-error', role: 'alert', hidden: true });
  const buttons = {};
  let pictures = ''; // the waiting pictures as the record last named them
  let actedOn = null; // the pictures an action was taken on, until others wait
  const ready = () => {
    actedOn = null;
    for (const [name, button] of Object.entries(buttons)) {
      button.disabled = false;
      button.textContent = ACTIONS[name].label;
    }
  };
  const act = async (action) => {
    for (const button of Object.values(buttons)) button.disabled = true;
    buttons[action].textContent = ACTIONS[action].busy;
    error.hidden = true;
    actedOn = pictures;
    try {
      await api.limit(id, action);
    } catch (failure) {
      error.textContent = failure.message;
      error.hidden = false;
      ready();
    }
    // The wait may have ended meanwhile, or gone to a job restored after a restart.
    changed();
  };
  for (const [action, { label, title }] of Object.entries(ACTIONS)) {
    buttons[action] = el('button', { type: 'button', class: `btn small limit-${action}`, title, onclick: () => act(action) }, label);
  }
  const actions = el('div', { class: 'limit-actions' }, buttons.finish, buttons.gemini);
  const box = el('div', { class: 'limit-wait' }, text, actions, error);
  let until = null;
  let tick = 0;
  const show = () => {
    const sentence = limitSentence(until);
    if (said.data !== sentence.said) said.data = sentence.said;
    if (left.textContent !== sentence.left) left.textContent = sentence.left;
  };
  box.update = (wait) => {
    until = known(wait.until) ? wait.until : null;
    pictures = JSON.stringify(wait.pictures ?? []);
    // Other pictures wait now (a cast's group picture after its members): they can be acted on.
    if (actedOn !== null && actedOn !== pictures) ready();
    buttons.gemini.hidden = wait.gemini !== true;
    show();
    if (!tick) tick = setInterval(show, 1000);
    if (stop.isConnected && stop.parentNode !== actions) actions.append(stop);
  };
  box.end = () => {
    clearInterval(tick);
    tick = 0;
    if (stop.parentNode === actions) home.append(stop);
    box.remove();
  };
  return box;
}
