// Page tests of the usage limit as a pause: a job card whose pictures wait
// for the Codex usage to come back (上限待ち, the time and a live countdown,
// 中止, 待たずに終える and Gemini で描く), a card that follows its job taken up
// again after a restart, the setting to wait, the pictures each usage window
// has left and the notice before a job that would reach the limit, and the
// history's entries that wait. The service's answers are made up here, as
// the service would give them. Run by run.mjs.

import fs from 'node:fs';
import path from 'node:path';

import { cutTexts } from './ux_tests.mjs';

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
const ONE_PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');
const LIMIT_RAW = "生成に失敗: ERROR: You've hit your usage limit. Upgrade to Pro or try again later.";

// Serves made-up jobs: /api/generate answers the next record's id and
// /api/job/<id> the record as it is at that moment (a test changes it as the
// service would); `polls[id]` keeps when each was read. Other ids go to the
// service (the run's real jobs of earlier tests).
async function fakeJobs(page, records) {
  let next = 0;
  const polls = {};
  await page.route('**/api/generate', (route) => route.fulfill({ json: { id: records[next++].id } }));
  await page.route('**/api/job/*', (route) => {
    const id = decodeURIComponent(route.request().url().split('/').pop());
    const record = records.find((entry) => entry.id === id);
    if (!record) return route.continue();
    (polls[id] ||= []).push(Date.now());
    return record.gone ? route.fulfill({ status: 404, json: { error: 'ありません' } }) : route.fulfill({ json: record });
  });
  return polls;
}

// Starts the made-up jobs one after the other with `count` candidates each
// and answers their cards.
async function startFakeJobs(page, records, count) {
  await page.locator(`#count [data-count="${count}"]`).click();
  const cards = [];
  for (const record of records) {
    await page.locator('#generate').click(); // waits out the pause after the last start
    cards.push(page.locator(`.job[data-job="${record.id}"]`));
    await cards.at(-1).waitFor();
  }
  return cards;
}

const waitingRecord = (id, count, wait, extra = {}) => ({
  id, count, images: [], errors: [], causes: [], done: false, started: Date.now() / 1000, waiting: [], places: [],
  limit_wait: { window: 'five_hour', gemini: true, ...wait }, ...extra,
});

// The local clock time of `until` as the page shows it (the browser's time
// zone), with the month and day when it is not today.
const clockOf = (page, until) => page.evaluate((at) => {
  const d = new Date(at * 1000);
  const pad = (n) => String(n).padStart(2, '0');
  const today = new Date().toDateString() === d.toDateString();
  return `${today ? '' : `${pad(d.getMonth() + 1)}/${pad(d.getDate())} `}${pad(d.getHours())}:${pad(d.getMinutes())}`;
}, until);

// The seconds a countdown "あと h:mm:ss" names.
function secondsLeft(text) {
  const match = /あと (\d+):(\d\d):(\d\d)）$/.exec(text);
  return match ? Number(match[1]) * 3600 + Number(match[2]) * 60 + Number(match[3]) : NaN;
}

export async function registerLimitWaitTests({ test, expect, openPage, shot, resultsDir }) {
  await test('a job at the usage limit: 上限待ち slots, a countdown to the local time, a slower poll, and 待たずに終える and Gemini で描く sent', async () => {
    const page = await openPage(undefined, true); // the 409 below is the service's answer, not a fault
    const until = Math.floor(Date.now() / 1000) + 6442;
    const record = waitingRecord('limit-card', 3, { pictures: [2, 3], until }, { images: ['/files/limit-card/候補1.png'] });
    const polls = await fakeJobs(page, [record]);
    await page.route('**/files/limit-card/**', (route) => route.fulfill({ body: ONE_PIXEL, contentType: 'image/png' }));
    const sent = [];
    let answer = { status: 409, json: { error: 'この生成には上限待ちの画像がありません。' } };
    await page.route('**/api/limit', (route) => {
      const body = route.request().postDataJSON();
      sent.push(body);
      if (answer.status === 200 && body.action === 'finish') {
        // As the service ends the waiting pictures: failed, with the usual cause.
        delete record.limit_wait;
        Object.assign(record, { done: true, seconds: 30, errors: [`候補2: ${LIMIT_RAW}`, `候補3: ${LIMIT_RAW}`],
          causes: ['usage_limit', 'usage_limit'] });
      }
      return route.fulfill(answer);
    });
    const [card] = await startFakeJobs(page, [record], 3);

    await card.locator('.slot.is-limit').nth(1).waitFor();
    const clock = await clockOf(page, until);
    const slots = card.locator('.slot');
    expect(await slots.nth(0).getAttribute('class') === 'slot is-done', 'the first candidate is drawn');
    for (const at of [1, 2]) {
      const text = await slots.nth(at).locator('.slot-body').innerText();
      expect(text.replace(/\s+/g, ' ') === `上限待ち ${clock} から`, `a waiting slot says so with its time: ${text}`);
      expect(await slots.nth(at).locator('.spinner').count() === 0, 'a waiting slot does not spin as a drawing one does');
    }
    await card.locator('.job-meta .badge.is-limit').filter({ hasText: '上限待ち' }).waitFor();

    const sentence = card.locator('.limit-text');
    const first = await sentence.textContent();
    expect(first.startsWith(`使用量の上限です。${clock} に自動で続きを描きます（あと `), `the card says when: ${first}`);
    const left = secondsLeft(first);
    expect(left <= 6442 && left > 6442 - 120, `the countdown counts from the time given: ${first}`);
    // It ticks by itself, between the card's reads of its record.
    await page.waitForFunction((before) => document.querySelector('.job[data-job="limit-card"] .limit-text').textContent !== before, first);
    expect(secondsLeft(await sentence.textContent()) < left, 'the countdown goes down');
    const buttons = await card.locator('.limit-actions button').allTextContents();
    expect(buttons.join('|') === '待たずに終える|Gemini で描く|中止', `the card offers the three ways: ${buttons}`);
    await card.scrollIntoViewIfNeeded();
    await shot(page, 'limit-wait-card-1280');
    await page.setViewportSize({ width: 1024, height: 768 });
    await card.scrollIntoViewIfNeeded();
    await shot(page, 'limit-wait-card-1024');

    // A job that only waits is read less often than one that draws.
    for (const started = Date.now(); polls['limit-card'].length < 3; await sleep(100)) {
      expect(Date.now() - started < 60000, 'the card stopped reading its record');
    }
    const gaps = polls['limit-card'].slice(1, 3).map((at, i) => at - polls['limit-card'][i]);
    expect(gaps.every((gap) => gap >= 4000), `reads while only waiting come seconds apart: ${gaps}`);

    // The service's refusal is said on the card in its own words.
    await card.locator('.limit-gemini').click();
    await card.locator('.limit-error').filter({ hasText: 'この生成には上限待ちの画像がありません。' }).waitFor();
    expect(JSON.stringify(sent[0]) === '{"id":"limit-card","action":"gemini"}', `Gemini で描く sends: ${JSON.stringify(sent[0])}`);
    expect(await card.locator('.limit-finish').isEnabled(), 'after a refusal the buttons can be used again');

    answer = { status: 200, json: { ok: true } };
    await card.locator('.limit-finish').click();
    await card.locator('.badge.is-warn').filter({ hasText: '1/3枚できました' }).waitFor();
    expect(JSON.stringify(sent[1]) === '{"id":"limit-card","action":"finish"}', `待たずに終える sends: ${JSON.stringify(sent[1])}`);
    expect(await card.locator('.limit-wait').count() === 0, 'the notice goes with the wait');
    expect(await card.locator('.slot.is-error').count() === 2, 'the waiting pictures end as failed');
    const failure = card.locator('.failure[data-cause="usage_limit"]');
    expect((await failure.locator('.failure-title').textContent()).startsWith('候補2、候補3:'), 'one explanation for both');
    expect((await failure.locator('.failure-advice').textContent()).includes('もう一度生成'), 'with the usual advice');
    await page.context().close();
  });

  await test('the wait\'s words: Gemini で描く only where offered, 中止 sent, no guessed time, another day\'s date, and zero reached', async () => {
    const page = await openPage();
    const now = Math.floor(Date.now() / 1000);
    const records = [
      waitingRecord('limit-unknown', 1, { pictures: [1], until: null, window: null, gemini: false }),
      waitingRecord('limit-days', 1, { pictures: [1], until: now + 2 * 86400 + 600, window: 'week' }),
      waitingRecord('limit-soon', 1, { pictures: [1], until: now + 4 }),
    ];
    await fakeJobs(page, records);
    const stops = [];
    await page.route('**/api/stop', (route) => {
      stops.push(route.request().postDataJSON());
      return route.fulfill({ json: { ok: true } });
    });
    const [unknown, days, soon] = await startFakeJobs(page, records, 1);
    await soon.locator('.limit-text').waitFor();

    await unknown.locator('.limit-text').waitFor();
    const plain = await unknown.locator('.limit-text').textContent();
    expect(plain === '使用量の上限です。次に使用量を読んだときに、いつ続きを描くかが決まります。', `no time is guessed: ${plain}`);
    expect(await unknown.locator('.slot-when').textContent() === '', 'nor in the slot');
    expect(await unknown.locator('.limit-gemini').isHidden(), 'Gemini で描く only where the service offers it');
    await unknown.locator('.limit-actions .job-stop').click();
    await page.waitForFunction(() => document.querySelector('.job[data-job="limit-unknown"] .job-stop')?.disabled);
    expect(JSON.stringify(stops) === '[{"id":"limit-unknown"}]', `中止 sends: ${JSON.stringify(stops)}`);

    const date = await clockOf(page, records[1].limit_wait.until);
    const later = await days.locator('.limit-text').textContent();
    expect(later.startsWith(`使用量の上限です。${date} に自動で続きを描きます（あと 48:`), `another day names its date: ${later}`);
    expect(await days.locator('.limit-gemini').isVisible(), 'Gemini で描く where agy is installed');

    // At zero the card says it reads the usage first, never a negative time.
    await page.waitForFunction(() => document.querySelector('.job[data-job="limit-soon"] .limit-text').textContent.includes('確かめて'));
    const zero = await soon.locator('.limit-text').textContent();
    expect(zero === '使用量の上限です。戻ったか使用量を確かめてから続きを描きます…', `at zero: ${zero}`);

    // The pictures start again: the card notices and draws.
    delete records[1].limit_wait;
    records[1].waiting = [];
    await days.locator('.badge.is-running').filter({ hasText: '生成中' }).waitFor();
    expect(await days.locator('.slot.is-limit').count() === 0 && await days.locator('.slot .spinner').count() === 1,
      'the slots draw again');
    expect(await days.locator('.limit-wait').count() === 0 && await days.locator('.job-meta .job-stop').count() === 1,
      'the notice goes and 中止 is back in the card\'s head');
    await page.context().close();
  });

  await test('a cast handed to Gemini at the limit: its group picture waits next, and can be acted on again', async () => {
    const page = await openPage();
    const until = Math.floor(Date.now() / 1000) + 1800;
    const record = waitingRecord('limit-cast', 0, { pictures: [1, 2], until }, {
      kind: 'cast', members: [{ name: 'あお' }, { name: 'みど' }], want_group: true, group_status: '' });
    delete record.count;
    await fakeJobs(page, [record]);
    await page.route('**/api/cast/generate', (route) => route.fulfill({ json: { id: record.id } }));
    await page.route('**/files/limit-cast/**', (route) => route.fulfill({ body: ONE_PIXEL, contentType: 'image/png' }));
    const sent = [];
    await page.route('**/api/limit', (route) => {
      sent.push(route.request().postDataJSON());
      // As the service goes on: Gemini draws the members, then the group picture meets the limit.
      Object.assign(record, { members: [{ name: 'あお', image: '/files/limit-cast/01_あお.png' }, { name: 'みど', image: '/files/limit-cast/02_みど.png' }],
        limit_wait: { ...record.limit_wait, pictures: ['group'] } });
      return route.fulfill({ json: { ok: true } });
    });
    await page.locator('#tab-cast').click();
    await page.locator('#cast-count').fill('2');
    await page.locator('#cast-plan').click();
    await page.locator('.member').nth(1).waitFor();
    await page.locator('#cast-group').check();
    await page.locator('#cast-generate').click();
    const card = page.locator('.job[data-job="limit-cast"]');
    await card.locator('.slot.is-limit').nth(1).waitFor();
    await card.locator('.limit-gemini').click();
    await card.locator('.group .badge.is-limit').waitFor();
    const clock = await clockOf(page, until);
    expect(await card.locator('.group').textContent() === `集合絵は上限待ちです（${clock} から）`, `the group picture waits: ${await card.locator('.group').textContent()}`);
    expect(JSON.stringify(sent) === '[{"id":"limit-cast","action":"gemini"}]', `Gemini で描く sends: ${JSON.stringify(sent)}`);
    await page.waitForFunction(() => !document.querySelector('.job[data-job="limit-cast"] .limit-gemini').disabled);
    expect(await card.locator('.limit-gemini').textContent() === 'Gemini で描く', 'the buttons are ready for the group picture\'s wait');
    expect(await card.locator('.job-meta .badge').textContent() === '上限待ち', 'the card waits, drawing nothing');
    await page.context().close();
  });

  await test('a card whose job waited at the limit follows it when the restarted service took it up again', async () => {
    const page = await openPage(undefined, true); // the old job's 404 is the point
    const folder = path.join(resultsDir, '991206-100000_戻る子');
    const wait = { pictures: [2], until: Math.floor(Date.now() / 1000) + 3600 };
    const before = waitingRecord('limit-before', 2, wait, { folder, waiting: [], errors: [`候補1: ${LIMIT_RAW}`], causes: ['usage_limit'] });
    const after = waitingRecord('limit-after', 2, wait, { folder, errors: [`候補1: ${LIMIT_RAW}`], causes: ['usage_limit'] });
    await fakeJobs(page, [before, after]);
    let restarted = false;
    await page.route('**/api/jobs', (route) => (restarted ? route.fulfill({ json: { jobs: [after] } }) : route.continue()));
    await page.locator('[data-text="name"]').fill('戻る子');
    const [card] = await startFakeJobs(page, [before], 2);
    await card.locator('.slot.is-limit').waitFor();
    before.gone = true;
    restarted = true;
    const fresh = page.locator('.job[data-job="limit-after"]');
    await fresh.locator('.slot.is-limit').waitFor();
    expect(await page.locator('.job[data-job="limit-before"]').count() === 0, 'the old card gives its place');
    expect(await fresh.locator('.job-title h3').textContent() === '戻る子（女性）', 'with its title');
    expect(await fresh.locator('.badge.is-error').count() === 0, 'the card does not say the job was lost');
    expect(await fresh.locator('.limit-text').isVisible(), 'it goes on counting down');
    await page.context().close();
  });

  await test('the setting to wait at the limit is read, saved, and goes back when the service does not take it', async () => {
    const page = await openPage(undefined, true); // the refused save is the point
    let saved = true;
    let refuse = false;
    const posts = [];
    await page.route('**/api/settings', async (route) => {
      const reply = await route.fetch();
      return route.fulfill({ json: { ...(await reply.json()), wait_at_limit: saved } });
    });
    await page.route('**/api/settings/limit', (route) => {
      const body = route.request().postDataJSON();
      posts.push(body);
      if (refuse) return route.fulfill({ status: 500, json: { error: '設定ファイルに書けませんでした。' } });
      saved = body.wait;
      return route.fulfill({ json: { wait_at_limit: saved } });
    });
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    const box = page.locator('#wait-at-limit');
    await page.locator('#wait-at-limit:enabled').waitFor(); // once the service has said
    expect((await page.locator('#wait-at-limit-field').textContent()).trim() === '上限に達したら、戻るのを待って続きを描く', 'the setting\'s words');
    expect(await box.isChecked(), 'on, as the service says');

    await box.click();
    await page.waitForFunction(() => !document.querySelector('#wait-at-limit').disabled);
    expect(JSON.stringify(posts) === '[{"wait":false}]', `the change is sent: ${JSON.stringify(posts)}`);
    expect(!(await box.isChecked()), 'and stays');
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    await page.locator('#wait-at-limit:enabled').waitFor();
    expect(!(await box.isChecked()), 'a new visit reads it from the service');

    refuse = true;
    await box.click();
    await page.locator('#toast').filter({ hasText: '設定ファイルに書けませんでした。' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('#wait-at-limit').disabled);
    expect(!(await box.isChecked()), 'a change the service did not take goes back');
    expect(posts.length === 2 && posts[1].wait === true, `the second change was asked: ${JSON.stringify(posts)}`);
    await page.context().close();
  });

  await test('the pictures each window has left stand beside its figure, and a job that would reach the limit is told so', async () => {
    const page = await openPage();
    const report = { five_hour: 62, five_hour_reset: '12/17 19:40', five_hour_cleared: false, week: 20,
      week_reset: '12/20 10:00', checked: '12/17 18:00', refreshing: false, pictures_left: { five_hour: 3, week: 30 } };
    let reply = report;
    await page.route('**/api/quota*', (route) => route.fulfill({ json: reply }));
    await page.route('**/api/settings', async (route) => route.fulfill({ json: { ...(await (await route.fetch()).json()), wait_at_limit: true } }));
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    await page.waitForFunction(() => document.querySelector('#quota-five .quota-left').textContent !== '');
    // Each window's figure and what it has left read as one phrase, on one line.
    for (const [id, phrase] of [['#quota-five', '62%（あと約 3 枚）'], ['#quota-week', '20%（あと約 30 枚）']]) {
      const read = await page.locator(id).evaluate((row) => {
        const pct = row.querySelector('.quota-pct').getBoundingClientRect();
        const left = row.querySelector('.quota-left').getBoundingClientRect();
        return { text: row.querySelector('.quota-pct').textContent + row.querySelector('.quota-left').textContent,
          beside: left.left >= pct.right - 1 && left.left - pct.right < 12 && Math.abs(left.top - pct.top) < 6 };
      });
      expect(read.text === phrase && read.beside, `${id}: "${read.text}", beside its figure: ${read.beside}`);
    }

    // Four candidates with three left in the fullest window: said, not refused.
    const notice = page.locator('#generate-reach');
    await page.locator('#count [data-count="3"]').click();
    expect(await notice.isHidden(), 'three pictures fit');
    await page.locator('#count [data-count="4"]').click();
    expect(await notice.textContent() === 'この 4 枚で上限に届きそうです（あと約 3 枚）', `the notice: ${await notice.textContent()}`);
    expect(await page.locator('#generate').isEnabled(), 'the button stays');
    await page.locator('#engine').selectOption('gemini');
    expect(await notice.isHidden(), 'Gemini does not use the Codex usage');
    await page.locator('#engine').selectOption('codex');
    expect(await notice.isVisible(), 'back to Codex, back the notice');

    for (const width of [1280, 1024]) {
      await page.setViewportSize({ width, height: 800 });
      await page.waitForFunction(() => document.documentElement.scrollWidth <= window.innerWidth);
      const cut = await cutTexts(page, '.quota-row > *, .quota-wait span, .reach-note');
      expect(cut.length === 0, `${width} wide: ${cut.join('; ')}`);
      const outside = await page.evaluate(() => {
        const box = document.querySelector('.quota').getBoundingClientRect();
        return [...document.querySelectorAll('.quota-row > *, .quota-wait')].filter((node) => node.getBoundingClientRect().right > box.right + 1)
          .map((node) => node.textContent);
      });
      expect(outside.length === 0, `${width} wide, beyond the usage area: ${outside}`);
      await shot(page, `limit-topbar-and-notice-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });

    // A cast: its members, and the group picture when asked for.
    reply = { ...report, pictures_left: { five_hour: 30, week: 3 } };
    await page.locator('#quota-refresh').click();
    await page.waitForFunction(() => document.querySelector('#quota-week .quota-left').textContent === '（あと約 3 枚）');
    await page.locator('#tab-cast').click();
    await page.locator('#cast-engine').selectOption('codex');
    await page.locator('#cast-count').fill('3');
    await page.locator('#cast-plan').click();
    await page.locator('.member').nth(2).waitFor();
    const castNotice = page.locator('#cast-reach');
    await page.locator('#cast-group').uncheck();
    expect(await castNotice.isHidden(), 'three members fit');
    await page.locator('#cast-group').check();
    expect(await castNotice.textContent() === 'この 4 枚で上限に届きそうです（あと約 3 枚）', `the cast's notice: ${await castNotice.textContent()}`);
    for (const width of [1280, 1024]) {
      await page.setViewportSize({ width, height: 800 });
      await shot(page, `limit-cast-notice-${width}`);
    }

    // Nothing learned: nothing said.
    reply = { ...report };
    delete reply.pictures_left;
    await page.locator('#quota-refresh').click();
    await page.waitForFunction(() => document.querySelector('#quota-five .quota-left').textContent === '');
    expect(await castNotice.isHidden(), 'no notice without a learned cost');
    expect(await page.locator('#quota-week .quota-left').textContent() === '', 'no figure without a learned cost');
    await page.context().close();
  });

  await test('the history shows pictures that wait at the limit as 上限待ち with their time, not as failed or cut short', async () => {
    const write = (name, recipeFile, recipe, files) => {
      const dir = path.join(resultsDir, name);
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(dir, recipeFile), JSON.stringify(recipe));
      for (const [file, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, file), bytes);
    };
    write('991207-100000_待つ子', 'recipe.json', { selection: { gender: 'female', name: '待つ子' }, engine: 'codex', prompt: 'p',
      refs: [], created: '2099-12-07T10:00:00' }, { '候補1.png': ONE_PIXEL, 'slots.json': JSON.stringify({ count: 3, failed: [], running: true }) });
    write('991207-100001_待つキャスト', 'cast.json', { members: [{ name: 'あお', gender: 'female', notes: '待つ' }, { name: 'みど', gender: 'female' },
      { name: 'きい', gender: 'female' }], engine: 'codex', created: '2099-12-07T10:00:01' },
    { '01_あお.png': ONE_PIXEL, 'slots.json': JSON.stringify({ count: 3, failed: [], running: true }) });
    const until = Math.floor(Date.now() / 1000) + 3600;
    const waits = { '991207-100000_待つ子': { pictures: [2, 3], until }, '991207-100001_待つキャスト': { pictures: [2, 3, 'group'], until: null } };
    const page = await openPage();
    await page.route((url) => url.pathname === '/api/history', async (route) => {
      const answer = await (await route.fetch()).json();
      for (const entry of answer.entries || []) {
        if (waits[entry.folder]) entry.limit_wait = waits[entry.folder];
      }
      return route.fulfill({ json: answer });
    });
    await page.locator('#tab-history').click();
    await page.locator('#history-text').fill('待つ');
    const single = page.locator('.history-entry[data-folder="991207-100000_待つ子"]');
    const cast = page.locator('.history-entry[data-folder="991207-100001_待つキャスト"]');
    await single.waitFor();
    await cast.waitFor();
    const clock = await clockOf(page, until);
    expect(await single.locator('.limit-line').textContent()
      === `上限待ちの画像：候補2、候補3（使用量の上限です。${clock} に自動で続きを描きます）`, `the single's line: ${await single.locator('.limit-line').textContent()}`);
    expect(await cast.locator('.limit-line').textContent()
      === '上限待ちの画像：みど、きい、集合絵（使用量の上限です。次に使用量を読んだときに、いつ続きを描くかが決まります）',
    `the cast's line: ${await cast.locator('.limit-line').textContent()}`);
    for (const entry of [single, cast]) {
      expect(await entry.locator('.job-title .badge.is-limit').textContent() === '上限待ち', 'the entry is marked');
      const text = await entry.textContent();
      expect(!text.includes('できなかった画像') && !text.includes('中断') && !text.includes('生成中の画像'),
        `a waiting picture is neither failed, cut short nor drawing: ${text}`);
    }
    await shot(page, 'limit-history');
    await page.context().close();
  });
}
