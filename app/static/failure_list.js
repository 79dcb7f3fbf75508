// The failures of one result, as a job's card and its history entry both
// show them: grouped by cause, one explanation and next step per cause
// (failures.js), the pictures it hit in the order of the result's slots, and
// behind a toggle each picture's message as the tool gave it. A usage-limit
// explanation takes the reset time from the top bar the moment it knows it.

import { el } from './ui.js';
import { explain } from './failures.js';
import { lastQuota, onQuota } from './topbar.js';

// Lists on the page that explain the usage limit; a list taken off the page
// is dropped at the next report.
const listening = new Set();

onQuota(() => {
  for (const list of listening) {
    if (list.isConnected) list.refresh();
    else listening.delete(list);
  }
});

// `engine`: the tool the result was drawn with; `order`: the labels of the
// result's slots in their order (a label not in it comes after them).
export function failureList({ engine = 'codex', order = [] } = {}) {
  const box = el('div', { class: 'job-failures', 'aria-live': 'polite' });
  const groups = new Map(); // cause -> { node, heading, advice, pre, raws: Map(label -> raw) }
  const place = (label) => {
    const at = order.indexOf(label);
    return at < 0 ? order.length : at;
  };

  const show = (key, group) => {
    const labels = [...group.raws.keys()].sort((a, b) => place(a) - place(b));
    const raw = labels.map((label) => group.raws.get(label)).find(Boolean) || '';
    const { title, advice } = explain(group.cause, { engine, raw, quota: lastQuota() });
    group.heading.textContent = `${labels.join('、')}: ${title}`;
    group.advice.textContent = advice;
    group.pre.textContent = labels.map((label) => `${label}: ${group.raws.get(label) || '（記録がありません）'}`).join('\n\n');
    group.node.dataset.cause = key;
  };

  // One failed picture; the same label again changes nothing.
  box.add = (label, cause, raw = '') => {
    const key = cause || 'unknown';
    for (const group of groups.values()) {
      if (group.raws.has(label)) return;
    }
    let group = groups.get(key);
    if (!group) {
      group = { cause, raws: new Map(), heading: el('p', { class: 'failure-title' }),
        advice: el('p', { class: 'failure-advice' }), pre: el('pre', {}) };
      group.node = el('div', { class: 'failure' }, group.heading, group.advice,
        el('details', { class: 'failure-raw' }, el('summary', {}, 'ツールの出力'), group.pre));
      groups.set(key, group);
      box.append(group.node);
      if (cause === 'usage_limit') listening.add(box);
    }
    group.raws.set(label, raw);
    show(key, group);
  };

  // The picture exists now: nothing of it is left to explain.
  box.remove = (label) => {
    for (const [key, group] of groups) {
      if (!group.raws.delete(label)) continue;
      if (group.raws.size) show(key, group);
      else {
        group.node.remove();
        groups.delete(key);
      }
    }
  };

  box.has = (label) => [...groups.values()].some((group) => group.raws.has(label));
  box.refresh = () => groups.forEach((group, key) => show(key, group));
  return box;
}
