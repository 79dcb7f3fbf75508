// Page tests of もう一度描く: a failed picture drawn again from the job's
// card (which then gives its place to the new job's card) and from the
// history (whose entry follows the job and is shown afresh), and a cast
// whose lineup was made without a member. Run by run.mjs.

import fs from 'node:fs';
import path from 'node:path';

import { solidPng } from './tidy_tests.mjs';
import { searchHistory } from './history_search.mjs';

export async function registerRedoTests({ test, expect, openPage, shot, resultsDir, startJob }) {
  // A result folder laid out as a job leaves it; `files` maps names to contents.
  function folder(name, files) {
    const dir = path.join(resultsDir, name);
    fs.mkdirSync(dir, { recursive: true });
    for (const [file, content] of Object.entries(files)) {
      fs.writeFileSync(path.join(dir, file), typeof content === 'string' || Buffer.isBuffer(content) ? content : JSON.stringify(content));
    }
    return dir;
  }


  await test('もう一度描く on a failed candidate: the job\'s card gives its place to the new job, which draws just that picture', async () => {
    const page = await openPage(undefined, true);
    await page.locator('#tab-female').click();
    await page.locator('[data-text="name"]').fill('描き直しリン');
    await page.locator('[data-text="free"]').fill('standin-500');
    await page.locator('#count [data-count="1"]').click();
    const card = await startJob(page);
    await card.locator('.slot.is-error .redo').waitFor();
    const old = await card.getAttribute('data-job');
    const record = await page.evaluate(async (id) => (await fetch(`/api/job/${id}`)).json(), old);
    // The tool is busy no more: the folder's prompt without the word that made it fail.
    const recipeFile = path.join(record.folder, 'recipe.json');
    const recipe = JSON.parse(fs.readFileSync(recipeFile, 'utf8'));
    recipe.prompt = recipe.prompt.replaceAll('standin-500', '');
    fs.writeFileSync(recipeFile, JSON.stringify(recipe));
    await shot(page, 'redo-card-failed');
    const cards = await page.locator('#results .job').count();
    const oldTitle = await card.locator('.job-title h3').textContent();

    await card.locator('.redo').click();
    const fresh = page.locator('#results .job').first();
    await page.waitForFunction((id) => {
      const first = document.querySelector('#results .job');
      return first && first.dataset.job !== id && first.querySelector('.slot.is-done img');
    }, old);
    expect(await page.locator(`#results .job[data-job="${old}"]`).count() === 0, 'the old card stays beside the new one');
    expect(await page.locator('#results .job').count() === cards, 'the new card is not in place of the old one');
    const title = await fresh.locator('.job-title h3').textContent();
    expect(title === oldTitle, `the card lost its title: ${title}`);
    await fresh.locator('.badge.is-done').waitFor();
    expect(await fresh.locator('.redo').count() === 0, 'a picture that is there offers もう一度描く');
    const redo = await page.evaluate(async (id) => (await fetch(`/api/job/${id}`)).json(), await fresh.getAttribute('data-job'));
    expect(redo.folder === record.folder && redo.redo?.picture === 1, `another folder or picture: ${JSON.stringify(redo)}`);
    await shot(page, 'redo-card-done');

    // After a reload the folder's card is the new job's alone.
    const freshId = await fresh.getAttribute('data-job');
    await page.reload();
    await page.locator(`#results .job[data-job="${freshId}"] .badge.is-done`).waitFor();
    expect(await page.locator(`#results .job[data-job="${old}"]`).count() === 0, 'the old card came back after a reload');
    await page.context().close();
  });

  await test('the history offers もう一度描く for each failed picture, follows the job and shows the entry afresh', async () => {
    folder('991231-235700_描き直しアオ', {
      'recipe.json': { selection: { gender: 'female', name: '描き直しアオ' }, engine: 'codex', prompt: 'Female character.', created: '2099-12-31T23:57:00' },
      '候補1.png': solidPng([233, 150, 160]),
      'slots.json': { count: 2, failed: [2] },
    });
    folder('991231-235600_キャスト3人', {
      'cast.json': {
        style: 'C', engine: 'codex', created: '2099-12-31T23:56:00',
        members: [{ name: '描き直しA' }, { name: '描き直しB' }, { name: '描き直しC' }],
        prompts: ['Member A.', 'Member B.', 'Member C.'],
      },
      '01_描き直しA.png': solidPng([150, 190, 233]),
      '02_描き直しB.png': solidPng([160, 220, 170]),
      '並び_カラー.png': solidPng([240, 240, 240], 800, 577),
      '並び_白黒.png': solidPng([240, 240, 240], 800, 577),
      'slots.json': { count: 3, failed: [3], lineup: [1, 2] },
    });
    for (const viewport of [{ width: 1280, height: 800 }, { width: 1024, height: 760 }]) {
      const look = await openPage(viewport);
      await searchHistory(look, '描き直し');
      await shot(look, `redo-history-${viewport.width}`);
      await look.context().close();
    }
    const page = await openPage();
    await searchHistory(page, '描き直し');
    const single = page.locator('.history-entry[data-folder="991231-235700_描き直しアオ"]');
    const cast = page.locator('.history-entry[data-folder="991231-235600_キャスト3人"]');
    expect((await single.locator('.history-failed').textContent()).includes('候補2'), 'the failed candidate is not named');
    expect(await cast.locator('.lineup-note').textContent() === 'ラインナップは 3 人中 2 人で作りました。', 'the lineup does not say it lacks a member');

    await single.locator('.history-failed .redo').click();
    await page.waitForFunction(() => {
      const entry = document.querySelector('.history-entry[data-folder="991231-235700_描き直しアオ"]');
      return entry && !entry.querySelector('.history-failed') && entry.querySelectorAll('.history-picture').length === 2;
    });
    expect(fs.existsSync(path.join(resultsDir, '991231-235700_描き直しアオ', '候補2.png')), 'no 候補2.png in the folder');

    await cast.locator('.history-failed .redo').click();
    await page.waitForFunction(() => {
      const entry = document.querySelector('.history-entry[data-folder="991231-235600_キャスト3人"]');
      return entry && !entry.querySelector('.history-failed') && !entry.querySelector('.lineup-note')
        && entry.querySelectorAll('.history-picture').length === 3;
    });
    const slots = JSON.parse(fs.readFileSync(path.join(resultsDir, '991231-235600_キャスト3人', 'slots.json'), 'utf8'));
    expect(JSON.stringify(slots.lineup) === '[1,2,3]', `the lineup was not made again with everyone: ${JSON.stringify(slots)}`);
    await page.context().close();
  });
}
