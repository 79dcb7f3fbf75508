// Failures explained: the cause of a failed slot, from the record's `causes`
// when the service names one, else recognised in the tool's own words, and
// what it means and what to do, in Japanese. The tool's words stay one click
// away, in a details toggle.

import { ENGINE_JA } from './labels.js';

export const CAUSE_IDS = ['not_signed_in', 'not_chatgpt', 'usage_limit', 'service_busy', 'disconnected', 'no_image', 'timeout',
  'not_installed', 'refused', 'not_started', 'too_long', 'unconfirmed', 'too_few_pictures'];

// The patterns of each cause, tried in this order: a tool that did not start
// or ran out of time says so before anything it printed is looked at.
const PATTERNS = [
  ['not_installed', /起動できません|command not found|not installed|No such file or directory|ENOENT/i],
  ['timeout', /timed out after \d+ seconds|タイムアウト/i],
  ['not_signed_in', /not logged in|not signed in|log ?in again|Failed to refresh token|refresh token|401 Unauthorized|unauthori[sz]ed|codex login|authenticat/i],
  ['usage_limit', /usage limit|hit your (?:usage )?limit|quota (?:exhausted|exceeded)|rate limit|RESOURCE_EXHAUSTED|limit reached|too many requests|\b429\b/i],
  ['service_busy', /overloaded|service unavailable|\b50[234]\b|server is busy|capacity|try again later|internal server error|\b500\b/i],
  ['disconnected', /stream disconnected|disconnected|error sending request|connection (?:reset|refused|closed)|network|dns error|failed to connect|ECONNRESET/i],
  ['refused', /content polic|safety (?:system|policy|filter)|against (?:our|the) polic|violat|can['’]t (?:help|assist)|cannot (?:help|assist)|not able to help|refus/i],
];

// The cause of one failed slot: the service's word for it when the record
// carries one (`causes` stands beside `errors`: errorIndex is the place of
// the slot's message in `errors`), else what its text shows, else "no_image"
// for a tool that ran and gave no picture, else null.
export function causeOf(record, errorIndex, raw) {
  const named = Array.isArray(record?.causes) ? record.causes[errorIndex] : null;
  if (typeof named === 'string' && named) return named;
  return recognise(raw);
}

export function recognise(raw) {
  const text = String(raw || '');
  for (const [cause, pattern] of PATTERNS) {
    if (pattern.test(text)) return cause;
  }
  return /生成に失敗/.test(text) ? 'no_image' : null;
}

// "try again in 2 hours 5 minutes" / "try again at 3:05 PM" in the tool's words.
function toolsRetryTime(raw) {
  const match = /try again (?:in|at|after) ([^.\n]+)/i.exec(String(raw || ''));
  return match ? match[1].trim() : '';
}

// The reset time of the window that ran out, from the usage report; nothing
// when the report shows no window used up (it is older than the failure).
function quotaReset(quota) {
  if (!quota || !('five_hour' in quota)) return '';
  if (quota.week >= 100) return `週の枠のリセット ${quota.week_reset}`;
  if (quota.five_hour >= 100) return `5時間の枠のリセット ${quota.five_hour_reset}`;
  return '';
}

const SHORT = {
  not_signed_in: 'サインインが必要です',
  not_chatgpt: 'ChatGPT でのサインインが必要です',
  usage_limit: '使用量の上限です',
  service_busy: '混み合っています',
  disconnected: '通信が切れました',
  no_image: '画像が来ませんでした',
  timeout: '時間切れです',
  not_installed: 'ツールがありません',
  refused: '断られました',
  not_started: '始まりませんでした',
  stopped: '中止しました',
  too_long: '指示が長すぎます',
  unconfirmed: '確かめられませんでした',
  too_few_pictures: 'まだ描いていません',
};

// A few words for a failed slot; the failure list below says the rest.
export const shortTitle = (cause) => SHORT[cause] || '失敗しました';

// { title, advice } of a cause for the engine the job used.
export function explain(cause, { engine = 'codex', raw = '', quota = null } = {}) {
  const tool = ENGINE_JA[engine] || ENGINE_JA.codex;
  const gemini = engine === 'gemini';
  switch (cause) {
    case 'not_signed_in':
      return {
        title: `${tool} にサインインしていません`,
        advice: gemini
          ? 'ターミナルで agy を一度起動し、Google アカウントでサインインしてから、もう一度生成してください。'
          : 'ターミナルで「codex login」を実行し、ChatGPT のアカウントでサインインしてから、もう一度生成してください。',
      };
    case 'not_chatgpt':
      return {
        title: 'Codex が ChatGPT でサインインしていないため、画像を作れません',
        advice: 'API キーでのサインインでは画像を作る道具が使えません。ターミナルで「codex login」を実行し、'
          + '「Sign in with ChatGPT」を選んでサインインしてから、もう一度生成してください。',
      };
    case 'usage_limit': {
      const when = [gemini ? '' : quotaReset(quota), toolsRetryTime(raw) && `ツールの案内: ${toolsRetryTime(raw)}`]
        .filter(Boolean).join('、');
      return {
        title: `${tool} の使用量の上限に達しました`,
        advice: when
          ? `上限が戻るまで生成できません（${when}）。戻ってから、もう一度生成してください。`
          : `上限が戻るまで生成できません。${gemini ? '' : '上の「更新」で使用量を確かめ、'}時間をおいてから、もう一度生成してください。`,
      };
    }
    case 'service_busy':
      return { title: `${tool} のサービスが混み合っています`, advice: '少し待ってから、もう一度生成してください。' };
    case 'disconnected':
      return { title: '通信が途中で切れました', advice: 'インターネットへの接続を確かめて、もう一度生成してください。' };
    case 'no_image':
      return {
        title: '画像が返ってきませんでした',
        advice: 'ツールは動きましたが、画像を作りませんでした。もう一度生成するか、追加の指示を変えてみてください。',
      };
    case 'timeout':
      return { title: '時間切れになりました', advice: 'ツールが決まった時間内に画像を返しませんでした。混んでいるかもしれません。もう一度生成してください。' };
    case 'not_installed':
      return {
        title: `${tool} が見つかりません`,
        advice: gemini
          ? 'Antigravity をインストールし、agy コマンドが使えるようにしてから、もう一度生成してください。'
          : 'Node.js を入れて「npm install -g @openai/codex」でインストールし、「codex login」でサインインしてから、もう一度生成してください。',
      };
    case 'not_started':
      return {
        title: `${tool} が生成を始めませんでした`,
        advice: gemini
          ? 'ツールはサービスとの会話を始める前に終わりました。ターミナルで agy を一度起動してサインインできているか確かめ、少し待ってから、もう一度生成してください。'
          : 'ツールはサービスとのやりとりを始める前に終わりました。ターミナルで「codex login」を実行してサインインできているか確かめ、少し待ってから、もう一度生成してください。',
      };
    case 'refused':
      return {
        title: 'ツールが依頼を断りました',
        advice: '内容の決まりにかかったようです。追加の指示や服装の言葉を穏やかなものに変えて、もう一度生成してください。',
      };
    case 'too_long':
      return {
        title: `${tool} に渡せないほど指示が長くなりました`,
        advice: 'ツールは起動していません。メモや追加の指示、指示の文を短くするか、別の生成ツールで、もう一度生成してください。',
      };
    case 'unconfirmed':
      return {
        title: 'この生成で描いた画像だと確かめられませんでした',
        advice: `${tool} は答えましたが、どの実行の画像かを示す番号（セッション）を出さなかったため、別の生成の画像を取り違えないよう使いませんでした。`
          + `${tool} を新しい版にしてから、もう一度生成してください。`,
      };
    case 'too_few_pictures':
      return {
        title: '画像が2人分そろわなかったため、集合絵はまだ描いていません',
        advice: 'できなかった人を「もう一度描く」で描き、2人以上の画像がそろったら「集合絵を描く」で描いてください。',
      };
    default:
      return { title: '生成に失敗しました', advice: '下の「ツールの出力」で、ツールが返した言葉を確かめてください。' };
  }
}
