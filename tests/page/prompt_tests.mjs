// Page tests of the prompt written by hand behind 詳細: editing it, what a
// change of parts then does, 自動の文に戻す, a reload, what generate sends and
// recipe.json keeps, and a recipe from the history or a dropped PNG giving
// the edit back (reopened or made again). Run by run.mjs.

import fs from 'node:fs';
import path from 'node:path';

export async function registerPromptTests({ test, expect, openPage, settledPreview, shot, resultsDir, startJob }) {
  const EDITED = 'A girl with a paper lantern at dusk.\nSoft watercolour,\tquiet street.';
  const recipeOf = (folder) => JSON.parse(fs.readFileSync(path.join(resultsDir, folder, 'recipe.json'), 'utf8'));
  const notice = (page) => page.locator('#prompt-edited');
  const partsChanged = (page) => page.locator('#prompt-edited-parts');

  // Starts a job and gives back what the request sent and the job's folder
  // once it has ended. `asked`: the edit does not speak of the attached
  // sheet, so the page asks first, and is answered このまま生成する.
  async function generate(page, { asked = false } = {}) {
    const [request] = await Promise.all([
      page.waitForRequest((r) => new URL(r.url()).pathname === '/api/generate'),
      startJob(page).then((card) => card.locator('.badge.is-done').waitFor({ timeout: 60000 })),
      asked && page.locator('#ask[open] .ask-yes').click(),
    ]);
    const { id } = await (await request.response()).json();
    const record = await page.evaluate(async (job) => (await fetch(`/api/job/${job}`)).json(), id);
    return { sent: request.postDataJSON(), folder: record.folder.split(/[\\/]/).pop() };
  }

  async function dropPicture(page, url) {
    await page.evaluate(async (from) => {
      const bytes = await (await fetch(from)).arrayBuffer();
      const data = new DataTransfer();
      data.items.add(new File([bytes], decodeURIComponent(from.split('/').pop()), { type: 'image/png' }));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, url);
  }

  let editedFolder = '';
  let plainFolder = '';

  await test('詳細 edits the prompt: a change of parts keeps the edit and says so, a reload keeps it, 自動の文に戻す ends it', async () => {
    const page = await openPage();
    await page.locator('#tab-female').click();
    await page.locator('[data-text="name"]').fill('てがき');
    const generated = await settledPreview(page);
    expect(await notice(page).isHidden(), 'nothing is edited at first');
    expect(await page.locator('#prompt-editor').isHidden(), 'the editor is closed at first');

    await page.locator('#edit-prompt').click();
    expect(await page.locator('#edit-prompt').getAttribute('aria-expanded') === 'true', 'the toggle says it is open');
    expect(await page.locator('#prompt-text').inputValue() === generated, 'the editor starts from the generated prompt');
    await page.locator('#prompt-text').fill(EDITED);
    await notice(page).waitFor();
    expect(await partsChanged(page).isHidden(), 'no change of parts yet');

    // A change of parts leaves the edit as it is and says so.
    await page.locator('.part[data-part="eyes"] .pick-card[data-value="3"]').click();
    await settledPreview(page);
    expect(await page.locator('#prompt-text').inputValue() === EDITED, 'the edit is not overwritten');
    await partsChanged(page).waitFor();
    await shot(page, 'prompt-edited-1280');
    await page.setViewportSize({ width: 1024, height: 768 });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    expect(overflow <= 0, `1024 wide: ${overflow}px too wide`);
    await shot(page, 'prompt-edited-1024');

    // Each kind has its own: the mascot's prompt is the generated one.
    await page.locator('#tab-mascot').click();
    await settledPreview(page);
    expect(await notice(page).isHidden(), 'the mascot has no edit');
    expect(await page.locator('#prompt-text').inputValue() !== EDITED, 'the editor shows the mascot\'s prompt');
    await page.locator('#tab-female').click();
    await notice(page).waitFor();
    expect(await page.locator('#prompt-text').inputValue() === EDITED, 'the women\'s edit is back on its tab');

    // A reload keeps the edit; the preview shows what will be drawn.
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    await partsChanged(page).waitFor();
    const withEyes = await page.evaluate(async () => (await (await fetch('/api/preview', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(JSON.parse(localStorage.getItem('mirune.selections.v1')).female),
    })).json()).prompt);
    expect(await page.locator('#preview').textContent() === EDITED, 'the preview shows the edit after a reload');

    // Generate sends the edit; recipe.json keeps it marked, with the generated one.
    const edited = await generate(page, { asked: true });
    expect(edited.sent.prompt === EDITED, `the edit was sent: ${JSON.stringify(edited.sent)}`);
    const recipe = recipeOf(edited.folder);
    expect(recipe.prompt === EDITED && recipe.prompt_edited === true, `recipe.json keeps the edit: ${JSON.stringify(recipe)}`);
    expect(recipe.prompt_generated === withEyes, 'and the generated prompt of the selection');
    editedFolder = edited.folder;

    // 自動の文に戻す: the generated prompt again, followed by changes of parts.
    await notice(page).getByRole('button', { name: '自動の文に戻す' }).click();
    expect(await notice(page).isHidden(), 'the notice is gone');
    expect(await settledPreview(page) === withEyes, 'the preview is the generated prompt with the change of parts');
    const plain = await generate(page);
    expect(!('prompt' in plain.sent), `nothing but the selection is sent: ${JSON.stringify(plain.sent)}`);
    expect(!('prompt_edited' in recipeOf(plain.folder)), 'the plain job is not marked');
    plainFolder = plain.folder;
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    expect(await notice(page).isHidden(), 'and stays gone after a reload');
    await page.context().close();
  });

  await test('an emptied or too long edited prompt is not drawn, and the page says why', async () => {
    const page = await openPage();
    page.expectErrors = true; // the service's 400 is the point
    await page.locator('#edit-prompt').click();
    await page.locator('#prompt-text').fill('   ');
    await page.locator('#generate').click();
    await page.locator('#toast').filter({ hasText: 'プロンプトが空です' }).waitFor();

    await page.locator('#prompt-text').fill('a'.repeat(8001));
    await page.locator('#prompt-edit-hint.warn').filter({ hasText: '8000文字まで' }).waitFor();
    await page.waitForTimeout(800); // the generate button's pause after the last click
    await page.locator('#generate').click();
    await page.locator('#toast').filter({ hasText: 'プロンプトが長すぎます' }).waitFor();
    await page.locator('#prompt-reset').click();
    await page.context().close();
  });

  await test('この設定で開く and a dropped PNG give an edited prompt back, edited; an unedited recipe ends an edit', async () => {
    expect(editedFolder && plainFolder, 'needs the jobs of the test before');
    const page = await openPage();
    await page.locator('#tab-history').click();
    const entry = page.locator(`.history-entry[data-folder="${editedFolder}"]`);
    await entry.locator('.reopen').click();
    await page.locator('#tab-female[aria-selected="true"]').waitFor();
    await notice(page).waitFor();
    await settledPreview(page);
    expect(await page.locator('#preview').textContent() === EDITED, 'the preview is the edit');
    expect(await partsChanged(page).isHidden(), 'the parts are those of the edit');
    await page.locator('#edit-prompt').click();
    expect(await page.locator('#prompt-text').inputValue() === EDITED, 'the editor holds the edit');

    // An unedited recipe brings the generated prompt back.
    await page.locator('#tab-history').click();
    await page.locator(`.history-entry[data-folder="${plainFolder}"] .reopen`).click();
    await page.locator('#tab-female[aria-selected="true"]').waitFor();
    await settledPreview(page);
    expect(await notice(page).isHidden(), 'the unedited recipe has no edit');
    expect(await page.locator('#prompt-text').inputValue() === recipeOf(plainFolder).prompt, 'its own prompt');

    await dropPicture(page, `/files/${encodeURIComponent(editedFolder)}/${encodeURIComponent('候補1.png')}`);
    await notice(page).waitFor();
    expect(await page.locator('#prompt-text').inputValue() === EDITED, 'the dropped PNG gives the edit back');

    // 元に戻す undoes the opening, the edit with it.
    await page.locator('#toast').getByRole('button', { name: '元に戻す' }).click();
    await notice(page).waitFor({ state: 'hidden' });

    // もう一度生成 of the edited recipe draws its edit again.
    await page.locator('#tab-history').click();
    const [again] = await Promise.all([
      page.waitForRequest((r) => new URL(r.url()).pathname === '/api/generate'),
      entry.locator('.again').click(),
    ]);
    expect(again.postDataJSON().prompt === EDITED, `made again with the edit: ${again.postData()}`);

    // The large view says whose words the prompt beside the picture is.
    await entry.locator('.zoom').first().click();
    await page.locator('#lightbox-recipe dl').waitFor();
    expect((await page.locator('#lightbox-recipe dl').textContent()).includes('手で直したもの'), 'the recipe says it was edited');
    await page.keyboard.press('Escape');
    await page.locator(`.history-entry[data-folder="${plainFolder}"] .zoom`).first().click();
    await page.locator('#lightbox-recipe dl').filter({ hasText: '生成ツール' }).waitFor();
    expect(!(await page.locator('#lightbox-recipe dl').textContent()).includes('手で直したもの'), 'an unedited one does not');
    await page.context().close();
  });
}
