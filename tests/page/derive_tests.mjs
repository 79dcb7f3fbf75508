// Page tests of この子で: from a candidate to its 三面図, then a 別の場面 that
// attaches both (the preview shows what goes to the tool), the words a task
// cannot do without, the expression sheet's six, the derived card after a
// reload, failures and refusals in Japanese, the family in the history with
// the character's page, and a derived result opened again, made again and
// dropped on the page as a PNG. Run by run.mjs; the tests build on each
// other's results, in this order.

import fs from 'node:fs';
import path from 'node:path';

import { cutTexts, brokenWords } from './ux_tests.mjs';

const NAME = 'この子あおい';
const SCENE_WORDS = '雨上がりの駅のホームで、傘を持って振り返る';
const SHEET = ['smile', 'grin', 'shy', 'angry', 'smirk', 'blank'];

const fileUrl = (folder, file) => `/files/${encodeURIComponent(folder)}/${encodeURIComponent(file)}`;
const smallUrl = (folder, file) => `/api/small/${encodeURIComponent(folder)}/${encodeURIComponent(file)}`;

export async function registerDeriveTests({ test, expect, openPage, shot, resultsDir, imagesLoaded }) {
  const recipeOf = (folder) => JSON.parse(fs.readFileSync(path.join(resultsDir, folder, 'recipe.json'), 'utf8'));
  const derivedFrom = (parent) => fs.readdirSync(resultsDir).filter((folder) => {
    try {
      return recipeOf(folder).root?.folder === parent;
    } catch {
      return false;
    }
  });
  const family = { parent: '', turnaround: '' }; // the result folders the later tests build on

  async function singleJob(page, name) {
    await page.locator('[data-text="name"]').fill(name);
    await page.locator('[data-text="free"]').fill('');
    await page.locator('#count [data-count="1"]').click();
    const [reply] = await Promise.all([page.waitForResponse('**/api/generate'), page.locator('#generate').click()]);
    const card = page.locator(`.job[data-job="${(await reply.json()).id}"]`);
    await card.locator('.slot.is-done').waitFor({ timeout: 60000 });
    const picture = decodeURIComponent(await card.locator('.slot .zoom').getAttribute('data-full'));
    return { card, folder: picture.split('/')[2] };
  }

  // The dialog once its preview has answered for what is on screen.
  async function settledDialog(page) {
    const dialog = page.locator('#derive[open]');
    await dialog.waitFor();
    await page.waitForTimeout(300);
    await page.waitForFunction(() => !document.querySelector('#derive-prompt').classList.contains('is-stale'));
    return dialog;
  }

  const refsOf = (dialog) => dialog.locator('#derive-refs figure').evaluateAll((figures) => figures.map((figure) => ({
    label: figure.querySelector('figcaption').textContent,
    src: figure.querySelector('img').getAttribute('src'),
  })));

  // Starts the dialog's job and gives its card.
  async function startDerived(page) {
    const [reply] = await Promise.all([
      page.waitForResponse((response) => new URL(response.url()).pathname === '/api/derive'),
      page.locator('#derive-start').click(),
    ]);
    expect(reply.ok(), `the job starts: ${reply.status()} ${await reply.text()}`);
    await page.locator('#derive[open]').waitFor({ state: 'detached' }).catch(() => {});
    expect(!(await page.locator('#derive').evaluate((node) => node.open)), 'the dialog closes once the job runs');
    return page.locator(`.job[data-job="${(await reply.json()).id}"]`);
  }

  async function finished(card, count = 1) {
    await card.locator('.badge.is-done').waitFor({ timeout: 60000 });
    const made = await card.locator('.slot').evaluateAll((nodes) => nodes.map((node) => node.className));
    expect(made.length === count && made.every((name) => name === 'slot is-done'), `${count} picture(s) in the card: ${made}`);
    expect(await imagesLoaded(card.locator('.slot img')), 'the pictures load');
    const picture = decodeURIComponent(await card.locator('.slot .zoom').first().getAttribute('data-full'));
    return picture.split('/')[2];
  }

  await test('この子で from a candidate: a 三面図 attaches the parent alone, then a 別の場面 attaches both', async () => {
    const page = await openPage();
    const parent = await singleJob(page, NAME);
    family.parent = parent.folder;
    await page.locator('#count [data-count="3"]').click();

    await parent.card.locator('.slot .derive-open').click();
    let dialog = await settledDialog(page);
    expect(await dialog.locator('[data-task="turnaround"]').getAttribute('aria-checked') === 'true', '三面図 comes first');
    expect(await dialog.locator('#derive-title').textContent() === `「${NAME}」で作る`, 'the dialog names the character');
    let refs = await refsOf(dialog);
    expect(refs.length === 1 && refs[0].label === '元の画像' && refs[0].src === fileUrl(parent.folder, '候補1.png'),
      `the parent alone is attached: ${JSON.stringify(refs)}`);
    expect(await imagesLoaded(dialog.locator('#derive-refs img')), 'the attached picture shows');
    expect((await dialog.locator('#derive-prompt').textContent()).includes('turnaround sheet'), 'the prompt is the 三面図\'s');
    expect(await dialog.locator('#derive-count [aria-checked="true"]').textContent() === '3', 'the main screen\'s count');
    await shot(page, 'derive-dialog-turnaround');
    await dialog.locator('#derive-count [data-count="1"]').click();
    const turnaround = await startDerived(page);
    expect(await turnaround.locator('.job-title h3').textContent() === `${NAME}（三面図）`, 'the card names character and task');
    expect(await turnaround.locator('.job-kind').textContent() === 'この子で', 'and says how it was made');
    family.turnaround = await finished(turnaround);
    const sheet = recipeOf(family.turnaround);
    expect(sheet.task === 'turnaround' && sheet.from?.folder === parent.folder && sheet.from?.file === '候補1.png'
      && sheet.root?.folder === parent.folder, `the folder says where it came from: ${JSON.stringify(sheet)}`);

    // 別の場面 cannot start without words; with them it attaches the 三面図 too.
    await parent.card.locator('.slot .derive-open').click();
    dialog = await settledDialog(page);
    await dialog.locator('[data-task="scene"]').click();
    await page.waitForTimeout(100);
    expect(await dialog.locator('#derive-start').isDisabled(), 'no start without words');
    expect((await dialog.locator('#derive-status').textContent()).includes('を書いてください'), 'the dialog says what is missing');
    let asked = false;
    const listen = (request) => { if (new URL(request.url()).pathname === '/api/derive') asked = true; };
    page.on('request', listen);
    await dialog.locator('#derive-words').focus();
    await page.keyboard.press('Control+Enter');
    await page.waitForTimeout(300);
    page.off('request', listen);
    expect(!asked, 'Ctrl+Enter starts nothing without words either');
    expect(await page.locator('.job').filter({ hasText: `${NAME}（別の場面）` }).count() === 0, 'and no card comes');

    await dialog.locator('#derive-words').fill(SCENE_WORDS);
    await settledDialog(page);
    refs = await refsOf(dialog);
    expect(JSON.stringify(refs.map((ref) => ref.label)) === '["元の画像","三面図"]'
      && refs[1].src === fileUrl(family.turnaround, '候補1.png'), `the parent and the 三面図: ${JSON.stringify(refs)}`);
    expect((await dialog.locator('#derive-prompt').textContent()).includes(`Request: ${SCENE_WORDS}`), 'the words are in the prompt');
    expect(!(await dialog.locator('#derive-start').isDisabled()), 'now it can start');
    await shot(page, 'derive-dialog-scene');
    await dialog.locator('#derive-count [data-count="1"]').click();
    const scene = await startDerived(page);
    expect(await scene.locator('.job-title h3').textContent() === `${NAME}（別の場面）`, 'the scene\'s card');
    await finished(scene);

    // The expression sheet: six of the list, each once, in the order chosen.
    await parent.card.locator('.slot .derive-open').click();
    dialog = await settledDialog(page);
    await dialog.locator('[data-task="expressions"]').click();
    const chips = dialog.locator('.derive-expression');
    const pressed = () => chips.evaluateAll((nodes) => nodes.filter((node) => node.getAttribute('aria-pressed') === 'true')
      .map((node) => [Number(node.querySelector('.derive-place').textContent), node.dataset.id])
      .sort((a, b) => a[0] - b[0]).map(([, id]) => id).join());
    expect(await pressed() === 'smile,grin,calm,shy,angry,smirk', `the default six, got ${await pressed()}`);
    await dialog.locator('.derive-expression[data-id="blank"]').click();
    expect(await dialog.locator('#derive-expressions-note[data-kind="error"]').count() === 1, 'a seventh is refused with a word');
    await dialog.locator('.derive-expression[data-id="calm"]').click();
    expect(await dialog.locator('#derive-start').isDisabled(), 'five cannot start');
    expect((await dialog.locator('#derive-status').textContent()).includes('ちょうど6つ'), 'and says so');
    const previewed = page.waitForRequest((request) => new URL(request.url()).pathname === '/api/derive/preview');
    await dialog.locator('.derive-expression[data-id="blank"]').click();
    expect(JSON.stringify(JSON.parse((await previewed).postData()).expressions) === JSON.stringify(SHEET), 'the preview asks for the six in order');
    await settledDialog(page);
    expect((await dialog.locator('#derive-prompt').textContent()).includes('expression sheet'), 'the sheet\'s prompt');
    await dialog.locator('#derive-count [data-count="2"]').click();
    const expressions = await startDerived(page);
    expect(await expressions.locator('.job-title h3').textContent() === `${NAME}（表情シート）`, 'the sheet\'s card');
    const sheetFolder = await finished(expressions, 2);
    expect(JSON.stringify(recipeOf(sheetFolder).expressions) === JSON.stringify(SHEET), 'the folder keeps the six');
    await expressions.scrollIntoViewIfNeeded();
    expect(await expressions.evaluate((node) => node.classList.contains('is-sheet')), 'a sheet is shown whole');
    await shot(page, 'derive-results');

    // After a reload the derived cards come back with their titles from the
    // service's records alone.
    await page.evaluate(() => sessionStorage.clear());
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    const back = page.locator('.job').filter({ hasText: `${NAME}（三面図）` });
    await back.first().waitFor();
    expect(await back.first().locator('.job-kind').textContent() === 'この子で', 'it is still a derived card');
    await back.first().locator('.slot.is-done').waitFor();
    await page.context().close();
  });

  await test('a derived job\'s failure is explained in its card, and a refused request in the dialog', async () => {
    const page = await openPage();
    const card = page.locator('.job').filter({ hasText: `${NAME}（別の場面）` }).first();
    await card.waitFor();
    await page.locator('.job').filter({ hasText: NAME }).filter({ has: page.locator('.job-kind', { hasText: '1人' }) })
      .first().locator('.slot .derive-open').click();
    let dialog = await settledDialog(page);
    await dialog.locator('[data-task="touchup"]').click();
    await dialog.locator('#derive-words').fill('standin-nologin');
    await dialog.locator('#derive-count [data-count="1"]').click();
    await settledDialog(page);
    const failed = await startDerived(page);
    expect(await failed.locator('.job-title h3').textContent() === `${NAME}（手直し）`, 'the touch-up\'s card');
    await failed.locator('.slot.is-error').waitFor({ timeout: 60000 });
    expect((await failed.locator('.slot-text').textContent()).trim() === 'サインインが必要です', 'the slot names the cause');
    expect((await failed.locator('.failure-advice').textContent()).includes('codex login'), 'and the advice says what to do');

    // A parent picture that is not there: the service refuses, in Japanese.
    page.expectErrors = true;
    const missing = fileUrl(family.parent, '候補9.png');
    await page.route(/\/api\/derive(\/preview)?$/, (route) => route.continue({
      postData: JSON.stringify({ ...JSON.parse(route.request().postData()), from: missing }),
    }));
    await page.locator('.job').filter({ hasText: NAME }).filter({ has: page.locator('.job-kind', { hasText: '1人' }) })
      .first().locator('.slot .derive-open').click();
    dialog = await settledDialog(page);
    const why = await dialog.locator('#derive-preview-status').textContent();
    expect(/[ぁ-ん]/.test(why) && why.startsWith('プロンプトを作れませんでした'), `the preview says why: ${why}`);
    // What the service refuses to preview is not offered to start.
    expect(await dialog.locator('#derive-start').isDisabled(), '生成する is offered for a parent that is not there');
    const said = await dialog.locator('#derive-status').textContent();
    expect(said.startsWith('元の画像から作れません：') && /[ぁ-ん]/.test(said.split('：')[1]), `a Japanese refusal: ${said}`);
    await page.keyboard.press('Control+Enter');
    expect(await page.locator('#derive').evaluate((node) => node.open), 'the dialog stays for another try');
    await page.context().close();
  });

  await test('a cast member\'s picture is a parent too; a group picture is none', async () => {
    const page = await openPage();
    await page.locator('#tab-cast').click();
    await page.locator('#cast-count').fill('2');
    await page.locator('#cast-plan').click();
    await page.locator('.member').nth(1).waitFor();
    const name = await page.locator('.member-head input').first().inputValue();
    await page.locator('#cast-group').check();
    const [reply] = await Promise.all([page.waitForResponse('**/api/cast/generate'), page.locator('#cast-generate').click()]);
    const card = page.locator(`.job[data-job="${(await reply.json()).id}"]`);
    await card.locator('.group img').waitFor({ timeout: 90000 });
    expect(await card.locator('.slot .derive-open').count() === 2, 'each member has この子で…');
    expect(await card.locator('.sheets .derive-open, .group .derive-open').count() === 0, 'the sheets and the group picture have none');
    await card.locator('.group .zoom').click();
    await page.locator('#lightbox[open]').waitFor();
    expect(await page.locator('#lightbox-derive').isHidden(), 'nor has the group picture in the large view');
    await page.keyboard.press('Escape');
    await card.locator('.slot .zoom').first().click();
    await page.locator('#lightbox-derive').click();
    const dialog = await settledDialog(page);
    expect(await dialog.locator('#derive-title').textContent() === `「${name}」で作る`, 'the member is the character');
    const refs = await refsOf(dialog);
    expect(refs.length === 1 && /\/01_[^/]*\.png$/.test(decodeURIComponent(refs[0].src)), `the member's picture goes: ${JSON.stringify(refs)}`);
    await page.context().close();
  });

  await test('the family in the history: parent pictures, この子から N 件, the character\'s page and 派生のみ', async () => {
    const page = await openPage();
    await page.locator('#tab-history').click();
    const entries = page.locator('.history-entry');
    const root = page.locator(`.history-entry[data-folder="${family.parent}"]`);
    await root.waitFor();
    const derived = derivedFrom(family.parent);
    expect(derived.length >= 3, `the run made at least three from it: ${derived}`);
    expect(await root.locator('.family-count').textContent() === `この子から ${derived.length} 件`, 'the first picture counts its family');

    const sheet = page.locator(`.history-entry[data-folder="${family.turnaround}"]`);
    expect(await sheet.locator('.badge.is-task').textContent() === '三面図', 'a derived result names its task');
    expect(await sheet.locator('.family-parent img').getAttribute('src') === smallUrl(family.parent, '候補1.png'), 'and shows its parent small');
    await sheet.locator('.family-parent').click();
    await page.locator('#lightbox[open]').waitFor();
    expect(await page.locator('#lightbox-img').getAttribute('src') === fileUrl(family.parent, '候補1.png'), 'the parent opens large');
    await page.keyboard.press('Escape');
    await root.scrollIntoViewIfNeeded();
    await shot(page, 'history-family');

    const [asked] = await Promise.all([
      page.waitForRequest((request) => new URL(request.url()).searchParams.get('family') === family.parent),
      root.locator('.family-open').click(),
    ]);
    expect(asked.url().includes(`family=${encodeURIComponent(family.parent)}`), `the family is asked for by its folder: ${asked.url()}`);
    await page.locator('#history-family').filter({ hasText: `「${NAME}」のページ` }).waitFor();
    const wanted = [family.parent, ...derived].sort();
    const shown = async () => (await entries.evaluateAll((nodes) => nodes.map((node) => node.dataset.folder))).sort();
    await page.waitForFunction((n) => document.querySelectorAll('.history-entry').length === n, wanted.length);
    expect(JSON.stringify(await shown()) === JSON.stringify(wanted), `the page holds the family alone: ${await shown()}`);
    expect(await imagesLoaded(page.locator('.history-entry .history-picture img').first()), 'with its pictures');
    await shot(page, 'character-page');

    await page.locator('#history-derived').check();
    await page.waitForFunction((n) => document.querySelectorAll('.history-entry').length === n, derived.length);
    expect(JSON.stringify(await shown()) === JSON.stringify([...derived].sort()), '派生のみ leaves the derived ones');
    await page.locator('.history-family .family-close').click();
    await page.locator('#history-family').waitFor({ state: 'hidden' });
    await page.waitForFunction(() => document.querySelectorAll('.history-entry').length > 0);
    const kinds = await entries.evaluateAll((nodes) => nodes.map((node) => Boolean(node.querySelector('.badge.is-task'))));
    expect(kinds.every(Boolean), '派生のみ over the whole history lists derived results only');
    await page.locator('#history-derived').uncheck();
    await page.locator(`.history-entry[data-folder="${family.parent}"]`).waitFor();
    await page.context().close();
  });

  await test('a derived result opens again in the dialog, is made again at once, and its PNG opens the dialog', async () => {
    const page = await openPage();
    await page.locator('#tab-history').click();
    const scene = page.locator('.history-entry').filter({ has: page.locator('.badge.is-task', { hasText: '別の場面' }) })
      .filter({ hasText: NAME }).first();
    await scene.waitFor();
    const sceneFolder = await scene.getAttribute('data-folder');

    await scene.locator('.reopen').click();
    let dialog = await settledDialog(page);
    expect(await dialog.locator('[data-task="scene"]').getAttribute('aria-checked') === 'true', 'the task is back');
    expect(await dialog.locator('#derive-words').inputValue() === SCENE_WORDS, 'the words are back');
    expect(await dialog.locator('#derive-parent').getAttribute('src') === smallUrl(family.parent, '候補1.png'), 'the same parent');
    expect(await dialog.locator('#derive-count [aria-checked="true"]').textContent() === '1', 'the same count');
    await dialog.getByRole('button', { name: 'やめる' }).click();

    const sheet = page.locator('.history-entry').filter({ has: page.locator('.badge.is-task', { hasText: '表情シート' }) }).first();
    await sheet.locator('.reopen').click();
    dialog = await settledDialog(page);
    const order = await dialog.locator('.derive-expression[aria-pressed="true"]').evaluateAll((nodes) => nodes
      .map((node) => [Number(node.querySelector('.derive-place').textContent), node.dataset.id])
      .sort((a, b) => a[0] - b[0]).map(([, id]) => id));
    expect(JSON.stringify(order) === JSON.stringify(SHEET), `the six in their order: ${order}`);
    await dialog.getByRole('button', { name: '閉じる' }).click();

    const before = new Set(derivedFrom(family.parent));
    const [reply] = await Promise.all([
      page.waitForResponse((response) => new URL(response.url()).pathname === '/api/derive'),
      scene.locator('.again').click(),
    ]);
    const card = page.locator(`.job[data-job="${(await reply.json()).id}"]`);
    expect(await card.locator('.job-title h3').textContent() === `${NAME}（別の場面）`, 'its card at once, with no dialog');
    expect(!(await page.locator('#derive').evaluate((node) => node.open)), 'no dialog');
    await card.locator('.badge.is-done').waitFor({ timeout: 60000 });
    const fresh = derivedFrom(family.parent).filter((folder) => !before.has(folder));
    expect(fresh.length === 1, `one new folder: ${fresh}`);
    const again = recipeOf(fresh[0]);
    const first = recipeOf(sceneFolder);
    expect(again.task === 'scene' && again.text === SCENE_WORDS && again.from.folder === first.from.folder
      && again.prompt === first.prompt, `the same job again: ${JSON.stringify(again)}`);

    // The derived picture is a parent in its turn; its PNG opens the dialog as its folder would.
    await scene.locator('.history-picture .derive-open').first().click();
    dialog = await settledDialog(page);
    expect(await dialog.locator('#derive-parent').getAttribute('src') === smallUrl(sceneFolder, '候補1.png'), 'the derived picture is the parent');
    await dialog.locator('[data-task="touchup"]').click();
    await dialog.locator('#derive-words').fill('リボンを赤に');
    await settledDialog(page);
    const refs = await refsOf(dialog);
    expect(JSON.stringify(refs.map((ref) => ref.label)) === '["元の画像","三面図"]' && refs[0].src === fileUrl(sceneFolder, '候補1.png')
      && refs[1].src === fileUrl(family.turnaround, '候補1.png'), `it goes first, the family's 三面図 second: ${JSON.stringify(refs)}`);
    await dialog.getByRole('button', { name: 'やめる' }).click();
    await page.evaluate(async (from) => {
      const bytes = await (await fetch(from)).arrayBuffer();
      const data = new DataTransfer();
      data.items.add(new File([bytes], '候補1.png', { type: 'image/png' }));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, fileUrl(sceneFolder, '候補1.png'));
    dialog = await settledDialog(page);
    expect(await dialog.locator('[data-task="scene"]').getAttribute('aria-checked') === 'true'
      && await dialog.locator('#derive-words').inputValue() === SCENE_WORDS, 'the dropped PNG opens the same job');
    expect(await dialog.locator('#derive-parent').getAttribute('src') === smallUrl(family.parent, '候補1.png'), 'on the same parent');
    await page.context().close();
  });

  await test('the この子で dialog, the card and the character\'s page fit 1024 and 1280 wide', async () => {
    for (const viewport of [{ width: 1024, height: 768 }, { width: 1280, height: 800 }]) {
      const page = await openPage(viewport);
      const problems = [];
      const parent = page.locator('#results .job').filter({ has: page.locator('.job-kind', { hasText: '1人' }) })
        .filter({ hasText: NAME }).first();
      await parent.locator('.slot .derive-open').click();
      const dialog = await settledDialog(page);
      await dialog.locator('[data-task="expressions"]').click();
      await settledDialog(page);
      const box = await dialog.boundingBox();
      if (box.x < 0 || box.y < 0 || box.x + box.width > viewport.width || box.y + box.height > viewport.height) {
        problems.push(`the dialog leaves the window: ${JSON.stringify(box)}`);
      }
      const inner = await dialog.evaluate((node) => node.scrollWidth - node.clientWidth);
      if (inner > 0) problems.push(`the dialog scrolls sideways by ${inner}px`);
      const labels = '#derive .btn, #derive .chip, #derive .derive-task-name, #derive .derive-task-about, #derive .field > span, '
        + '#derive .field > legend, #derive .hint, #derive .mini-title, #derive figcaption, #derive .segmented [role="radio"]';
      problems.push(...await cutTexts(page, labels), ...await brokenWords(page, '#derive .btn, #derive .chip, #derive .derive-task-name'));
      await shot(page, `derive-dialog-${viewport.width}`);
      await dialog.locator('[data-task="scene"]').click();
      await dialog.locator('#derive-words').fill(SCENE_WORDS);
      await settledDialog(page);
      await shot(page, `derive-dialog-scene-${viewport.width}`);
      await dialog.getByRole('button', { name: 'やめる' }).click();

      const card = page.locator('#results .job').filter({ hasText: `${NAME}（表情シート）` }).first();
      await card.scrollIntoViewIfNeeded();
      await imagesLoaded(card.locator('.slot img'));
      problems.push(...await cutTexts(page, '#results .btn, #results .badge, #results .slot-label, #results .job-kind'));
      await shot(page, `derive-results-${viewport.width}`);

      await page.locator('#tab-history').click();
      await page.locator(`.history-entry[data-folder="${family.parent}"] .family-open`).click();
      await page.locator('#history-family:not([hidden])').waitFor();
      await page.waitForFunction(() => document.querySelectorAll('.history-entry').length > 1);
      problems.push(...await cutTexts(page, '#panel-history .btn, #panel-history .badge, #panel-history .family-count, '
        + '#panel-history .section-title, #panel-history .hint'));
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      if (overflow > 0) problems.push(`the page scrolls sideways by ${overflow}px`);
      await shot(page, `character-page-${viewport.width}`);
      expect(problems.length === 0, `${viewport.width} wide:\n${problems.join('\n')}`);
      await page.context().close();
    }
  });
}
