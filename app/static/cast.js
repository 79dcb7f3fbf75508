// The cast tab: plan two to seven members from a seed and the current choices
// of one kind (the fixed parts every member shares), let the user edit names,
// notes and parts, re-roll one member, and start the cast job.

import { api } from './api.js';
import { el, $, $$, toast } from './ui.js';
import { cleaned, KIND_JA } from './state.js';
import { chosenSummary, labelsOf } from './chooser.js';
import { editMember } from './cast_edit.js';
import { trackCast } from './results.js';

const SEED_MAX = 2147483647;

const cast = {
  kind: 'female',
  members: [],
  labels: [],
  fixed: {}, // the fixed parts of the plan on screen, for its re-rolls
  planning: false,
  partsOf: async () => [],
  engineOf: () => 'codex',
};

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

function setKind(kind) {
  if (kind === cast.kind) return;
  cast.kind = kind;
  for (const button of $$('#cast-kind [role="radio"]')) {
    const on = button.dataset.kind === kind;
    button.setAttribute('aria-checked', on ? 'true' : 'false');
    button.tabIndex = on ? 0 : -1;
  }
  cast.members = [];
  cast.labels = [];
  renderMembers();
  showFixed();
}

export function followKind(kind) {
  if (['female', 'male', 'mascot'].includes(kind)) setKind(kind);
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
    changed: () => {
      cast.labels[i] = labelsOf(cast.members[i], parts);
      refreshChips(i);
    },
  });
}

// A new member in this place; the others stay and the cast stays distinct.
async function reroll(i, button) {
  button.disabled = true;
  try {
    const reply = await api.rerollMember(cast.fixed, cast.members, i, newSeed());
    cast.members[i] = reply.member;
    cast.labels[i] = reply.labels;
    const card = await memberCard(reply.member, i);
    $(`.member[data-member="${i + 1}"]`)?.replaceWith(card);
    $('.member-reroll', card)?.focus();
    $('#cast-plan-status').textContent = `${i + 1}人目を振り直しました。`;
  } catch (error) {
    toast(error.message, 'error');
    button.disabled = false;
  }
}

async function memberCard(member, i) {
  const name = el('input', {
    type: 'text', value: member.name ?? '', 'aria-label': `${i + 1}人目の名前`, title: '性格タイプからの仮の名前です。自由に変えてください。',
  });
  name.addEventListener('input', () => { cast.members[i].name = name.value; });
  const notes = el('textarea', { rows: 2, 'aria-label': `${i + 1}人目のメモ` });
  notes.value = member.notes ?? '';
  notes.addEventListener('input', () => { cast.members[i].notes = notes.value; });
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

export async function plan() {
  if (cast.planning) return;
  cast.planning = true;
  const status = $('#cast-plan-status');
  const button = $('#cast-plan');
  button.disabled = true;
  status.textContent = '配役を考えています…';
  try {
    const fixed = fixedParts();
    const reply = await api.planCast(fixed, count(), seed());
    cast.fixed = fixed;
    cast.members = reply.members || [];
    cast.labels = reply.labels || [];
    await renderMembers();
    status.textContent = `シード ${$('#cast-seed').value} で ${cast.members.length}人の配役を考えました。`;
    button.textContent = 'この条件で考え直す';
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
    const title = `${KIND_JA[cast.kind]}キャスト ${members.length}人`;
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

// A saved cast back in the tab: its kind, its members as they were, its
// options; ready to be made again or changed.
export async function restore(recipe, { group } = {}) {
  const members = recipe.members.filter((member) => member && typeof member === 'object').map((member) => ({ ...member }));
  const kind = ['female', 'male', 'mascot'].includes(members[0]?.gender) ? members[0].gender : 'female';
  setKind(kind);
  const parts = await cast.partsOf(kind);
  cast.members = members;
  cast.labels = members.map((member) => labelsOf(member, parts));
  cast.fixed = {};
  $('#cast-count').value = String(Math.min(7, Math.max(2, members.length)));
  if (group !== undefined) $('#cast-group').checked = Boolean(group);
  await renderMembers();
  $('#cast-plan-status').textContent = `保存された ${members.length}人の配役を開きました。「キャストを生成する」で同じ配役をもう一度作れます。`;
}

export function setupCast({ partsOf, engineOf }) {
  cast.partsOf = partsOf;
  cast.engineOf = engineOf;
  $('#cast-seed').value = String(newSeed());
  for (const button of $$('#cast-kind [role="radio"]')) {
    button.addEventListener('click', () => setKind(button.dataset.kind));
  }
  $('#cast-plan').addEventListener('click', plan);
  $('#cast-dice').addEventListener('click', () => {
    $('#cast-seed').value = String(newSeed());
    plan();
  });
  $('#cast-count').addEventListener('change', count);
  $('#cast-generate').addEventListener('click', generate);
}
