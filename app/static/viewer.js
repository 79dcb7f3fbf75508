// The result pictures that open large (zoomable) and the large view: the
// picture fitted to the window (so a small one is never shown smaller than
// its card), with the previous and next pictures of the same list (this
// run's results, or the history) on the arrow keys and buttons, and the
// recipe of the picture's folder beside it, its ☆ (the same mark as the
// history's), and この子で… for a picture of one character.

import { api } from './api.js';
import { el, pictureOf, toast } from './ui.js';
import { CAST_JA, KIND_JA, engineName } from './labels.js';
import { deriveButton, isParent, taskOf } from './derive.js';
import { setFavourite, onFavourite, isFavourite } from './favourites.js';

const LISTS = '#results, #history-list';
const MARGIN_PX = 32;
const CHROME_PX = 120; // caption and buttons below the picture
const RECIPE_PX = 336; // the recipe column beside the picture, with its gap

const $ = (selector) => document.querySelector(selector);

const view = { at: -1, list: null, picture: null };

function pictures() {
  return view.list ? [...view.list.querySelectorAll('.zoom')] : [];
}

const recipes = new Map(); // folder -> promise of its recipe (or null)

// A candidate's folder holds recipe.json; a cast's (members, sheets, group) cast.json.
async function readRecipe(folder, picture) {
  const file = /^候補\d+\.png$/.test(picture) ? 'recipe.json' : 'cast.json';
  try {
    return await api.recipeFile(folder, file);
  } catch {
    return null;
  }
}

function recipeLines(recipe) {
  const rows = [];
  const add = (label, value) => { if (value) rows.push(el('dt', {}, label), el('dd', {}, String(value))); };
  if (Array.isArray(recipe.members)) {
    add('種類', CAST_JA);
    add('配役', recipe.members.map((m, i) => m.name || `${i + 1}人目`).join('、'));
  } else {
    const sel = recipe.selection || {};
    add('名前', sel.name);
    add('種類', KIND_JA[sel.gender]);
    add('メモ', sel.notes);
    add('作ったもの', taskOf(recipe.task)?.ja);
    add('指示', recipe.task ? recipe.text : '');
  }
  add('生成ツール', engineName(recipe.engine));
  add('作成', typeof recipe.created === 'string' ? recipe.created.replace('T', ' ').slice(0, 19) : '');
  add('プロンプト', recipe.prompt_edited === true ? '手で直したもの' : '');
  const prompts = typeof recipe.prompt === 'string' ? [recipe.prompt] : (recipe.prompts || []);
  return [el('dl', {}, rows), ...prompts.map((text) => el('pre', { class: 'preview' }, text))];
}

// The recipe of the folder a /files/ picture lies in, beside the picture.
async function showRecipe(src) {
  const box = document.querySelector('#lightbox-recipe');
  const picture = pictureOf(src);
  box.replaceChildren();
  box.hidden = !picture;
  if (!picture) return;
  const { folder } = picture;
  if (!recipes.has(folder)) recipes.set(folder, readRecipe(folder, picture.file));
  const recipe = await recipes.get(folder);
  if (box.dataset.src !== src) return;
  box.replaceChildren(...(recipe ? [el('h3', { class: 'mini-title' }, '設定'), ...recipeLines(recipe)]
    : [el('p', { class: 'hint' }, 'この画像の設定ファイルは見つかりません。')]));
}

function showStar(on) {
  const button = $('#lightbox-star');
  button.setAttribute('aria-pressed', on ? 'true' : 'false');
  button.textContent = on ? '★ お気に入り' : '☆ お気に入り';
  button.title = on ? 'お気に入りから外す' : 'お気に入りにする';
}

// The ☆ of a picture of a result folder, as its folder's marks say now.
// While the marks are read the button is only marked unavailable, never
// disabled: a disabled button would drop the keyboard's focus to the page,
// out of the large view and its arrow keys.
async function readStar(picture) {
  const button = $('#lightbox-star');
  button.hidden = !picture;
  if (!picture) return;
  button.setAttribute('aria-disabled', 'true');
  const on = await isFavourite(picture);
  if (view.picture !== picture) return;
  showStar(on);
  button.removeAttribute('aria-disabled');
}

const samePicture = (a, b) => Boolean(a && b && a.folder === b.folder && a.file === b.file);

// The picture as large as the window allows, keeping its proportions.
function fit(img) {
  const natural = { w: img.naturalWidth || 1, h: img.naturalHeight || 1 };
  const side = document.querySelector('#lightbox-recipe').hidden ? 0 : RECIPE_PX;
  const room = { w: window.innerWidth - 2 * MARGIN_PX - 32 - side, h: window.innerHeight - 2 * MARGIN_PX - CHROME_PX };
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
  show(button.dataset.full || img.currentSrc || img.src, img.alt, list.length > 1);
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
  view.picture = pictureOf(src);
  $('#lightbox-derive').hidden = !view.picture || !isParent(view.picture.file);
  readStar(view.picture);
  $('#lightbox-recipe').dataset.src = src;
  showRecipe(src).then(() => { if (img.complete && img.naturalWidth) fit(img); });
  if (!dialog.open) dialog.showModal();
}

// Opens a picture; one of the results' pictures joins their sequence.
export function showPicture(src, caption, from) {
  view.list = from ? from.closest(LISTS) : null;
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
  const derive = deriveButton(() => {
    dialog.close();
    return view.picture;
  }, 'btn small');
  derive.id = 'lightbox-derive';
  $('#lightbox-close').before(derive);
  const star = el('button', { type: 'button', id: 'lightbox-star', class: 'btn small star-toggle', hidden: true });
  star.addEventListener('click', async () => {
    const picture = view.picture;
    if (star.getAttribute('aria-disabled') === 'true') return;
    try {
      await setFavourite(picture, star.getAttribute('aria-pressed') !== 'true');
    } catch (error) {
      toast(error.message, 'error');
    }
  });
  onFavourite((picture, on) => {
    if (samePicture(picture, view.picture)) showStar(on);
  });
  derive.before(star);
  dialog.addEventListener('click', (event) => {
    if (event.target === dialog) dialog.close();
  });
  // On the document, not the dialog: a click on the picture leaves the
  // focus on no control, and the arrows must still step.
  document.addEventListener('keydown', (event) => {
    if (!dialog.open || event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.key === 'ArrowLeft') step(-1);
    else if (event.key === 'ArrowRight') step(1);
    else return;
    event.preventDefault();
  });
  window.addEventListener('resize', () => {
    if (dialog.open) fit($('#lightbox-img'));
  });
}

// A picture that opens large on click or Enter; `thumb` is a smaller
// version shown in its place until then.
export function zoomable(src, caption, className = 'thumb-result', thumb = '') {
  const img = el('img', { src: thumb || src, alt: caption, class: className, loading: 'lazy' });
  const button = el('button', {
    type: 'button',
    class: 'zoom',
    dataset: { full: src },
    title: '大きく表示',
    'aria-label': `${caption}を大きく表示`,
    onclick: () => showPicture(src, caption, button),
  }, img);
  return button;
}
