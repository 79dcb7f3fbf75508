// Before a job: whether the pictures about to be started would reach the
// Codex usage limit, by the pictures left in the fullest window as the usage
// report counts them. Said beside the generate button, never in its way;
// nothing is said while no window's cost per picture has been learned.

import { lastQuota, onQuota } from './topbar.js';

// The fewest pictures any window of `report` has left, or null when the
// report has learned none.
export function fewestLeft(report) {
  const left = report?.pictures_left;
  if (!left || typeof left !== 'object') return null;
  const counts = ['five_hour', 'week'].map((window) => left[window]).filter(Number.isInteger);
  return counts.length ? Math.max(0, Math.min(...counts)) : null;
}

// `box` shows the notice for the number of pictures `pictures()` gives, drawn
// with the tool `engine()` names (only Codex's usage is known). The returned
// function says it again after a change of either; a new usage report is
// heard by itself.
export function watchReach(box, { pictures, engine }) {
  const show = () => {
    const left = fewestLeft(lastQuota());
    const count = pictures();
    const near = engine() === 'codex' && left !== null && count > left;
    const text = near ? `この ${count} 枚で上限に届きそうです（あと約 ${left} 枚）` : '';
    if (box.textContent !== text) box.textContent = text;
    box.hidden = !near;
  };
  onQuota(show);
  show();
  return show;
}
