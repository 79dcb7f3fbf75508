// Page tests of what outlives a job: this run's cards after a reload, the
// history after a restart of the service, reopening a recipe (from the
// history, from a dropped picture) and the favourite marks. Run by run.mjs,
// which hands over its runner and a way to restart the server.

import fs from 'node:fs';
import path from 'node:path';

export async function registerHistoryTests({ test, expect, openPage, settledPreview, shot, resultsDir, imagesLoaded, restart }) {
  const outDir = resultsDir;
  const folders = () => (fs.existsSync(outDir) ? fs.readdirSync(outDir) : []);
  const recipeOf = (folder, file = 'recipe.json') => JSON.parse(fs.readFileSync(path.join(outDir, folder, file), 'utf8'));

  // A PNG of the service dropped on the page as a file from the desktop would be.
  async function dropPicture(page, url) {
    await page.evaluate(async (from) => {
      const bytes = await (await fetch(from)).arrayBuffer();
      const data = new DataTransfer();
      data.items.add(new File([bytes], decodeURIComponent(from.split('/').pop()), { type: 'image/png' }));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, url);
  }

  async function single(page, tab, name, count, free = '') {
    await page.locator(`#tab-${tab}`).click();
    await page.locator('[data-text="name"]').fill(name);
    await page.locator('[data-text="free"]').fill(free);
    await page.locator(`#count [data-count="${count}"]`).click();
    await page.locator('#generate').click();
    await page.locator('.job .job-title h3').filter({ hasText: name }).waitFor();
  }

  await test('this run\'s results come back after a reload, a running job with its live state', async () => {
    const page = await openPage(undefined, true);
    await page.locator('.part[data-part="eyes"] .pick-card[data-value="3"]').click();
    await page.locator('.part[data-part="hair_color"] [data-free-color]').fill('ash pink');
    await single(page, 'female', '履歴あおい', 2);
    await single(page, 'male', '履歴ケン', 1);
    await single(page, 'mascot', '履歴くま', 1);
    await single(page, 'female', '履歴まだ', 1, 'standin-hang');
    await page.locator('[data-text="free"]').fill(''); // the cast shares the women's choices
    await page.locator('#tab-cast').click();
    await page.locator('#cast-count').fill('2');
    await page.locator('#cast-plan').click();
    await page.locator('.member').nth(1).waitFor();
    await page.locator('#cast-group').check();
    await page.locator('#cast-generate').click();
    const castCard = page.locator('.job').filter({ hasText: 'キャスト' }).first();
    await castCard.locator('.group img').waitFor({ timeout: 90000 });
    await page.locator('.job .badge.is-done').nth(3).waitFor({ timeout: 60000 });

    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    const cards = page.locator('#results .job');
    // The run's earlier jobs (of other tests) come back too, below these.
    await page.waitForFunction(() => document.querySelectorAll('#results .job').length >= 5);
    const titles = (await cards.locator('.job-title h3').allTextContents()).slice(0, 5);
    expect(titles.join('|') === '女性キャスト 2人|履歴まだ（女性）|履歴くま（マスコット）|履歴ケン（男性）|履歴あおい（女性）',
      `the cards, newest first: ${titles}`);
    const hanging = cards.filter({ hasText: '履歴まだ' });
    await hanging.locator('.badge.is-running').waitFor();
    expect(await hanging.locator('.slot.is-waiting').count() === 1, 'the running job still waits for its picture');
    const aoi = cards.filter({ hasText: '履歴あおい' });
    await aoi.locator('.slot.is-done').nth(1).waitFor();
    expect(await imagesLoaded(aoi.locator('.slot img')), 'its pictures load again');
    await cards.filter({ hasText: '女性キャスト 2人' }).first().locator('.group img').waitFor();
    await shot(page, 'reloaded');
    await page.context().close();
  });

  await test('after a restart the history lists every result; a reopened recipe previews its own prompt', async () => {
    await restart();
    const page = await openPage();
    await page.locator('#tab-history').click();
    const entries = page.locator('.history-entry');
    await entries.filter({ hasText: '履歴あおい' }).waitFor();
    const listed = await entries.locator('h3').allTextContents();
    for (const name of ['履歴あおい', '履歴ケン', '履歴くま', '履歴まだ']) {
      expect(listed.includes(name), `${name} is listed: ${listed}`);
    }
    const cast = entries.filter({ has: page.locator('.job-kind', { hasText: 'キャスト' }) }).first();
    expect(await cast.locator('.history-picture').count() === 3, 'two members and the group picture');
    const aoi = entries.filter({ hasText: '履歴あおい' });
    const thumbs = aoi.locator('.history-picture img');
    expect(await thumbs.count() === 2, 'both candidates of 履歴あおい');
    await page.waitForFunction(() => [...document.querySelectorAll('.history-entry img')].slice(0, 6)
      .every((img) => img.complete && img.naturalWidth > 0));
    expect((await thumbs.first().getAttribute('src')).startsWith('/api/small/'), 'the list shows small pictures');
    const stuck = entries.filter({ hasText: '履歴まだ' });
    expect(await stuck.locator('.history-picture').count() === 0, 'the job the restart ended has no picture');
    await shot(page, 'history');

    // The large view shows the recipe beside the picture.
    await aoi.locator('.zoom').first().click();
    await page.locator('#lightbox-recipe dl').waitFor();
    expect((await page.locator('#lightbox-recipe').textContent()).includes('履歴あおい'), 'the recipe is beside the picture');
    expect((await page.locator('#lightbox-img').getAttribute('src')).startsWith('/files/'), 'the large view shows the original');
    await page.keyboard.press('Escape');

    // Reopen: the choosing screen shows exactly the recipe.
    const folder = await aoi.getAttribute('data-folder');
    const recipe = recipeOf(folder);
    await page.locator('#tab-male').click(); // elsewhere first
    await page.locator('#tab-history').click();
    await aoi.locator('.reopen').click();
    await page.locator('#tab-female[aria-selected="true"]').waitFor();
    expect(await settledPreview(page) === recipe.prompt, 'the preview is the prompt of recipe.json');
    expect(await page.locator('[data-text="name"]').inputValue() === '履歴あおい', 'the name is back');
    expect(await page.locator('#count [data-count="2"]').getAttribute('aria-checked') === 'true', 'the count is back');

    // A picture dropped on the page: the same recipe from inside the PNG.
    await page.locator('#clear-all').click();
    expect(await settledPreview(page) !== recipe.prompt, 'cleared first');
    await dropPicture(page, `/files/${encodeURIComponent(folder)}/${encodeURIComponent('候補1.png')}`);
    await page.locator('#toast').filter({ hasText: '設定を開きました' }).waitFor();
    expect(await settledPreview(page) === recipe.prompt, 'the dropped PNG gives the same prompt');

    // A PNG without a recipe says so (the service's 400 is the point here).
    page.expectErrors = true;
    const onePixel = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
    await page.locator('#history-file').setInputFiles({ name: 'other.png', mimeType: 'image/png', buffer: Buffer.from(onePixel, 'base64') });
    await page.locator('#toast').filter({ hasText: 'ミルネの設定が入っていません' }).waitFor();
    await page.context().close();
  });

  await test('a cast reopens in the cast tab; ☆ marks a picture and the filter finds it', async () => {
    const page = await openPage();
    await page.locator('#tab-history').click();
    const cast = page.locator('.history-entry').filter({ has: page.locator('.job-kind', { hasText: 'キャスト' }) }).first();
    await cast.waitFor();
    const recipe = recipeOf(await cast.getAttribute('data-folder'), 'cast.json');
    await cast.locator('.reopen').click();
    await page.locator('#tab-cast[aria-selected="true"]').waitFor();
    await page.locator('.member').nth(recipe.members.length - 1).waitFor();
    const names = await page.locator('.member-head input').evaluateAll((inputs) => inputs.map((input) => input.value));
    expect(names.join('|') === recipe.members.map((m) => m.name).join('|'), `the members are back: ${names}`);
    expect(await page.locator('#cast-group').isChecked(), 'the group picture option is back');

    // The group picture carries the cast's recipe too.
    await page.locator('#tab-history').click();
    await dropPicture(page, `/files/${encodeURIComponent(await cast.getAttribute('data-folder'))}/${encodeURIComponent('集合絵.png')}`);
    await page.locator('#toast').filter({ hasText: '「集合絵.png」の設定を開きました' }).waitFor();
    expect(await page.locator('#tab-cast').getAttribute('aria-selected') === 'true', 'the cast tab is open');
    expect(await page.locator('.member').count() === recipe.members.length, 'with the cast\'s members');

    await page.locator('#tab-history').click();
    const ken = page.locator('.history-entry').filter({ hasText: '履歴ケン' });
    await ken.locator('.star').first().click();
    await ken.locator('.star[aria-pressed="true"]').waitFor();
    const folder = await ken.getAttribute('data-folder');
    const marks = JSON.parse(fs.readFileSync(path.join(outDir, folder, 'favourites.json'), 'utf8'));
    expect(marks.favourites.join() === '候補1.png', `the mark is in the folder: ${JSON.stringify(marks)}`);
    expect(Object.keys(recipeOf(folder)).join() === 'selection,engine,prompt,refs,created', 'recipe.json keeps its layout');
    await page.locator('#history-fav').check();
    await page.waitForFunction(() => document.querySelectorAll('.history-entry').length === 1);
    expect((await page.locator('.history-entry h3').textContent()) === '履歴ケン', 'only the marked one');
    await page.locator('#history-fav').uncheck();
    await page.locator('#history-kind').selectOption('mascot');
    await page.waitForFunction(() => [...document.querySelectorAll('.history-entry h3')].map((h) => h.textContent).join() === '履歴くま');
    await page.locator('#history-kind').selectOption('');
    await page.locator('#history-text').fill('履歴ケ');
    await page.waitForFunction(() => [...document.querySelectorAll('.history-entry h3')].map((h) => h.textContent).join() === '履歴ケン');
    await page.context().close();
  });

  await test('もう一度生成 makes the same recipe again in a new folder', async () => {
    const page = await openPage();
    await page.locator('#tab-history').click();
    const kuma = page.locator('.history-entry').filter({ hasText: '履歴くま' });
    const before = folders().filter((name) => name.includes('履歴くま'));
    await kuma.locator('.again').click();
    const card = page.locator('#results .job').filter({ hasText: '履歴くま' });
    await card.locator('.badge.is-done').waitFor({ timeout: 60000 });
    const after = folders().filter((name) => name.includes('履歴くま'));
    expect(after.length === before.length + 1, `a new folder: ${after}`);
    const fresh = after.find((name) => !before.includes(name));
    expect(recipeOf(fresh).prompt === recipeOf(before[0]).prompt, 'the same prompt');
    await page.context().close();
  });
}
