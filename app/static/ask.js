// A question put to the user before a change that would replace what they
// made, in a small dialog of the page's own look. やめる, Escape and a click
// beside the dialog all answer no; the safe answer holds the focus.

import { el, $ } from './ui.js';

function dialog() {
  let box = $('#ask');
  if (box) return box;
  box = el('dialog', { id: 'ask', class: 'ask', 'aria-labelledby': 'ask-title', 'aria-describedby': 'ask-text' },
    el('form', { method: 'dialog' },
      el('h2', { id: 'ask-title', class: 'section-title' }),
      el('p', { id: 'ask-text' }),
      el('div', { class: 'ask-actions' },
        el('button', { type: 'submit', value: 'no', class: 'btn ask-no' }),
        el('button', { type: 'submit', value: 'yes', class: 'btn primary ask-yes' }))));
  box.addEventListener('click', (event) => {
    if (event.target === box) box.close('no');
  });
  document.body.append(box);
  return box;
}

// Resolves true when the user chose `yes`.
export function ask({ title, text, yes, no = 'やめる' }) {
  const box = dialog();
  $('#ask-title', box).textContent = title;
  $('#ask-text', box).textContent = text;
  $('.ask-yes', box).textContent = yes;
  $('.ask-no', box).textContent = no;
  box.returnValue = '';
  box.showModal();
  $('.ask-no', box).focus();
  return new Promise((resolve) => {
    box.addEventListener('close', () => resolve(box.returnValue === 'yes'), { once: true });
  });
}
