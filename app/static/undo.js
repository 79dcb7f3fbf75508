// 元に戻す: every change of what the user chose on the screen first leaves a
// snapshot of the area it changes (one kind's choices, the cast), and undo
// puts the newest one back. An area says how its state is taken and put back
// (defineArea); the stack holds the last LIMIT steps for as long as the page.

const LIMIT = 20;

const areas = new Map(); // name -> {capture, restore}
const steps = []; // {area, label, merge, state}, oldest first
const listeners = new Set();
// While a step is put back, the changes it makes are no steps of their own.
let restoring = false;

export function defineArea(name, { capture, restore }) {
  areas.set(name, { capture, restore });
}

function told() {
  for (const listener of listeners) listener();
}

// Keeps the state of `area` as it is before a change the user knows as
// `label`. `merge` names a run of changes that count as one step (typing in
// one field): a step that continues the newest one adds nothing. `state`, when
// given, was taken earlier, before a change that had to wait for an answer.
// Returns the step that will put the state back (null while undoing).
export function remember(area, label, { merge, state } = {}) {
  if (restoring) return null;
  const keeper = areas.get(area);
  if (!keeper) return null;
  const top = steps.at(-1);
  if (merge && top && top.area === area && top.merge === merge) return top;
  const step = { area, label, merge, state: state ?? keeper.capture() };
  steps.push(step);
  if (steps.length > LIMIT) steps.shift();
  told();
  return step;
}

export function capture(area) {
  return areas.get(area)?.capture();
}

// The label of the step undo would put back, or null when there is none.
export const nextUndo = () => steps.at(-1)?.label ?? null;
// The newest step, for a notice that offers to undo that one alone.
export const newestStep = () => steps.at(-1) ?? null;

// Puts the newest step back (only if it is `expected`, when that is given);
// resolves with its label, or null when nothing was undone.
export async function undo(expected) {
  if (restoring) return null;
  const step = steps.at(-1);
  if (!step || (expected && step !== expected)) return null;
  steps.pop();
  told();
  restoring = true;
  try {
    await areas.get(step.area).restore(step.state);
  } finally {
    restoring = false;
  }
  return step.label;
}

export function onSteps(listener) {
  listeners.add(listener);
}
