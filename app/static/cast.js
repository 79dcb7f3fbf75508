// The cast tab: plan two to seven members from a seed and the current choices
// of one kind (the fixed parts every member shares), let the user edit names,
// notes and parts, re-roll one member, and start the cast job. The tab is
// kept in the browser between visits, every change of its plan can be undone,
// and a plan the user has worked on is replaced only after asking.

import { api } from './api.js';
import { el, $, $$, toast } from './ui.js';
import { cleaned, KIND_JA } from './state.js';
import { castTitle } from './labels.js';
import { chosenSummary, labelsOf } from './chooser.js';
import { editMember } from './cast_edit.js';
import { trackCast } from './results.js';
import { remember, capture as captureArea } from './undo.js';
import { ask } from './ask.js';
import { loadCast, saveCast } from './cast_store.js';
import { watchReach } from './limit_reach.js';

const SEED_MAX = 2147483647;

const cast = {
  kind: 'female',
  members: [],
  labels: [],
  fixed: {}, // the fixed parts of the plan on screen, for its re-rolls
  planning: false,
  // The user has worked on the plan on screen (a name, a memo, a part, a
  // member re-rolled): it is replaced only after asking.
  edited: false,
  partsOf: async () => [],
  engineOf: () => 'codex',
  chooseEngine: async () => {},
  reach: () => {}, // says again whether the cast about to be drawn reaches the usage limit
};

// The tab as one record: what is kept between visits and what an undo puts back.
export function capture() {
  return {
    kind: cast.kind,
    members: structuredClone(cast.members),
    labels: structuredClone(cast.labels),
    fixed: { ...cast.fixed },
    count: $('#cast-count').value,
    seed: $('#cast-seed').value,
    group: $('#cast-group').checked,
    engine: $('#cast-engine').value,
    edited: cast.edited,
  };
}

function keep() {
  saveCast(capture());
}

// Before a change of the plan: kept for 元に戻す, and `edited` when it is the user's own.
function changing(label, { merge, edited = true } = {}) {
  remember('cast', label, { merge });
  if (edited) cast.edited = true;
}

export async function apply(record) {
  showKind(record.kind);
  cast.kind = record.kind;
  const members = structuredClone(record.members);
  const known = members.every((_, i) => record.labels?.[i]);
  const parts = known ? [] : await cast.partsOf(record.kind);
  cast.members = members;
  cast.labels = members.map((member, i) => (known ? structuredClone(record.labels[i]) : labelsOf(member, parts)));
  cast.fixed = { ...record.fixed };
  cast.edited = record.edited;
  if (record.count) $('#cast-count').value = record.count;
  if (record.seed) $('#cast-seed').value = record.seed;
  $('#cast-group').checked = record.group;
  $('#cast-plan-status').textContent = ''; // it spoke of the plan before
  await renderMembers();
  showFixed();
  keep();
  if (record.engine) cast.chooseEngine(record.engine).then(keep);
}

// Whether the plan on screen may go: at once when the user has not worked on
// it, else when they say so.
function mayReplace({ title, yes }) {
  if (!cast.edited || !cast.members.length) return true;
  return ask({
    title,
    text: '名前・メモ・部品を変えた配役があります。いまの配役は置き換わります（「元に戻す」で戻せます）。',
    yes,
  });
}

const newSeed = () => 1 + Math.floor(Math.random() * (SEED_MAX - 1));

function count() {
  const value = Math.round(Number($('#cast-count').value));
  const held = Number.isFinite(value) ? Math.min(7, Math.max(2, value)) : 3;
  $('#cast-count').value = String(held);
  return held;
}

function seed() {
  let value = Math.floor(Number($('#cast-seed').value));
  if (!Number.isFinite(value) || value < 1) {
    value = newSeed();
    $('#cast-seed').value = String(value);
  }
  return value;
}

// What all members share: the current choices of the cast's kind. The name is
// left out, since every member gets its own.
function fixedParts() {
  const fixed = cleaned(cast.kind);
  delete fixed.name;
  return fixed;
}

export async function showFixed() {
  const box = $('#cast-fixed');
  const summary = chosenSummary(cast.kind, await cast.partsOf(cast.kind));
  box.replaceChildren(...(summary.length
    ? summary.map(([label, value]) => el('span', { class: 'chip static' }, `${label}：${value}`))
    : [el('span', { class: 'hint' }, `固定なし（「${KIND_JA[cast.kind]}」タブで選んだ部分が全員に共通になります）`)]));
}

function showKind(kind) {
  for (const button of $$('#cast-kind [role="radio"]')) {
    const on = button.dataset.kind === kind;
    button.setAttribute('aria-checked', on ? 'true' : 'false');
    button.tabIndex = on ? 0 : -1;
  }
}

// Another kind empties the plan: its members are of the kind before.
function setKind(kind) {
  if (kind === cast.kind) return;
  cast.kind = kind;
  showKind(kind);
  cast.members = [];
  cast.labels = [];
  cast.edited = false;
  renderMembers();
  showFixed();
  keep();
}

async function chooseKind(kind) {
  if (kind === cast.kind || cast.planning) return;
  cast.planning = true;
  try {
    if (!await mayReplace({ title: `${KIND_JA[kind]}のキャストに変えますか？`, yes: '種類を変える' })) {
      $(`#cast-kind [data-kind="${cast.kind}"]`)?.focus();
      return;
    }
    if (cast.members.length) changing('種類の切り替え', { edited: false });
  } finally {
    cast.planning = false;
  }
  setKind(kind);
}

// The tab takes the kind of the screen the user comes from, while it holds
// no plan; a plan stays as it is, whatever tab was open before.
export function followKind(kind) {
  if (['female', 'male', 'mascot'].includes(kind) && !cast.members.length) setKind(kind);
}

async function memberChips(member, labels) {
  const parts = await cast.partsOf(cast.kind);
  const chips = [];
  if (member.motif) chips.push(['モチーフ', member.motif]);
  for (const part of parts) {
    const value = labels?.[part.id];
    if (value) chips.push([part.label, value]);
    else if (part.kind === 'swatch' && member[part.id]) chips.push([part.label, member[part.id]]);
  }
  return chips.map(([label, value]) => el('span', { class: 'chip static' }, el('b', {}, label), ` ${value}`));
}

async function refreshChips(i) {
  const card = $(`.member[data-member="${i + 1}"] .chips-static`);
  if (card) card.replaceChildren(...await memberChips(cast.members[i], cast.labels[i]));
}

async function changeParts(i) {
  const parts = await cast.partsOf(cast.kind);
  editMember({
    members: cast.members,
    index: i,
    kind: cast.kind,
    parts,
    changing: () => changing('部品の変更', { merge: `parts:${i}` }),
    changed: () => {
      cast.labels[i] = labelsOf(cast.members[i], parts);
      refreshChips(i);
      keep();
    },
  });
}

// A new member in this place; the others stay and the cast stays distinct.
async function reroll(i, button) {
  button.disabled = true;
  try {
    const reply = await api.rerollMember(cast.fixed, cast.members, i, newSeed());
    changing(`${i + 1}人目の振り直し`);
    cast.members[i] = reply.member;
    cast.labels[i] = reply.labels;
    const card = await memberCard(reply.member, i);
    $(`.member[data-member="${i + 1}"]`)?.replaceWith(card);
    $('.member-reroll', card)?.focus();
    $('#cast-plan-status').textContent = `${i + 1}人目を振り直しました。`;
    keep();
  } catch (error) {
    toast(error.message, 'error');
    button.disabled = false;
  }
}

async function memberCard(member, i) {
  const name = el('input', {
    type: 'text', value: member.name ?? '', 'aria-label': `${i + 1}人目の名前`, title: '性格タイプからの仮の名前です。自由に変えてください。',
  });
  name.addEventListener('input', () => {
    changing('名前の入力', { merge: `name:${i}` });
    cast.members[i].name = name.value;
    keep();
  });
  const notes = el('textarea', { rows: 2, 'aria-label': `${i + 1}人目のメモ` });
  notes.value = member.notes ?? '';
  notes.addEventListener('input', () => {
    changing('メモの入力', { merge: `notes:${i}` });
    cast.members[i].notes = notes.value;
    keep();
  });
  const rerollButton = el('button', {
    type: 'button', class: 'btn small ghost member-reroll', title: 'この人だけ別の配役にします（ほかの人はそのまま）',
  }, 'この人を振り直す');
  rerollButton.addEventListener('click', () => reroll(i, rerollButton));
  return el('article', { class: 'member card', dataset: { member: String(i + 1) } },
    el('header', { class: 'member-head' }, el('span', { class: 'member-no' }, String(i + 1)), name),
    el('label', { class: 'field' }, el('span', {}, 'メモ'), notes),
    el('div', { class: 'chips-static' }, await memberChips(member, cast.labels[i])),
    el('div', { class: 'member-actions' },
      el('button', { type: 'button', class: 'btn small member-edit', onclick: () => changeParts(i) }, '部品を変える'),
      rerollButton));
}

async function renderMembers() {
  const box = $('#cast-members');
  const button = $('#cast-generate');
  cast.reach();
  $('#cast-plan').textContent = cast.members.length ? 'この条件で考え直す' : '配役を考える';
  if (!cast.members.length) {
    box.replaceChildren();
    button.disabled = true;
    $('#cast-gen-status').textContent = 'まず「配役を考える」で配役を決めてください。';
    return;
  }
  const cards = await Promise.all(cast.members.map((member, i) => memberCard(member, i)));
  box.replaceChildren(
    el('div', { class: 'members-head' },
      el('h2', { class: 'section-title' }, `配役 ${cast.members.length}人`),
      el('p', { class: 'hint' }, '名前は性格タイプから付けた仮の名前です。名前・メモ・部品は自由に変えられ、一人だけ振り直すこともできます。')),
    el('div', { class: 'member-grid' }, cards));
  button.disabled = false;
  $('#cast-gen-status').textContent = `${cast.members.length}人をまとめて生成します。`;
}

// A new plan from the count, the seed (`withSeed`: a new one) and the fixed
// parts; it replaces a plan the user has worked on only after asking.
export async function plan({ withSeed } = {}) {
  if (cast.planning) return;
  cast.planning = true;
  const status = $('#cast-plan-status');
  const button = $('#cast-plan');
  button.disabled = true;
  try {
    const label = withSeed ? 'シードの振り直し' : button.textContent;
    if (!await mayReplace({ title: '配役を考え直しますか？', yes: '考え直す' })) return;
    const before = captureArea('cast');
    if (withSeed) $('#cast-seed').value = String(withSeed);
    status.textContent = '配役を考えています…';
    const fixed = fixedParts();
    const reply = await api.planCast(fixed, count(), seed());
    remember('cast', label, { state: before });
    cast.fixed = fixed;
    cast.members = reply.members || [];
    cast.labels = reply.labels || [];
    cast.edited = false;
    await renderMembers();
    status.textContent = `シード ${$('#cast-seed').value} で ${cast.members.length}人の配役を考えました。`;
    keep();
  } catch (error) {
    status.textContent = error.message;
    toast(error.message, 'error');
  } finally {
    cast.planning = false;
    button.disabled = false;
  }
}

async function generate() {
  if (cast.members.length < 2) {
    toast('2人以上の配役が要ります。先に配役を考えてください。', 'error');
    return;
  }
  const button = $('#cast-generate');
  button.disabled = true;
  const members = cast.members.map((member) => ({ ...member }));
  const group = $('#cast-group').checked;
  const engine = cast.engineOf();
  try {
    const reply = await api.generateCast(members, group, engine);
    const title = castTitle(cast.kind, members.length);
    const status = $('#cast-gen-status');
    status.textContent = '生成を始めました。結果は下に届きます。';
    // The message goes as soon as the job card has news of a failure.
    const onSettled = () => { if (status.textContent.startsWith('生成を始めました')) status.textContent = ''; };
    trackCast(reply.id, title, members, group, { engine, onSettled });
  } catch (error) {
    $('#cast-gen-status').textContent = error.message;
    toast(error.message, 'error');
  } finally {
    setTimeout(() => { button.disabled = cast.members.length < 2; }, 800);
  }
}

export const hasPlan = () => cast.members.length > 0;

// After the engine list has come in (the chosen tool may have changed without a word).
export const reachAgain = () => cast.reach();

// A saved cast back in the tab: its kind, its members as they were, its
// options; ready to be made again or changed. The caller keeps the plan it
// replaces for 元に戻す.
export async function restore(recipe, { group } = {}) {
  const members = recipe.members.filter((member) => member && typeof member === 'object').map((member) => ({ ...member }));
  const kind = ['female', 'male', 'mascot'].includes(members[0]?.gender) ? members[0].gender : 'female';
  await apply({
    ...capture(),
    kind,
    members,
    labels: [],
    fixed: {},
    count: String(Math.min(7, Math.max(2, members.length))),
    group: group === undefined ? $('#cast-group').checked : Boolean(group),
    engine: '',
    edited: false,
  });
  $('#cast-plan-status').textContent = `保存された ${members.length}人の配役を開きました。「キャストを生成する」で同じ配役をもう一度作れます。`;
}

// `chooseEngine(id)` picks the engine once the list is in (a kept tab's).
export function setupCast({ partsOf, engineOf, chooseEngine }) {
  cast.partsOf = partsOf;
  cast.engineOf = engineOf;
  cast.chooseEngine = chooseEngine;
  // The pictures of a cast: its members, and the group picture when it is asked for.
  cast.reach = watchReach($('#cast-reach'), {
    pictures: () => (cast.members.length ? cast.members.length + ($('#cast-group').checked ? 1 : 0) : 0),
    engine: () => $('#cast-engine').value,
  });
  for (const button of $$('#cast-kind [role="radio"]')) {
    button.addEventListener('click', () => chooseKind(button.dataset.kind));
  }
  $('#cast-plan').addEventListener('click', () => plan());
  $('#cast-dice').addEventListener('click', () => plan({ withSeed: newSeed() }));
  $('#cast-count').addEventListener('input', keep);
  $('#cast-count').addEventListener('change', () => {
    count();
    keep();
  });
  $('#cast-seed').addEventListener('input', keep);
  $('#cast-group').addEventListener('change', keep);
  $('#cast-engine').addEventListener('change', keep);
  $('#cast-group').addEventListener('change', () => cast.reach());
  $('#cast-engine').addEventListener('change', () => cast.reach());
  $('#cast-generate').addEventListener('click', generate);
  $('#cast-seed').value = String(newSeed());
  const kept = loadCast();
  // Where the kept plan cannot be shown (no part list), it stays in the
  // store for the next visit and the tab starts empty.
  return kept ? apply({ ...kept, seed: kept.seed || $('#cast-seed').value }).catch(() => {}) : null;
}
