// Page tests of keeping the history tidy: deleting an entry (always asked
// first; to the trash, or for good where there is none), hiding what failed,
// the grid of small pictures, and the ☆ of the large view in step with the
// history's. The entries are result folders laid out here, named so that
// they come first and a search finds them alone. Run by run.mjs.

import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A portrait PNG of one colour, as a result picture stands in the lists.
export function solidPng([r, g, b], width = 60, height = 90) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', pixels),
    chunk('IEND', Buffer.alloc(0))]);
}

const COLOURS = [[233, 150, 160], [150, 190, 233], [160, 220, 170], [240, 210, 130], [190, 160, 230], [130, 200, 210]];

export async function registerTidyTests({ test, expect, openPage, shot, resultsDir, home }) {
  const trashFiles = path.join(home, '.local', 'share', 'Trash', 'files');

  // A result folder "991231-2359<nn>_片付け<name>" with `pictures` candidates;
  // `failed`: candidates that failed, `stopped`: the user stopped it.
  function result(nn, name, { pictures = 2, failed = [], stopped = false } = {}) {
    const folder = `991231-2359${nn}_片付け${name}`;
    const dir = path.join(resultsDir, folder);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'recipe.json'), JSON.stringify({
      selection: { gender: 'female', name: `片付け${name}` }, engine: 'codex', prompt: 'Female character.',
      created: `2099-12-31T23:59:${nn}`,
    }));
    for (let i = 1; i <= pictures; i += 1) {
      fs.writeFileSync(path.join(dir, `候補${i}.png`), solidPng(COLOURS[(Number(nn) + i) % COLOURS.length]));
    }
    if (failed.length) fs.writeFileSync(path.join(dir, 'slots.json'), JSON.stringify({ count: pictures + failed.length, failed }));
    if (stopped) fs.writeFileSync(path.join(dir, 'stopped.json'), '{}');
    return folder;
  }

  // The history tab searched down to the entries laid out here.
  async function tidyHistory(page) {
    await page.locator('#tab-history').click();
    await page.locator('#history-text').fill('片付け');
    await page.waitForFunction(() => [...document.querySelectorAll('.history-entry h3')]
      .every((h) => h.textContent.startsWith('片付け')) && document.querySelector('#history-status').textContent.endsWith('件'));
    return page.locator('.history-entry');
  }

  const names = async (page) => page.locator('.history-entry h3').allTextContents();
  const entry = (page, name) => page.locator('.history-entry').filter({ has: page.locator('h3', { hasText: new RegExp(`^${name}$`) }) });

  await test('an entry is deleted only after asking: to the trash, for good where there is none, or after a trash that failed', async () => {
    const kept = result('01', '残す');
    const trashed = result('02', 'ごみ箱へ');
    const gone = result('03', '消す');
    const retried = result('04', 'やり直し');
    const page = await openPage();
    await tidyHistory(page);

    // No: nothing happens.
    await entry(page, '片付けごみ箱へ').locator('.delete').click();
    const dialog = page.locator('#confirm[open]');
    await dialog.waitFor();
    const asked = await dialog.textContent();
    expect(asked.includes('「片付けごみ箱へ」を削除しますか？') && asked.includes(trashed) && asked.includes('ごみ箱に移すので'),
      `the question names the entry, its folder and the trash: ${asked}`);
    await shot(page, 'delete-asked');
    await dialog.locator('.confirm-no').click();
    await dialog.waitFor({ state: 'detached' });
    expect(fs.existsSync(path.join(resultsDir, trashed)), 'やめる keeps the folder');

    // Yes: into the trash, out of the list.
    await entry(page, '片付けごみ箱へ').locator('.delete').click();
    await dialog.locator('.confirm-yes', { hasText: 'ごみ箱に移す' }).click();
    await page.locator('#toast').filter({ hasText: '「片付けごみ箱へ」をごみ箱に移しました' }).waitFor();
    expect(await entry(page, '片付けごみ箱へ').count() === 0, 'the entry leaves the list');
    expect(!fs.existsSync(path.join(resultsDir, trashed)), 'the folder leaves the output folder');
    expect(fs.existsSync(path.join(trashFiles, trashed, '候補1.png')), 'and is in the trash');

    // A trash that fails: asked again, then removed for good (the failure is the service's reply, made here).
    let first = true;
    await page.route('**/api/history/delete', async (route) => {
      if (!first) return route.continue();
      first = false;
      return route.fulfill({ status: 409, contentType: 'application/json',
        body: JSON.stringify({ error: 'ごみ箱に移せません: (テスト)', trash_failed: true }) });
    });
    page.expectErrors = true; // the 409 made above
    await entry(page, '片付けやり直し').locator('.delete').click();
    await dialog.locator('.confirm-yes').click();
    await dialog.locator('#confirm-title', { hasText: 'ごみ箱に移せませんでした' }).waitFor();
    expect((await dialog.textContent()).includes('ごみ箱に移せません: (テスト)'), 'the second question says why');
    await dialog.locator('.confirm-yes', { hasText: '完全に削除する' }).click();
    await page.locator('#toast').filter({ hasText: '「片付けやり直し」を削除しました' }).waitFor();
    expect(!fs.existsSync(path.join(resultsDir, retried)) && !fs.existsSync(path.join(trashFiles, retried)), 'gone for good');
    await page.unroute('**/api/history/delete');

    // No trash for this folder: the question says it is for good.
    const trash = path.dirname(trashFiles);
    fs.renameSync(trash, `${trash}.kept`);
    fs.writeFileSync(trash, 'no trash here');
    try {
      await page.locator('#history-reload').click();
      await entry(page, '片付け消す').waitFor();
      await entry(page, '片付け消す').locator('.delete').click();
      const text = await dialog.textContent();
      expect(text.includes('ごみ箱がないため') && text.includes('元には戻せません'), `the question says it is for good: ${text}`);
      await dialog.locator('.confirm-yes', { hasText: '完全に削除する' }).click();
      await page.locator('#toast').filter({ hasText: '「片付け消す」を削除しました' }).waitFor();
      expect(!fs.existsSync(path.join(resultsDir, gone)), 'the folder is gone');
    } finally {
      fs.rmSync(trash);
      fs.renameSync(`${trash}.kept`, trash);
    }
    expect((await names(page)).join() === '片付け残す', `only the kept one is left: ${await names(page)}`);
    expect(fs.existsSync(path.join(resultsDir, kept)), 'and its folder');
    await page.context().close();
  });

  await test('できなかった記録を隠す leaves out stopped and failed results, and stays on after a reload', async () => {
    result('05', '止めた', { pictures: 1, stopped: true });
    result('06', '失敗', { pictures: 0, failed: [1, 2] });
    result('07', '一部', { pictures: 1, failed: [2] });
    const page = await openPage();
    await tidyHistory(page);
    const all = (await names(page)).join();
    expect(all === '片付け一部,片付け失敗,片付け止めた,片付け残す', `every entry first: ${all}`);
    await page.locator('#history-hide-failed').check();
    await page.waitForFunction(() => [...document.querySelectorAll('.history-entry h3')].map((h) => h.textContent).join() === '片付け一部,片付け残す');

    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    expect(await page.locator('#history-hide-failed').isChecked(), 'the choice is kept');
    await tidyHistory(page);
    expect((await names(page)).join() === '片付け一部,片付け残す', `still hidden after the reload: ${await names(page)}`);
    await page.locator('#history-hide-failed').uncheck();
    await page.waitForFunction((expected) => [...document.querySelectorAll('.history-entry h3')].map((h) => h.textContent).join() === expected, all);
    await page.context().close();
  });

  await test('the grid shows small pictures alone, many to a row, opens them large and stays after a reload', async () => {
    for (let n = 8; n < 14; n += 1) result(String(n).padStart(2, '0'), `グリッド${n}`, { pictures: 2 });
    const view = (page) => page.locator('#history-view [aria-checked="true"]').getAttribute('data-view');
    for (const viewport of [{ width: 1280, height: 800 }, { width: 1024, height: 768 }]) {
      const page = await openPage(viewport);
      await tidyHistory(page);
      await page.locator('#history-view [data-view="grid"]').click();
      await page.locator('#history-list.is-grid').waitFor();
      const tiles = page.locator('#history-list .history-picture .zoom');
      await page.waitForFunction(() => [...document.querySelectorAll('#history-list img')].slice(0, 12)
        .every((img) => img.complete && img.naturalWidth > 0));
      const boxes = await tiles.evaluateAll((nodes) => nodes.map((node) => node.getBoundingClientRect().toJSON()));
      const firstRow = boxes.filter((box) => Math.abs(box.top - boxes[0].top) < 2);
      expect(firstRow.length >= 7, `${viewport.width} wide: ${firstRow.length} pictures in the first row`);
      expect(boxes.every((box) => box.width < 110), 'the pictures are small');
      expect(!(await page.locator('.history-entry h3').first().isVisible()), 'no titles in the grid');
      expect(!(await page.locator('.history-entry .reopen').first().isVisible()), 'no buttons in the grid');
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      expect(overflow <= 0, `${viewport.width} wide: ${overflow}px too wide`);
      await shot(page, `history-grid-${viewport.width}`);

      // A tile opens large; the view chosen last comes back after a reload.
      await tiles.nth(1).click();
      await page.locator('#lightbox[open] #lightbox-recipe dl').waitFor();
      await page.keyboard.press('Escape');
      const chosen = viewport.width === 1280 ? 'grid' : 'list';
      if (chosen === 'list') {
        await page.locator('#history-view [data-view="list"]').click();
        expect(await page.locator('#history-list.is-grid').count() === 0, 'back to the list');
        expect(await page.locator('.history-entry h3').first().isVisible(), 'with its titles');
        await shot(page, 'history-list-1024');
      }
      await page.reload();
      await page.waitForFunction(() => document.body.dataset.ready === 'true');
      await tidyHistory(page);
      expect(await view(page) === chosen, `${chosen} is kept: ${await view(page)}`);
      expect(await page.locator('#history-list.is-grid').count() === (chosen === 'grid' ? 1 : 0), 'and shown');
      await page.context().close();
    }
  });

  await test('☆ in the large view marks the picture, and the history\'s ☆ follows it both ways', async () => {
    const page = await openPage();
    await tidyHistory(page);
    const card = entry(page, '片付け残す');
    const folder = await card.getAttribute('data-folder');
    const marks = () => {
      const file = path.join(resultsDir, folder, 'favourites.json');
      return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')).favourites.join() : '';
    };
    await card.locator('.zoom').nth(1).click();
    const star = page.locator('#lightbox-star');
    await page.locator('#lightbox-star:not([aria-disabled])').waitFor();
    expect(await star.getAttribute('aria-pressed') === 'false' && (await star.textContent()).startsWith('☆'), 'not marked yet');
    await star.click();
    await page.locator('#lightbox-star[aria-pressed="true"]').waitFor();
    expect(marks() === '候補2.png', `the mark is saved: ${marks()}`);
    await shot(page, 'viewer-star');
    await page.keyboard.press('Escape');
    expect(await card.locator('.star').nth(1).getAttribute('aria-pressed') === 'true', 'the history\'s ☆ follows');
    expect(await card.locator('.fav-mark').isVisible(), 'and the entry shows it has a favourite');

    // The other way: taken off in the history, the large view shows it off.
    await card.locator('.star').nth(1).click();
    await card.locator('.star[aria-pressed="true"]').waitFor({ state: 'detached' });
    expect(marks() === '', 'taken off');
    await card.locator('.zoom').nth(1).click();
    await page.locator('#lightbox-star:not([aria-disabled])').waitFor();
    expect(await star.getAttribute('aria-pressed') === 'false', 'the large view reads it off');
    // Stepping to the next picture shows that one's mark.
    await star.click();
    await page.locator('#lightbox-star[aria-pressed="true"]').waitFor();
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction(() => decodeURIComponent(document.querySelector('#lightbox-img').src).endsWith('候補1.png'));
    await page.locator('#lightbox-star[aria-pressed="false"]:not([aria-disabled])').waitFor();
    await page.keyboard.press('Escape');
    await page.context().close();
  });
}
