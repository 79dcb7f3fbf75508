// もう一度描く: one picture of a result that failed (a candidate, a cast
// member or the group picture) drawn again into the same folder, the other
// pictures kept. The button asks the service for the job; whoever shows the
// slot then follows that job.

import { api } from './api.js';
import { el, toast } from './ui.js';
import { announceFolderJob } from './folder_news.js';
import { LIMIT_POLL_MS } from './limit_wait.js';

const POLL_MS = 1000;
const RETRY_MS = 3000;

// `target`: {folder: the folder's name, path: its full path, picture: a
// number from 1 or 'group'}; `started(id)` gets the new job's id.
export function redoButton(label, target, started, text = 'もう一度描く') {
  const button = el('button', {
    type: 'button',
    class: 'btn small redo',
    dataset: { picture: String(target.picture) },
    title: `${label}だけをもう一度描きます。ほかの画像はそのまま残ります`,
    onclick: async () => {
      button.disabled = true;
      try {
        const { id } = await api.redo(target);
        started(id);
        // Whoever else shows the folder follows the job too.
        announceFolderJob(target.folder, id);
      } catch (error) {
        button.disabled = false;
        toast(error.message, 'error');
      }
    },
  }, text);
  return button;
}

// Follows job `id` until its record says done: `update(record)` gets every
// record; `lost()` is called when the service no longer knows the job.
export function watchJob(id, update, lost = () => {}) {
  const poll = async () => {
    let record;
    try {
      record = await api.job(id);
    } catch (error) {
      if (error.status === 404) lost();
      else setTimeout(poll, RETRY_MS);
      return;
    }
    update(record);
    if (!record.done) setTimeout(poll, record.limit_wait ? LIMIT_POLL_MS : POLL_MS);
  };
  poll();
}
