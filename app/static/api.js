// The page's only way to the local service: JSON in, JSON out, and failures
// turned into Japanese messages the user can act on.

import { resultFileUrl } from './ui.js';

export class ApiError extends Error {
  // `data`: the reply's JSON, for replies that say more than their message.
  constructor(message, status, data = null) {
    super(message);
    this.status = status;
    this.data = data;
  }
}

const OFFLINE = 'ミルネのサーバーにつながりません。ミルネが動いているか確かめてください。';

async function send(method, path, body, type = 'application/json') {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = type;
    init.body = type === 'application/json' ? JSON.stringify(body) : body;
  }
  let reply;
  try {
    reply = await fetch(path, init);
  } catch {
    throw new ApiError(OFFLINE, 0);
  }
  let data = null;
  const text = await reply.text().catch(() => '');
  if (text) {
    try {
      data = JSON.parse(text);
    } catch {
      data = null;
    }
  }
  if (!reply.ok) {
    const message = data && typeof data.error === 'string'
      ? data.error
      : `ミルネのサーバーがエラーを返しました（${reply.status}）。もう一度試し、続くときはミルネを起動し直してください。`;
    throw new ApiError(message, reply.status, data);
  }
  return data;
}

export const getJson = (path) => send('GET', path);
export const postJson = (path, body = {}) => send('POST', path, body);

// The women's part list as the service wrote it into the page, taken once;
// null where the page came without it.
function sentParts() {
  const block = document.getElementById('first-parts');
  if (!block) return null;
  block.remove();
  try {
    return JSON.parse(block.textContent);
  } catch {
    return null;
  }
}

function partList(gender) {
  const sent = gender === 'female' ? sentParts() : null;
  return sent ? Promise.resolve(sent) : getJson(`/api/parts?gender=${gender}`);
}

export const api = {
  parts: partList,
  engines: () => getJson('/api/engines'),
  settings: () => getJson('/api/settings'),
  chooseFolder: () => postJson('/api/settings/choose'),
  resetFolder: () => postJson('/api/settings/reset'),
  setFolder: (path) => postJson('/api/settings/set', { path }),
  setWaitAtLimit: (wait) => postJson('/api/settings/limit', { wait }),
  openFolder: (path) => postJson('/api/open', path ? { path } : {}),
  preview: (selection) => postJson('/api/preview', selection),
  // `prompt`: the user's own text in place of the generated prompt (undefined: none).
  generate: (selection, count, engine, prompt) => postJson('/api/generate', { selection, count, engine, prompt }),
  job: (id) => getJson(`/api/job/${encodeURIComponent(id)}`),
  stop: (id) => postJson('/api/stop', { id }),
  // What becomes of a job's pictures waiting at the usage limit: 'finish'
  // (they end as failed) or 'gemini' (Gemini draws them now).
  limit: (id, action) => postJson('/api/limit', { id, action }),
  planCast: (fixed, count, seed) => postJson('/api/cast/plan', { fixed, count, seed }),
  rerollMember: (fixed, members, index, seed) => postJson('/api/cast/reroll', { fixed, members, index, seed }),
  generateCast: (members, group, engine) => postJson('/api/cast/generate', { members, group, engine }),
  jobs: async () => (await getJson('/api/jobs')).jobs,
  history: (params) => getJson(`/api/history?${new URLSearchParams(params)}`),
  favourite: (folder, file, on) => postJson('/api/favourite', { folder, file, on }),
  favourites: async (folder) => (await getJson(`/api/favourite?folder=${encodeURIComponent(folder)}`)).favourites,
  // A result folder as the history lists it: to the trash, or away for good.
  deleteResult: (entry, forGood) => postJson('/api/history/delete',
    { folder: entry.folder, path: entry.folder_path, for_good: forGood }),
  // One failed picture of a result folder drawn again: `target` is {folder,
  // path, picture} (a candidate's or member's number from 1, or 'group').
  redo: (target) => postJson('/api/redo', { folder: target.folder, path: target.path, picture: target.picture }),
  pictureRecipe: (bytes) => send('POST', '/api/recipe/picture', bytes, 'image/png'),
  // A result folder's recipe file, as the folder holds it.
  recipeFile: (folder, file) => getJson(resultFileUrl({ folder, file })),
  // この子で: `request` is {from, task, text, expressions, count, engine}.
  derive: (request) => postJson('/api/derive', request),
  derivePreview: (request) => postJson('/api/derive/preview', request),
  quota: (refresh) => getJson(refresh ? '/api/quota?refresh=1' : '/api/quota'),
  setup: () => getJson('/api/setup'),
  presets: () => getJson('/api/presets'),
  savePreset: (kind, name, selection) => postJson('/api/presets', { kind, name, selection }),
  deletePreset: (kind, name) => postJson('/api/presets/delete', { kind, name }),
};
