// Page tests of the page's words: one name for each tool and kind wherever
// it shows, one way to the service, the status of a job that waits, was
// stopped or was cut short by a restart, the titles of this run's cards in a
// new tab, a usage refresh that failed, and a Codex sign-in that cannot
// draw. Run by run.mjs, which hands over its runner and the running server.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const STATIC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'app', 'static');
const ONE_PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');

// A result folder as a job leaves it: its recipe, the named files and marks.
function resultFolder(root, name, recipeFile, recipe, files = {}) {
  const folder = path.join(root, name);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, recipeFile), JSON.stringify(recipe));
  for (const [file, bytes] of Object.entries(files)) fs.writeFileSync(path.join(folder, file), bytes);
  return folder;
}

const single = (name, gender, engine = 'codex') => ({
  selection: { gender, name }, engine, prompt: 'p', refs: [], created: '2099-12-01T10:00:00',
});

export async function registerWordsTests({ test, expect, openPage, shot, server, resultsDir, codexHome }) {
  await test('the page names each tool and kind one way and reaches the service through api.js alone', async () => {
    // Where a word or a way is written decides whether the next change keeps
    // them one: the sources say it before any screen does.
    const sources = Object.fromEntries(fs.readdirSync(STATIC).filter((file) => file.endsWith('.js'))
      .map((file) => [file, fs.readFileSync(path.join(STATIC, file), 'utf8')]));
    const outside = (pattern, home) => Object.entries(sources)
      .filter(([file, text]) => file !== home && pattern.test(text)).map(([file]) => file);
    expect(outside(/\bfetch\(/, 'api.js').length === 0, `fetch outside api.js: ${outside(/\bfetch\(/, 'api.js')}`);
    expect(outside(/['`"]\/files\//, 'ui.js').length === 0, `/files/ URLs outside ui.js: ${outside(/['`"]\/files\//, 'ui.js')}`);
    for (const word of [/ChatGPT（/, /Gemini（/, /female: '女性'/, /'キャスト'/]) {
      expect(outside(word, 'labels.js').length === 0, `${word} written outside labels.js: ${outside(word, 'labels.js')}`);
    }

    // The same tool under the same name: the choice, the history and the large view.
    const engines = await (await fetch(`${server.base}/api/engines`)).json();
    const gemini = engines.find((engine) => engine.id === 'gemini').ja;
    resultFolder(resultsDir, '991201-100000_言葉そろい', 'recipe.json', single('言葉そろい', 'male', 'gemini'),
      { '候補1.png': ONE_PIXEL });
    const page = await openPage();
    await page.locator('#tab-history').click();
    const entry = page.locator('.history-entry').filter({ hasText: '言葉そろい' });
    await entry.waitFor();
    expect((await entry.locator('.job-head .hint').textContent()).includes(gemini), `the history names ${gemini}`);
    await entry.locator('.zoom').first().click();
    await page.locator('#lightbox-recipe dl').waitFor();
    const recipe = await page.locator('#lightbox-recipe dd').allTextContents();
    expect(recipe.includes(gemini) && recipe.includes('男性'), `the large view names ${gemini} and 男性: ${recipe}`);
    await page.keyboard.press('Escape');
    await page.context().close();
  });

  await test('a job none of whose pictures has begun says 待機中, and 生成中 once one has', async () => {
    const page = await openPage();
    const record = { id: 'waits', count: 2, images: [], errors: [], causes: [], done: false, started: Date.now() / 1000,
      waiting: [1, 2], places: [1, 2] };
    await page.route('**/api/generate', (route) => route.fulfill({ json: { id: record.id } }));
    await page.route('**/api/job/waits', (route) => route.fulfill({ json: record }));
    await page.locator('#count [data-count="2"]').click();
    await page.locator('#generate').click();
    const badge = page.locator('.job[data-job="waits"] .job-meta .badge');
    await badge.filter({ hasText: '待機中' }).waitFor();
    Object.assign(record, { waiting: [2], places: [1] });
    await badge.filter({ hasText: '生成中' }).waitFor();
    await page.context().close();
  });

  await test('the history tells a stopped picture from a failed one, and a job cut by a restart from a running one', async () => {
    resultFolder(resultsDir, '991202-100000_止めた子', 'recipe.json', single('止めた子', 'female'), {
      '候補1.png': ONE_PIXEL, 'slots.json': JSON.stringify({ count: 3, failed: [2] }), 'stopped.json': '{}',
    });
    const cut = resultFolder(resultsDir, '991203-100000_切れた子', 'recipe.json', single('切れた子', 'female'), {
      'slots.json': JSON.stringify({ count: 2, failed: [], running: true }),
    });
    const page = await openPage();
    // First as if this run still drew the second folder's pictures.
    await page.route('**/api/jobs', (route) => route.fulfill({ json: { jobs: [
      { id: 'drawing', count: 2, images: [], errors: [], done: false, folder: cut, started: Date.now() / 1000 }] } }));
    await page.route('**/api/job/drawing', (route) => route.fulfill({ json: { id: 'drawing', count: 2, images: [],
      errors: [], done: false, folder: cut, started: Date.now() / 1000 } }));
    await page.locator('#tab-history').click();
    const stopped = page.locator('.history-entry').filter({ hasText: '止めた子' });
    const cutShort = page.locator('.history-entry').filter({ hasText: '切れた子' });
    await cutShort.waitFor();
    expect((await cutShort.textContent()).includes('生成中の画像：候補1、候補2'), 'a running job\'s pictures are still coming');

    const failed = await stopped.locator('.hint.warn').allTextContents();
    expect(failed.join() === 'できなかった画像：候補2', `only the failure before the stop is red: ${failed}`);
    expect(await stopped.locator('.hint:not(.warn)').filter({ hasText: '中止した画像：候補3' }).count() === 1,
      'the picture the stop cost is said plainly');

    await page.unroute('**/api/jobs');
    await page.locator('#history-reload').click();
    await page.locator('.history-entry').filter({ hasText: '切れた子' }).locator('.is-cut').waitFor();
    const text = await page.locator('.history-entry').filter({ hasText: '切れた子' }).textContent();
    expect(text.includes('途中で中断されたため、画像はありません') && text.includes('途中で中断された画像：候補1、候補2'),
      `the history says the job was cut short: ${text}`);
    await shot(page, 'history-stopped-and-cut');
    await page.context().close();
  });

  await test('in a new tab this run\'s cards keep the typed name and the kind, not the folder\'s', async () => {
    const single1 = resultFolder(resultsDir, '991204-100000_星野_ひかり', 'recipe.json', single('星野 ひかり', 'mascot'),
      { '候補1.png': ONE_PIXEL });
    const cast = resultFolder(resultsDir, '991204-100001_キャスト2人', 'cast.json', {
      members: [{ name: 'あお', gender: 'female' }, { name: 'みど', gender: 'female' }], engine: 'codex',
      created: '2099-12-04T10:00:01',
    });
    const records = [
      { id: 'named', count: 1, images: [`/files/${path.basename(single1)}/候補1.png`], errors: [], done: true, folder: single1 },
      { id: 'castjob', kind: 'cast', members: [{ name: 'あお' }, { name: 'みど' }], errors: [], done: true, folder: cast },
    ];
    const page = await openPage(undefined, true);
    await page.route('**/api/jobs', (route) => route.fulfill({ json: { jobs: records } }));
    // The run's real jobs, which the page already follows, go to the service.
    await page.route('**/api/job/*', (route) => {
      const record = records.find((entry) => route.request().url().endsWith(`/${entry.id}`));
      return record ? route.fulfill({ json: record }) : route.continue();
    });
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    await page.locator('.job[data-job="castjob"]').waitFor();
    const titles = await page.locator('#results .job .job-title h3').allTextContents();
    expect(titles.slice(0, 2).join('|') === '女性キャスト 2人|星野 ひかり（マスコット）', `the cards' titles: ${titles}`);
    await page.context().close();
  });

  await test('a usage refresh that fails says why and marks the figures shown as the earlier ones', async () => {
    const page = await openPage();
    const report = { five_hour: 40, five_hour_reset: '12/17 10:00', five_hour_cleared: false, week: 20,
      week_reset: '12/20 10:00', checked: '12/17 08:05', refreshing: false };
    const failure = 'Codex にサインインしていません。ターミナルで「codex login」を実行し、ChatGPT でサインインしてから「更新」を押してください。';
    // As the service does, every report after the failed refresh carries its reason, so that a
    // read the page makes after the click (a finished job of an earlier test asks for one) agrees.
    let refreshed = false;
    await page.route('**/api/quota*', (route) => {
      refreshed ||= new URL(route.request().url()).searchParams.has('refresh');
      return route.fulfill({ json: refreshed ? { ...report, refresh_error: failure } : report });
    });
    // The first reading, asked before the route, must not land after the refresh and clear its note.
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    await page.locator('#quota-refresh').click();
    await page.locator('#quota-note[data-kind="error"]').waitFor();
    const note = await page.locator('#quota-note').textContent();
    expect(note.includes('前回（12/17 08:05）の値') && note.includes('codex login'), `the note says why and how old: ${note}`);
    expect(await page.locator('#quota-five .quota-pct').textContent() === '40%', 'the old figures stay');
    expect(await page.locator('#quota-body').getAttribute('data-state') === 'old', 'and are marked old');
    await shot(page, 'quota-refresh-failed');
    await page.context().close();
  });

  await test('Codex signed in with an API key: said beside the tool choice and as the failure\'s headline', async () => {
    const auth = path.join(codexHome, 'auth.json');
    fs.mkdirSync(codexHome, { recursive: true });
    fs.writeFileSync(auth, JSON.stringify({ auth_mode: 'apikey', OPENAI_API_KEY: 'sk-test-never-shown' }));
    try {
      const page = await openPage();
      // A first visit with a sign-in missing opens the setup check by itself
      // (not where the check was marked as seen before, as under Wine).
      await page.waitForFunction(() => document.querySelector('#setup[open]')
        || localStorage.getItem('mirune.setup.seen.v1') === '1');
      if (await page.locator('#setup[open]').count()) await page.locator('#setup-close').click();
      const hint = page.locator('#engine-hint');
      await hint.waitFor();
      expect((await hint.textContent()).includes('API キー') && (await hint.textContent()).includes('codex login'),
        `the hint says what to do: ${await hint.textContent()}`);
      expect(!(await page.content()).includes('sk-test-never-shown'), 'the key never reaches the page');

      await page.locator('[data-text="free"]').fill('standin-apikey');
      await page.locator('#count [data-count="1"]').click();
      await page.locator('#generate').click();
      const failure = page.locator('.job .failure[data-cause="not_chatgpt"]').first();
      await failure.waitFor({ timeout: 60000 });
      const title = await failure.locator('.failure-title').textContent();
      expect(title.includes('ChatGPT でサインインしていない'), `the headline is the reason: ${title}`);
      expect((await failure.locator('.failure-advice').textContent()).includes('codex login'), 'the advice names codex login');
      await shot(page, 'codex-api-key');
      await page.context().close();
    } finally {
      fs.rmSync(auth, { force: true });
    }
  });

  await test('a service failure without words of its own still says what to do', async () => {
    const page = await openPage(undefined, true);
    await page.route('**/api/preview', (route) => route.fulfill({ status: 502, body: 'Bad Gateway' }));
    await page.locator('.part[data-part="eyes"] .pick-card[data-value="2"]').click();
    await page.locator('#preview-status').filter({ hasText: '起動し直して' }).waitFor();
    await page.context().close();
  });
}
