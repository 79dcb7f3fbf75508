// The ☆ marks as one state for every view that shows them: a mark set here
// is saved by the service and then announced, so that the history's ☆ and
// the large view's ☆ of the same picture always agree.

import { api } from './api.js';

const listeners = new Set();

// Marks or unmarks a picture ({folder, file}); throws the service's error.
export async function setFavourite(picture, on) {
  await api.favourite(picture.folder, picture.file, on);
  for (const listener of listeners) listener(picture, on);
}

// `listener(picture, on)` after every change made on this page.
export function onFavourite(listener) {
  listeners.add(listener);
}

// Whether a picture is marked now, as its folder's file says; false where
// that cannot be read (a picture of no result folder).
export async function isFavourite(picture) {
  try {
    return (await api.favourites(picture.folder)).includes(picture.file);
  } catch {
    return false;
  }
}
