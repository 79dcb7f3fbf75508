// What happens to a result folder, told to every view of it on the page:
// a job that draws one of its pictures again, or the folder deleted. A job's
// card in 今回の結果 and the folder's entry in 履歴 both listen, so that the
// two show the same folder whichever of them the user acted in.

const jobListeners = new Set();
const goneListeners = new Set();

// `listener({folder, id})`: job `id` draws a picture of the folder (its name) again.
export const onFolderJob = (listener) => jobListeners.add(listener);
// `listener(folder, trashed)`: the folder was deleted (to the trash, or for good).
export const onFolderGone = (listener) => goneListeners.add(listener);

export function announceFolderJob(folder, id) {
  for (const listener of jobListeners) listener({ folder, id });
}

export function announceFolderGone(folder, trashed) {
  for (const listener of goneListeners) listener(folder, trashed);
}
