// Changing one cast member's parts with the same cards as the single screen,
// in a dialog over the cast tab. The member object is edited in place; the
// dialog warns where a change makes the member look like another one, since
// the lineup tells the cast apart by these parts.

import { el, $ } from './ui.js';
import { renderSections, markSections } from './chooser.js';

// The parts by which the planner keeps members apart (hairstyle: no two
// alike; bangs: at most two alike).
const APART = {
  character: [['hair_back', 1], ['hair_color', 1], ['eye_color', 1], ['bangs', 2]],
  mascot: [['motif', 1], ['key_color', 1]],
};

function dialog() {
  let box = $('#member-editor');
  if (box) return box;
  box = el('dialog', { id: 'member-editor', class: 'member-editor', 'aria-labelledby': 'member-editor-title' },
    el('header', { class: 'member-editor-head' },
      el('h2', { id: 'member-editor-title', class: 'section-title' }),
      el('button', { type: 'button', class: 'btn small', onclick: () => box.close() }, '閉じる')),
    el('p', { class: 'hint member-editor-warn', role: 'status', 'aria-live': 'polite' }),
    el('div', { class: 'parts member-parts' }));
  document.body.append(box);
  return box;
}

// Where the member now shares a part with more others than the planner allows.
function clashes(members, index, parts, kind) {
  const out = [];
  for (const [key, limit] of APART[kind === 'mascot' ? 'mascot' : 'character']) {
    const value = members[index][key];
    if (!value) continue;
    const alike = members.filter((other, i) => i !== index && other[key] === value);
    if (alike.length >= limit) {
      const label = parts.find((part) => part.id === key)?.label || (key === 'motif' ? 'モチーフ' : key);
      out.push(`${label}が ${alike.map((other) => other.name || '名前なし').join('、')} と同じです`);
    }
  }
  return out;
}

// Opens the editor of members[index]; `changing` is called before each
// change of the member, `changed` after it.
export function editMember({ members, index, kind, parts, changing, changed }) {
  const box = dialog();
  const member = members[index];
  const root = $('.member-parts', box);
  const warn = $('.member-editor-warn', box);
  const showClashes = () => {
    const found = clashes(members, index, parts, kind);
    warn.textContent = found.length
      ? `${found.join('。')}。並び画像で見分けやすいように、別のものを選ぶのがおすすめです。`
      : 'ほかのメンバーと見分けられる組み合わせです。';
    warn.dataset.kind = found.length ? 'error' : 'ok';
  };
  const model = {
    kind,
    get: (key) => member[key],
    set: (key, value) => {
      changing();
      if (value === undefined || value === null || value === '') delete member[key];
      else member[key] = value;
      markSections(root, model, parts);
      showClashes();
      changed();
    },
  };
  $('#member-editor-title', box).textContent = `${index + 1}人目（${member.name || '名前なし'}）の部品`;
  renderSections(root, model, parts);
  for (const img of root.querySelectorAll('img')) img.loading = 'eager';
  showClashes();
  if (!box.open) box.showModal();
}
