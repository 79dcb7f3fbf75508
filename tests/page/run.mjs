#!/usr/bin/env node
// The page of ミルネ in headless Chromium against a real mirune-server that
// uses the stand-in tools, a temporary HOME and a temporary resource root (so
// nothing is written into the source tree). Prints one line per test and
// "N passed, N failed" at the end; exits non-zero when a test failed.
//
//   node tests/page/run.mjs --server build/service/mirune-server [--shots DIR] [--only REGEX]
//   node tests/page/run.mjs --wine-server PATH/mirune-server.exe --standins DIR [--only REGEX]
//
// The second form runs the installed Windows service under Wine, as
// tests/wine/README.md describes; only some tests are written for it (see there).
//
// Skips (exit 0) only when there is no Chromium to drive.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { waitForPort, waitUntilServing } from '../wine/wine_service.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SOURCE = path.resolve(HERE, '..', '..');
const CHROMIUM = process.env.MIRUNE_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_FLAGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

function option(name) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
}

const serverPath = option('--server') && path.resolve(option('--server'));
const wineServer = option('--wine-server') && path.resolve(option('--wine-server'));
const standins = option('--standins') && path.resolve(option('--standins'));
const shots = option('--shots') || process.env.MIRUNE_PAGE_SHOTS;
const only = option('--only') && new RegExp(option('--only'));
if (wineServer ? !fs.existsSync(wineServer) || !standins : !serverPath || !fs.existsSync(serverPath)) {
  console.error(`page tests: no server at ${wineServer ?? serverPath ?? '(give --server PATH)'}`
    + `${wineServer && !standins ? ' (and give --standins DIR)' : ''}`);
  process.exit(2);
}
const wine = wineServer && await import('../wine/wine_service.mjs');
// A missing Chromium skips the page tests (CTest shows them as not run), except
// where every test must run (scripts/run_tests.sh, which installs it first).
if (!fs.existsSync(CHROMIUM)) {
  const required = Boolean(process.env.MIRUNE_REQUIRE_ALL);
  console.log(`page tests ${required ? 'failed' : 'skipped'}: no Chromium at ${CHROMIUM}`);
  process.exit(required ? 1 : 77);
}
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  console.error('page tests: playwright-core is missing; run "npm install" in tests/page (scripts/setup.sh --test does)');
  process.exit(1);
}

// ---- the world the server runs in --------------------------------------------

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mirune-page-'));
const home = path.join(work, 'home');
const root = path.join(work, 'root');
fs.mkdirSync(home);
fs.mkdirSync(path.join(root, 'app'), { recursive: true });
for (const entry of ['character_catalog.yaml', 'fonts', 'app/styles.yaml', 'app/static', 'app/refs']) {
  fs.symlinkSync(path.join(SOURCE, entry), path.join(root, entry));
}


const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Where the service keeps the Codex tool's state and its results: the
// temporary HOME and resource root here, the Wine prefix's profile there.
const wineProfile = wine && wine.wineProfile();
const codexHome = wine ? path.join(wineProfile, '.codex') : path.join(home, '.codex');
const resultsDir = wine ? wine.wineResultsFolder(wineProfile) : path.join(root, '作ったキャラ');

// On `port` when given (a restart keeps the page's address), else on one
// the system chooses, which the server's start line names. `extraEnv` adds
// to (or replaces in) the service's environment: a stand-in tool's mode, a
// PATH of a test's own.
async function startServer(port, extraEnv = {}) {
  if (wine) return wine.startWineService({ exe: wineServer, standins, port, cwd: work });
  const env = {
    ...process.env,
    HOME: home,
    PATH: `${path.join(SOURCE, 'tests', 'stand_ins')}${path.delimiter}${process.env.PATH}`,
    MIRUNE_SOURCE_ROOT: root,
    ...extraEnv,
  };
  delete env.MIRUNE_EPHEMERAL;
  const child = spawn(serverPath, ['--port', String(port || 0), '--no-browser', '--no-quota-refresh'],
    { env, cwd: work, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  port = port || await waitForPort(child, () => output, 60);
  const base = `http://127.0.0.1:${port}`;
  await waitUntilServing(child, base, () => output, 60);
  return { child, base, port, output: () => output };
}

// ---- a tiny runner ---------------------------------------------------------------

const results = [];
const consoleErrors = [];

async function test(name, body) {
  if (only && !only.test(name)) return;
  const started = Date.now();
  try {
    await body();
    results.push(true);
    console.log(`ok    ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  } catch (error) {
    results.push(false);
    console.log(`FAIL  ${name}\n      ${String(error && error.stack || error).split('\n').slice(0, 6).join('\n      ')}`);
  }
}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

async function shot(page, name) {
  if (!shots) return;
  fs.mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: false });
}

// The size of a JPEG from its first frame header.
function jpegSize(bytes) {
  let at = 2;
  while (at < bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    }
    at += 2 + length;
  }
  return null;
}

// ---- the tests ---------------------------------------------------------------------

let server = await startServer();
// However this run ends, the server and the temporary folders go with it.
process.on('exit', () => {
  server.child.kill();
  fs.rmSync(work, { recursive: true, force: true });
});
let browser;
try {
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
} catch (error) {
  console.log(`FAIL  Chromium starts\n      ${error.message.split('\n')[0]}`);
  console.log('0 passed, 1 failed');
  process.exit(1);
}

// Closes the pages that earlier tests left open, but `keep`'s: before the
// service goes down on purpose, since their polls would then fail (connection
// refused, or 404 for a job the new service never had).
async function closeOtherPages(keep) {
  for (const context of browser.contexts()) {
    if (context !== keep?.context()) await context.close();
  }
}

// `quiet`: a page whose failed requests are the point of its test, so its
// console errors are not collected.
async function openPage(viewport = { width: 1280, height: 800 }, quiet = false) {
  const context = await browser.newContext({ viewport, locale: 'ja-JP' });
  // Under Wine the stand-in system lacks what a real one has (Node.js beside
  // the tools, a sign-in the check can read), so the setup check would open
  // over every page; it is tested on its own in the Linux run.
  if (wine) await context.addInitScript(() => localStorage.setItem('mirune.setup.seen.v1', '1'));
  const page = await context.newPage();
  // A test that provokes failed requests on purpose sets page.expectErrors.
  page.on('console', (message) => {
    if (message.type() !== 'error' || quiet || page.expectErrors) return;
    // A failed resource's message does not name it; its location does.
    const resource = message.location()?.url;
    consoleErrors.push(`${message.text()}${resource ? ` (${resource})` : ''} @ ${page.url()}`);
  });
  page.on('pageerror', (error) => consoleErrors.push(`page error: ${error.message}`));
  // A bound on a hang, not a pace: a loaded machine gets there well within it.
  page.setDefaultTimeout(60000);
  await page.goto(`${server.base}/`);
  await page.locator('.part[data-part="style"] .pick-card').first().waitFor();
  await page.waitForFunction(() => !document.querySelector('#preview').classList.contains('is-stale'));
  // The rest of the page (top bar, results, cast tab) is set up after the first screen.
  await page.waitForFunction(() => document.body.dataset.ready === 'true');
  return page;
}

const previewText = (page) => page.locator('#preview').textContent();

async function settledPreview(page) {
  await page.waitForTimeout(300);
  await page.waitForFunction(() => !document.querySelector('#preview').classList.contains('is-stale'));
  return previewText(page);
}

// Whether every picture of the locator has loaded, given up to 60 s to do so
// (a slot is shown done before its picture has arrived).
async function imagesLoaded(locator) {
  for (const started = Date.now(); ; await sleep(100)) {
    const loaded = await locator.evaluateAll(
      (imgs) => imgs.length > 0 && imgs.every((img) => img.complete && img.naturalWidth > 0));
    if (loaded || Date.now() - started > 60000) return loaded;
  }
}

// Clicks a button that starts a job and gives the new job's card, found by
// the id the service answered: the run's earlier jobs come back into the list
// on every load, so "the first card" may still be one of them.
async function startJob(page, button = '#generate') {
  const [reply] = await Promise.all([
    page.waitForResponse((response) => /\/api\/(cast\/)?generate$/.test(new URL(response.url()).pathname)),
    page.locator(button).click(),
  ]);
  const { id } = await reply.json();
  return page.locator(`.job[data-job="${id}"]`);
}

await test('every thumbnail of the three part lists answers 200 with a 3:4 JPEG', async () => {
  const problems = [];
  let checked = 0;
  for (const gender of ['female', 'male', 'mascot']) {
    const parts = await (await fetch(`${server.base}/api/parts?gender=${gender}`)).json();
    for (const part of parts) {
      for (const item of part.items) {
        if (!item.thumb) continue;
        const reply = await fetch(`${server.base}/${item.thumb}`);
        const type = reply.headers.get('content-type') || '';
        const bytes = Buffer.from(await reply.arrayBuffer());
        const size = reply.ok ? jpegSize(bytes) : null;
        checked += 1;
        if (reply.status !== 200 || !type.startsWith('image/jpeg')) {
          problems.push(`${gender} ${item.thumb}: ${reply.status} ${type}`);
        } else if (!size || size.width * 4 !== size.height * 3) {
          problems.push(`${gender} ${item.thumb}: not 3:4 (${size && `${size.width}x${size.height}`})`);
        }
      }
    }
  }
  expect(checked > 100, `only ${checked} thumbnails named`);
  expect(problems.length === 0, problems.join('\n'));
});

await test('choosing parts, a free colour and the tabs change the preview', async () => {
  const page = await openPage();
  let text = await previewText(page);
  expect(text.includes('Female character.'), `women's preview expected, got ${text}`);
  expect(!text.includes('Eyes:'), 'no eyes line before a choice');
  expect((await page.locator('#preview-refs').textContent()) === '添付なし', 'no sheet before a choice');

  const eyes = page.locator('.part[data-part="eyes"]');
  const third = eyes.locator('.pick-card[data-value="3"]');
  await third.click();
  text = await settledPreview(page);
  expect(/Eyes: .+/.test(text), `eyes line expected after choosing, got ${text}`);
  expect(text.includes('option 3'), 'the eye sheet note names option 3');
  expect((await page.locator('#preview-refs').textContent()).includes('eyes_C_bw.png'), 'the sheet is named');
  expect(await third.getAttribute('aria-checked') === 'true', 'the chosen card is marked');
  const label = await third.locator('.pick-label').textContent();
  expect(await eyes.locator('.part-current').textContent() === label, 'the part shows its chosen label');

  await page.locator('.part[data-part="hair_color"] [data-free-color]').fill('ash pink');
  text = await settledPreview(page);
  expect(text.includes('hair color: ash pink'), `free hair colour expected, got ${text}`);
  expect(await page.locator('.part[data-part="hair_color"] [role="radio"][aria-checked="true"]').count() === 0,
    'no patch is marked for a colour of the user\'s own');

  // Keyboard: the arrow keys move between options and Space chooses.
  await eyes.locator('.pick-card[data-value="3"]').focus();
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Space');
  text = await settledPreview(page);
  expect(text.includes('option 2'), `arrow and space should choose eyes 2, got ${text}`);

  await eyes.locator('.pick-card.omakase').click();
  text = await settledPreview(page);
  expect(!text.includes('Eyes:') && !text.includes('option'), 'おまかせ removes the eyes line');
  await shot(page, 'female');

  await page.locator('#tab-male').click();
  await page.locator('.part[data-part="facial_hair"]').waitFor();
  text = await settledPreview(page);
  expect(text.includes('Male character.'), `men's preview expected, got ${text}`);
  expect(!text.includes('ash pink'), 'the women\'s choices stay with the women');
  await shot(page, 'male');

  await page.locator('#tab-mascot').click();
  await page.locator('.part[data-part="stance"]').waitFor();
  await page.locator('[data-text="motif"]').fill('ペンギン');
  text = await settledPreview(page);
  expect(text.includes('Subject: a ペンギン mascot.'), `mascot preview expected, got ${text}`);
  await shot(page, 'mascot');

  await page.locator('#tab-female').click();
  await page.locator('.part[data-part="bangs"]').waitFor();
  text = await settledPreview(page);
  expect(text.includes('hair color: ash pink'), 'coming back keeps the women\'s choices');
  await page.locator('#clear-all').click();
  text = await settledPreview(page);
  expect(text.split('\n').length === 3, `clearing all leaves the three fixed lines, got ${text}`);
  await page.context().close();
});

await test('two candidates arrive as two pictures, with the folder and a large view', async () => {
  const page = await openPage();
  await page.locator('[data-text="name"]').fill('テスト花子');
  await page.locator('#count [data-count="2"]').click();
  const card = await startJob(page);
  await card.locator('.job-title h3').filter({ hasText: 'テスト花子' }).waitFor();
  await card.locator('.slot.is-done').nth(1).waitFor({ timeout: 60000 });
  expect(await imagesLoaded(card.locator('.slot img')), 'both candidate pictures load');
  await card.locator('.badge.is-done').waitFor();
  const folder = await card.locator('.folder').textContent();
  expect(folder.includes('テスト花子'), `the result folder is shown, got ${folder}`);
  expect(/\d+:\d\d/.test(await card.locator('.timer').textContent()), 'the elapsed time is shown');
  await shot(page, 'generated');
  await card.locator('.slot .zoom').first().click();
  await page.locator('#lightbox[open] img').waitFor();
  expect(await imagesLoaded(page.locator('#lightbox img')), 'the large picture loads');
  await page.keyboard.press('Escape');
  await page.locator('#lightbox[open]').waitFor({ state: 'detached' });
  await page.context().close();
});

await test('a failed candidate says in its slot why, and the tool\'s words are one click away', async () => {
  const page = await openPage();
  await page.locator('[data-text="free"]').fill('standin-nologin');
  await page.locator('#count [data-count="1"]').click();
  const card = await startJob(page);
  await card.locator('.slot.is-error').waitFor({ timeout: 90000 });
  const message = (await card.locator('.slot.is-error .slot-text').textContent()).trim();
  expect(message === 'サインインが必要です', `the slot names the cause, got "${message}"`);
  const failure = card.locator('.failure[data-cause="not_signed_in"]');
  expect((await failure.locator('.failure-advice').textContent()).includes('codex login'), 'the advice says how to sign in');
  const raw = failure.locator('.failure-raw pre');
  expect(!(await raw.isVisible()), 'the tool\'s words are folded away');
  await failure.locator('.failure-raw summary').click();
  expect((await raw.textContent()).includes('Not logged in'), 'the record\'s text is kept whole');
  await card.locator('.badge.is-error').waitFor();
  expect(await page.locator('#toast').isHidden(), 'the start message goes once the card says why');
  await page.context().close();
});

await test('a cast of three is planned, edited and drawn with both lineup sheets and a group picture', async () => {
  const page = await openPage();
  await page.locator('#tab-cast').click();
  await page.locator('#cast-count').fill('3');
  await page.locator('#cast-seed').fill('7');
  await page.locator('#cast-plan').click();
  const members = page.locator('.member');
  await members.nth(2).waitFor();
  expect(await members.count() === 3, 'three members are planned');
  const chips = await members.first().locator('.chip.static').count();
  expect(chips >= 3, `a member shows its labels, got ${chips}`);
  const firstName = await members.first().locator('input').inputValue();
  expect(firstName.length > 0, 'a planned member has a name');

  // The dice draws a new seed and plans again with it.
  await page.locator('#cast-dice').click();
  const seed = await page.locator('#cast-seed').inputValue();
  expect(seed !== '7', 'the dice draws a new seed');
  await page.locator('#cast-plan-status').filter({ hasText: `シード ${seed} で` }).waitFor();

  await members.first().locator('input').fill('リーダー');
  await page.locator('#cast-group').check();
  const card = await startJob(page, '#cast-generate');
  await card.locator('.slot-label').filter({ hasText: 'リーダー' }).waitFor();
  await card.locator('.sheets img').nth(1).waitFor({ timeout: 90000 });
  await card.locator('.group img').waitFor({ timeout: 90000 });
  await card.locator('.badge.is-done').waitFor({ timeout: 60000 });
  expect(await imagesLoaded(card.locator('.slot img')), 'the member pictures load');
  expect(await card.locator('.slot img').count() === 3, 'three member pictures');
  expect(await imagesLoaded(card.locator('.sheets img')), 'the colour and grey lineup sheets load');
  expect(await imagesLoaded(card.locator('.group img')), 'the group picture loads');
  await shot(page, 'cast');
  await page.context().close();
});

await test('the usage bars show the newest log, its reset state and a refresh', async () => {
  const now = Math.floor(Date.now() / 1000);
  const dir = path.join(codexHome, 'sessions', '2030', '01', '02');
  fs.mkdirSync(dir, { recursive: true });
  const log = path.join(dir, 'rollout-2030-01-02T00-00-00-fixture.jsonl');
  fs.writeFileSync(log, `${JSON.stringify({ type: 'event_msg', payload: { rate_limits: {
    limit_id: 'codex', primary: { used_percent: 66.5, window_minutes: 300, resets_at: now - 60 },
    secondary: { used_percent: 85.0, window_minutes: 10080, resets_at: now + 86400 } } } })}\n`);
  const future = new Date(Date.now() + 3600 * 1000);
  fs.utimesSync(log, future, future); // newer than every log the jobs left

  const page = await openPage();
  const five = page.locator('#quota-five');
  const week = page.locator('#quota-week');
  await page.waitForFunction(() => document.querySelector('#quota-body').dataset.state === 'report');
  expect(await five.locator('.quota-pct').textContent() === '0%', 'a passed five-hour window reads 0%');
  expect((await five.locator('.quota-reset').textContent()).startsWith('リセット済み'), 'and says it was cleared');
  expect(await week.locator('.quota-pct').textContent() === '85%', 'the weekly figure');
  expect(await week.getAttribute('data-level') === 'high', 'a high figure is marked');
  const width = await week.locator('.bar-fill').evaluate((node) => node.style.width);
  expect(width === '85%', `the weekly bar is 85% wide, got ${width}`);
  expect((await page.locator('#quota-note').textContent()).startsWith('読み取り '), 'the time of the reading');
  await shot(page, 'quota');

  fs.rmSync(log);
  const logs = () => fs.readdirSync(path.join(codexHome, 'sessions'), { recursive: true })
    .filter((name) => String(name).endsWith('.jsonl')).length;
  const before = logs();
  await page.locator('#quota-refresh').click();
  await page.waitForFunction(() => document.querySelector('#quota-refresh').textContent === '更新'
    && !document.querySelector('#quota-refresh').disabled, null, { timeout: 60000 });
  const pct = await five.locator('.quota-pct').textContent();
  expect(logs() === before + 1, 'the refresh asked the tool for a fresh log');
  expect(pct === '12.5%', `after the refresh the stand-in's figure shows, got ${pct}`);
  await page.context().close();
});

await test('a job the restarted service no longer knows ends as lost, and the preview recovers', async () => {
  const page = await openPage(undefined, true);
  await page.locator('[data-text="name"]').fill('再起動');
  await page.locator('[data-text="free"]').fill('standin-hang');
  await page.locator('#count [data-count="2"]').click();
  const card = await startJob(page);
  await card.locator('.job-title h3').filter({ hasText: '再起動' }).waitFor();
  await card.locator('.badge.is-running').waitFor();
  await page.waitForTimeout(1200);

  // The service dies mid-job; a change made meanwhile cannot be previewed.
  await closeOtherPages(page);
  server.child.kill('SIGKILL');
  await new Promise((resolve) => server.child.once('exit', resolve));
  await page.locator('.part[data-part="eyes"] .pick-card[data-value="3"]').click();
  await page.locator('#preview-status').filter({ hasText: 'つながりません' }).waitFor();
  await card.locator('.badge.is-warn').filter({ hasText: '接続待ち' }).waitFor();

  server = await startServer(server.port);
  await card.locator('.badge.is-error').filter({ hasText: '再起動' }).waitFor({ timeout: 60000 });
  expect(await card.locator('.slot.is-waiting').count() === 0, 'no slot keeps spinning');
  expect(await card.locator('.slot.is-error').count() === 2, 'both slots say their result is lost');
  expect((await card.locator('.slot-text').first().textContent()).includes('分かりません'), 'the slot says why');
  const timer = await card.locator('.timer').textContent();
  await page.waitForTimeout(1500);
  expect(await card.locator('.timer').textContent() === timer, 'the timer has stopped');

  // The preview comes back by itself once the service answers again.
  await page.waitForFunction(() => document.querySelector('#preview-status').textContent === '', null,
    { timeout: 60000 });
  expect((await previewText(page)).includes('option 3'), 'the preview shows the change made while offline');
  await shot(page, 'restarted');
  await page.context().close();
});

await test('the page fits 1024 and 1280 wide windows without sideways scrolling', async () => {
  for (const viewport of [{ width: 1024, height: 768 }, { width: 1280, height: 800 }]) {
    const page = await openPage(viewport);
    for (const tab of ['#tab-female', '#tab-cast']) {
      await page.locator(tab).click();
      await page.waitForTimeout(200);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      expect(overflow <= 0, `${viewport.width} wide, ${tab}: ${overflow}px too wide`);
    }
    await page.locator('#tab-female').click();
    await shot(page, `width-${viewport.width}`);
    await page.context().close();
  }
});

// The tests of failures explained, random picks, cast edits and layout.
const { registerUxTests } = await import('./ux_tests.mjs');
await registerUxTests({ test, expect, openPage, settledPreview, shot, server, work, imagesLoaded, startJob });

// What outlives a job: reloads, restarts, the history and reopened recipes.
const { registerHistoryTests } = await import('./history_tests.mjs');
const restart = async () => {
  await closeOtherPages();
  if (server.child.exitCode === null) {
    const ended = new Promise((resolve) => server.child.once('exit', resolve));
    server.child.kill();
    await ended;
  }
  server = await startServer(server.port);
};
await registerHistoryTests({ test, expect, openPage, settledPreview, shot, resultsDir, imagesLoaded, restart });

// この子で: derived pictures, their cards and their family in the history.
const { registerDeriveTests } = await import('./derive_tests.mjs');
await registerDeriveTests({ test, expect, openPage, shot, resultsDir, imagesLoaded });

// What keeps the user's work: a cast across reloads, questions and 元に戻す.
const { registerKeepTests } = await import('./keep_tests.mjs');
await registerKeepTests({ test, expect, openPage, settledPreview, shot, startJob });

// Keeping the history tidy: deleting, hiding what failed, the grid, the large view's ☆.
const { registerTidyTests } = await import('./tidy_tests.mjs');
await registerTidyTests({ test, expect, openPage, shot, resultsDir, home });

// The prompt written by hand: editing, keeping, sending and reopening it.
const { registerPromptTests } = await import('./prompt_tests.mjs');
await registerPromptTests({ test, expect, openPage, settledPreview, shot, resultsDir, startJob });

// The first start's setup check and saved presets of part choices.
const { registerSetupTests } = await import('./setup_tests.mjs');
await registerSetupTests({ test, expect, openPage, shot, codexHome, root });

// The page's words: names, statuses and messages.
const { registerWordsTests } = await import('./words_tests.mjs');
await registerWordsTests({ test, expect, openPage, shot, server, resultsDir, codexHome });

// もう一度描く: one failed picture drawn again, from a job's card and from the history.
const { registerRedoTests } = await import('./redo_tests.mjs');
await registerRedoTests({ test, expect, openPage, shot, resultsDir, startJob });

// A hand-edited prompt against its attachments, the keyboard in the large view
// and in grids, and the tab a reload comes back on.
const { registerEditKeysTests } = await import('./edit_keys_tests.mjs');
await registerEditKeysTests({ test, expect, openPage, settledPreview, shot, startJob });

// What the page says is so: pictures kept, folders that can be used and
// opened, families, presets and the setup check's commands.
const { registerFolderTruthTests } = await import('./folder_truth_tests.mjs');
// The service started again with `extraEnv` in its environment (nothing: as the run began).
const restartWith = async (extraEnv = {}) => {
  await closeOtherPages();
  const ended = new Promise((resolve) => server.child.once('exit', resolve));
  if (server.child.exitCode === null) {
    server.child.kill();
    await ended;
  }
  server = await startServer(server.port, extraEnv);
};
await registerFolderTruthTests({ test, expect, openPage, shot, resultsDir, root, work, startJob, restartWith,
  standIns: path.join(SOURCE, 'tests', 'stand_ins') });

// The usage limit as a pause: a card that waits, the setting, the pictures left.
const { registerLimitWaitTests } = await import('./limit_wait_tests.mjs');
await registerLimitWaitTests({ test, expect, openPage, shot, resultsDir });

// A result as its folder is: failures explained until drawn, the card and the history agreeing.
const { registerResultTruthTests } = await import('./result_truth_tests.mjs');
await registerResultTruthTests({ test, expect, openPage, shot, resultsDir, startJob });

await test('no console errors on any page', async () => {
  expect(consoleErrors.length === 0, consoleErrors.join('\n'));
});

await browser.close();

const passed = results.filter(Boolean).length;
const failed = results.length - passed;
// A service that ended during the run says how: its exit status or signal
// (under Wine, a Windows exception code such as 3221225477 for an access violation).
const ended = server.child.exitCode !== null || server.child.signalCode !== null
  ? `the service ended during the run: exit ${server.child.exitCode ?? server.child.signalCode}\n` : '';
if (failed) console.log(`${ended}server output:\n${server.output()}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
