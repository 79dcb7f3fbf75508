// Bringing a saved recipe back: the page's start fills in how a recipe goes
// back on the choosing screen and how it is made again; the history, this
// run's results and a dropped picture only hand the recipe over.

import { api } from './api.js';
import { toast } from './ui.js';

const hooks = { open: null, again: null };

export function setReopenHooks({ open, again }) {
  hooks.open = open;
  hooks.again = again;
}

// `recipe` is recipe.json's or cast.json's object; `options.count` the
// number of candidates and `options.group` whether a cast had its group
// picture, when they are known; `options.from` the picture file it came from.
export function openRecipe(recipe, options = {}) {
  return hooks.open?.(recipe, options);
}

export function makeAgain(recipe, options = {}) {
  return hooks.again?.(recipe, options);
}

// The recipe file of a result folder (its own name below the output folder).
export async function folderRecipe(folder, file) {
  try {
    const recipe = await api.recipeFile(folder, file);
    if (!recipe || typeof recipe !== 'object') throw new Error('');
    return recipe;
  } catch {
    toast(`「${folder}」の設定を読めませんでした。フォルダに ${file} があるか確かめてください。`, 'error');
    return null;
  }
}

// The PNG's chunks without its image data: the recipe rides in a text chunk,
// and the upload stays far below the service's size limit.
function withoutImageData(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const kept = [bytes.subarray(0, 8)];
  for (let at = 8; at + 12 <= bytes.length;) {
    const length = view.getUint32(at);
    const end = at + 12 + length;
    if (end > bytes.length) break;
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (type !== 'IDAT') kept.push(bytes.subarray(at, end));
    at = end;
  }
  return new Blob(kept, { type: 'image/png' });
}

// Reopens the recipe inside a PNG file the user dropped or chose.
export async function openPictureFile(file) {
  if (!file) return;
  const bytes = new Uint8Array(await file.arrayBuffer());
  const signature = [0x89, 0x50, 0x4e, 0x47];
  if (!signature.every((b, i) => bytes[i] === b)) {
    toast(`「${file.name}」は PNG 画像ではありません。ミルネが保存した PNG を選んでください。`, 'error');
    return;
  }
  try {
    const reply = await api.pictureRecipe(withoutImageData(bytes));
    await openRecipe(reply.recipe, { from: file.name });
  } catch (error) {
    toast(error.message, 'error');
  }
}
