// The result pictures that open large (zoomable) and the large view: the
// picture fitted to the window (so a small one is never shown smaller than
// its card), with the previous and next pictures of the results on the arrow
// keys and buttons.

import { el } from './ui.js';

const ZOOMABLE = '#results .zoom';
const MARGIN_PX = 32;
const CHROME_PX = 120; // caption and buttons below the picture

const $ = (selector) => document.querySelector(selector);

const view = { at: -1 };

function pictures() {
  return [...document.querySelectorAll(ZOOMABLE)];
}

// The picture as large as the window allows, keeping its proportions.
function fit(img) {
  const natural = { w: img.naturalWidth || 1, h: img.naturalHeight || 1 };
  const room = { w: window.innerWidth - 2 * MARGIN_PX - 32, h: window.innerHeight - 2 * MARGIN_PX - CHROME_PX };
  const scale = Math.min(room.w / natural.w, room.h / natural.h);
  img.style.width = `${Math.round(natural.w * scale)}px`;
  img.style.height = `${Math.round(natural.h * scale)}px`;
}

function showAt(index) {
  const list = pictures();
  if (!list.length) return;
  view.at = (index + list.length) % list.length;
  const button = list[view.at];
  const img = button.querySelector('img');
  show(img.currentSrc || img.src, img.alt, list.length > 1);
}

function show(src, caption, many) {
  const dialog = $('#lightbox');
  const img = $('#lightbox-img');
  img.style.width = '';
  img.style.height = '';
  img.onload = () => fit(img);
  img.src = src;
  if (img.complete && img.naturalWidth) fit(img);
  img.alt = caption || '';
  $('#lightbox-caption').textContent = caption || '';
  for (const id of ['#lightbox-prev', '#lightbox-next']) $(id).hidden = !many;
  if (!dialog.open) dialog.showModal();
}

// Opens a picture; one of the results' pictures joins their sequence.
export function showPicture(src, caption, from) {
  const list = pictures();
  const index = from ? list.indexOf(from) : -1;
  if (index >= 0) {
    showAt(index);
    return;
  }
  view.at = -1;
  show(src, caption, false);
}

function step(by) {
  if (view.at >= 0) showAt(view.at + by);
}

export function setupLightbox() {
  const dialog = $('#lightbox');
  $('#lightbox-close').addEventListener('click', () => dialog.close());
  $('#lightbox-prev').addEventListener('click', () => step(-1));
  $('#lightbox-next').addEventListener('click', () => step(1));
  dialog.addEventListener('click', (event) => {
    if (event.target === dialog) dialog.close();
  });
  dialog.addEventListener('keydown', (event) => {
    if (event.key === 'ArrowLeft') step(-1);
    else if (event.key === 'ArrowRight') step(1);
    else return;
    event.preventDefault();
  });
  window.addEventListener('resize', () => {
    if (dialog.open) fit($('#lightbox-img'));
  });
}

// A picture that opens large on click or Enter.
export function zoomable(src, caption, className = 'thumb-result') {
  const img = el('img', { src, alt: caption, class: className, loading: 'lazy' });
  const button = el('button', {
    type: 'button',
    class: 'zoom',
    title: '大きく表示',
    'aria-label': `${caption}を大きく表示`,
    onclick: () => showPicture(src, caption, button),
  }, img);
  return button;
}
