// A question the page asks before it does something that cannot be taken
// back lightly: one modal dialog, built once, answered by its buttons, Esc
// or a click beside it (both as no).

import { el } from './ui.js';

let box = null;

function dialog() {
  if (box) return box;
  box = el('dialog', { id: 'confirm', class: 'confirm-dialog', 'aria-labelledby': 'confirm-title' },
    el('h2', { id: 'confirm-title', class: 'section-title' }),
    el('div', { class: 'confirm-text' }),
    el('div', { class: 'row-actions' },
      el('button', { type: 'button', class: 'btn small confirm-no', value: 'no' }, 'やめる'),
      el('button', { type: 'button', class: 'btn small primary confirm-yes', value: 'yes' })));
  box.addEventListener('click', (event) => {
    if (event.target === box) box.close('no');
    else if (event.target.value) box.close(event.target.value);
  });
  document.body.append(box);
  return box;
}

// Asks `title` with the lines of `text`; true once `yes` is pressed.
// `danger` marks the yes button as one that removes something.
export function confirmAction({ title, text, yes, danger = false }) {
  const d = dialog();
  d.querySelector('#confirm-title').textContent = title;
  d.querySelector('.confirm-text').replaceChildren(...[text].flat().map((line) => el('p', {}, line)));
  const button = d.querySelector('.confirm-yes');
  button.textContent = yes;
  button.classList.toggle('danger', danger);
  d.returnValue = 'no';
  d.showModal();
  d.querySelector('.confirm-no').focus();
  return new Promise((resolve) => {
    d.addEventListener('close', () => resolve(d.returnValue === 'yes'), { once: true });
  });
}
