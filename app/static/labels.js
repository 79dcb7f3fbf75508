// The words the page uses for its tools and its kinds of result, in one
// place, so that the choice, the cards, the history, the large view and the
// failure advice never name one thing two ways. The service names its tools
// the same way (/api/engines); these names stand in where it has not answered.

export const KIND_JA = { female: '女性', male: '男性', mascot: 'マスコット' };
export const CAST_JA = 'キャスト';

export const ENGINE_JA = { codex: 'ChatGPT（Codex）', gemini: 'Gemini（Antigravity）' };

// A tool's name for the user; an id the page does not know is shown as it is.
export const engineName = (id) => ENGINE_JA[id] || String(id || '');

// The kind of a recipe or record: a cast, else the selection's gender.
export const kindName = (kind) => (kind === 'cast' ? CAST_JA : KIND_JA[kind] || '');

// The name a new character goes by until the user gives it one.
export const unnamed = (kind) => (kind === 'mascot' ? '新マスコット' : '新キャラ');

// A single job's title: the typed name (or the stand-in name) and the kind.
export const singleTitle = (name, kind) => `${String(name || '').trim() || unnamed(kind)}（${KIND_JA[kind] || KIND_JA.female}）`;

// A cast job's title: the members' kind and their number.
export const castTitle = (kind, count) => `${KIND_JA[kind] || ''}${CAST_JA} ${count}人`;
