// Page tests of what keeps the user's work: a planned cast across a reload,
// a question before an edited cast is replaced, おまかせ for all that leaves
// kept parts and the user's words, and 元に戻す (button and Ctrl+Z) after the
// changes that replace the screen's choices. Run by run.mjs.

export async function registerKeepTests({ test, expect, openPage, settledPreview, shot, startJob }) {
  const stored = (page, kind = 'female') => page.evaluate(
    (which) => JSON.parse(localStorage.getItem('mirune.selections.v1') || '{}')[which] || {}, kind);
  const names = (page) => page.locator('.member-head input').evaluateAll((inputs) => inputs.map((input) => input.value));
  const undoKey = (page) => page.keyboard.press('Control+z');

  async function reload(page) {
    await page.reload();
    // Laid out even where the reload comes back on the cast tab, which hides them.
    await page.locator('.part[data-part="style"] .pick-card').first().waitFor({ state: 'attached' });
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
  }

  // A new seed from the dice and its plan; `asked`: the plan on screen was
  // edited, so the question comes first and is answered yes.
  async function rollSeed(page, asked = false) {
    const old = await page.locator('#cast-seed').inputValue();
    await page.locator('#cast-dice').click();
    if (asked) await page.locator('#ask').getByRole('button', { name: '考え直す' }).click();
    await page.waitForFunction((before) => {
      const seed = document.querySelector('#cast-seed').value;
      return seed !== before && document.querySelector('#cast-plan-status').textContent.includes(`シード ${seed} で`);
    }, old);
  }

  const sameNames = (page, expected) => page.waitForFunction(
    (old) => [...document.querySelectorAll('.member-head input')].map((input) => input.value).join('|') === old, expected.join('|'));

  async function planCast(page, { count, seed }) {
    await page.locator('#tab-cast').click();
    await page.locator('#cast-count').fill(String(count));
    await page.locator('#cast-seed').fill(String(seed));
    await page.locator('#cast-plan').click();
    await page.locator('#cast-plan-status').filter({ hasText: `シード ${seed} で` }).waitFor();
    await page.locator('.member').nth(count - 1).waitFor();
  }

  await test('a planned and edited cast comes back after a reload, whatever tab was open', async () => {
    const page = await openPage();
    await planCast(page, { count: 4, seed: 5 });
    const member = page.locator('.member[data-member="2"]');
    await member.locator('.member-head input').fill('のこる二号');
    await member.locator('textarea').fill('読書が好き');
    await member.locator('.member-edit').click();
    const editor = page.locator('#member-editor[open]');
    const swatch = editor.locator('.part[data-part="eye_color"] .swatch[data-value]:not(.omakase)').nth(3);
    const eyeColour = (await swatch.locator('.swatch-label').textContent()).trim();
    await swatch.click();
    await editor.getByRole('button', { name: '閉じる' }).click();
    await page.locator('#cast-group').check();
    const before = await names(page);

    // Another kind's tab in between leaves the plan alone.
    await page.locator('#tab-male').click();
    await page.locator('.part[data-part="facial_hair"]').waitFor();
    await page.locator('#tab-cast').click();
    expect((await names(page)).join('|') === before.join('|'), `the plan stays after a visit to 男性: ${await names(page)}`);

    await reload(page);
    await page.locator('#tab-cast').click();
    await page.locator('.member').nth(3).waitFor();
    expect((await names(page)).join('|') === before.join('|'), `the members are back: ${await names(page)}`);
    expect(await member.locator('textarea').inputValue() === '読書が好き', 'the memo is back');
    expect((await member.locator('.chips-static').textContent()).includes(eyeColour), `the changed part is back (${eyeColour})`);
    expect(await page.locator('#cast-count').inputValue() === '4', 'the count is back');
    expect(await page.locator('#cast-seed').inputValue() === '5', 'the seed is back');
    expect(await page.locator('#cast-group').isChecked(), 'the group picture option is back');
    expect(await page.locator('#cast-kind [data-kind="female"]').getAttribute('aria-checked') === 'true', 'the kind is back');
    expect(!(await page.locator('#cast-generate').isDisabled()), 'the cast can be drawn at once');
    expect(await page.locator('#cast-plan').textContent() === 'この条件で考え直す', 'the plan button offers to plan again');

    // The edit is remembered too: planning again still asks.
    await page.locator('#cast-plan').click();
    await page.locator('#ask[open]').waitFor();
    await page.locator('#ask .ask-no').click();
    await page.context().close();
  });

  await test('an edited cast is replaced only after asking; an unedited one at once', async () => {
    const page = await openPage();
    let plans = 0;
    page.on('request', (request) => { if (request.url().endsWith('/api/cast/plan')) plans += 1; });
    await planCast(page, { count: 3, seed: 21 });

    // Unedited: the dice plans again without a question.
    await rollSeed(page);
    expect(await page.locator('#ask[open]').count() === 0, 'no question for an unedited plan');

    // Each kind of edit makes the next plan ask; every refusal keeps the plan as it is.
    const edits = [
      ['a name', (member) => member.locator('.member-head input').fill('大事な名前')],
      ['a memo', (member) => member.locator('textarea').fill('大事なメモ')],
      ['a re-roll', async (member) => {
        await member.locator('.member-reroll').click();
        await page.locator('#cast-plan-status').filter({ hasText: '振り直しました' }).waitFor();
      }],
    ];
    for (const [at, [what, edit]] of edits.entries()) {
      await rollSeed(page, at > 0);
      await edit(page.locator('.member[data-member="1"]'));
      const kept = await names(page);
      const keptSeed = await page.locator('#cast-seed').inputValue();
      const asked = plans;
      for (const [button, answer] of [['#cast-plan', 'やめる'], ['#cast-dice', 'Escape'], ['#cast-kind [data-kind="male"]', 'やめる']]) {
        await page.locator(button).click();
        await page.locator('#ask[open]').waitFor();
        if (answer === 'Escape') await page.keyboard.press('Escape');
        else await page.locator('#ask').getByRole('button', { name: answer }).click();
        await page.locator('#ask[open]').waitFor({ state: 'detached' });
        expect((await names(page)).join('|') === kept.join('|'), `after ${what}, ${button} refused keeps the members`);
      }
      expect(plans === asked, `after ${what}, no plan was asked for`);
      expect(await page.locator('#cast-seed').inputValue() === keptSeed, `after ${what}, the seed stays`);
      expect(await page.locator('#cast-kind [data-kind="female"]').getAttribute('aria-checked') === 'true', 'the kind stays');
    }
    await page.locator('#cast-plan').click();
    await page.locator('#ask[open]').waitFor();
    await shot(page, 'keep-ask');
    const edited = await names(page);
    await page.locator('#ask').getByRole('button', { name: '考え直す' }).click();
    await page.waitForFunction((old) => [...document.querySelectorAll('.member-head input')].map((i) => i.value).join('|') !== old,
      edited.join('|'));
    // The replaced plan is one undo away, and with it the question again.
    await page.locator('#undo-cast').click();
    await sameNames(page, edited);
    await page.locator('#cast-plan').click();
    await page.locator('#ask[open]').waitFor();
    await page.keyboard.press('Escape');
    await page.context().close();
  });

  await test('すべておまかせに戻す leaves kept parts, the name and the memo, and can take the words too', async () => {
    const page = await openPage();
    await page.locator('.part[data-part="eyes"] .pick-card[data-value="3"]').click();
    await page.locator('.part[data-part="hair_color"] [data-free-color]').fill('ash pink');
    await page.locator('.part[data-part="bangs"] .pick-card:not(.omakase)').nth(1).click();
    await page.locator('.part[data-part="eyes"] .part-lock').click();
    await page.locator('.part[data-part="hair_color"] .part-lock').click();
    await page.locator('[data-text="name"]').fill('のこる子');
    await page.locator('[data-text="notes"]').fill('しっかり者');
    await page.locator('[data-text="free"]').fill('holding a book');
    await page.locator('#clear-all').click();
    await settledPreview(page);
    let now = await stored(page);
    expect(now.eyes === '3' && now.hair_color === 'ash pink', `kept parts stay: ${JSON.stringify(now)}`);
    expect(!now.bangs && !now.free, `the rest goes: ${JSON.stringify(now)}`);
    expect(now.name === 'のこる子' && now.notes === 'しっかり者', 'the name and the memo stay');
    expect(await page.locator('[data-text="name"]').inputValue() === 'のこる子', 'the name field still shows it');
    expect(await page.locator('[data-text="free"]').inputValue() === '', 'the free instruction field is emptied');
    const eyes = page.locator('.part[data-part="eyes"]');
    expect(await eyes.locator('.pick-card[data-value="3"]').getAttribute('aria-checked') === 'true', 'the kept card stays ticked');
    expect((await eyes.locator('.part-lock').textContent()).includes('キープ中'), 'and still says キープ中');
    expect(await page.locator('.part[data-part="hair_color"] [data-free-color]').inputValue() === 'ash pink', 'the kept free colour stays');
    const notice = page.locator('#toast');
    expect((await notice.textContent()).includes('キープ中の部分と名前・メモはそのままです'), `the notice says what stayed: ${await notice.textContent()}`);
    await shot(page, 'keep-clear-all');

    await notice.getByRole('button', { name: '名前とメモも消す' }).click();
    now = await stored(page);
    expect(!now.name && !now.notes && now.eyes === '3', `the words go, the kept parts stay: ${JSON.stringify(now)}`);
    expect(await page.locator('[data-text="name"]').inputValue() === '', 'the name field is emptied');

    // Both steps come back, one at a time.
    await page.locator('#undo-parts').click();
    await page.waitForFunction(() => document.querySelector('[data-text="name"]').value === 'のこる子');
    expect((await stored(page)).name === 'のこる子', 'undo brings the name back');
    await page.locator('#undo-parts').click();
    now = await stored(page);
    expect(now.bangs && now.free === 'holding a book', `undo brings the cleared parts back: ${JSON.stringify(now)}`);
    await page.locator('.part[data-part="eyes"] .part-lock').click();
    await page.locator('.part[data-part="hair_color"] .part-lock').click();
    await page.context().close();
  });

  await test('undo puts back the dice, a reopened recipe and a cast plan, by button and by Ctrl+Z', async () => {
    const page = await openPage();
    const undoButton = page.locator('#undo-parts');
    expect(await undoButton.isDisabled(), 'nothing to undo on a fresh page');

    // The dice: all parts by the button, one part by the keys.
    await page.locator('.part[data-part="eyes"] .pick-card[data-value="2"]').click();
    const chosen = await stored(page);
    await page.locator('#roll-all').click();
    expect(JSON.stringify(await stored(page)) !== JSON.stringify(chosen), 'the dice changed the parts');
    expect((await undoButton.getAttribute('title')).includes('ぜんぶサイコロ'), 'the button names what it undoes');
    await undoButton.click();
    expect(JSON.stringify(await stored(page)) === JSON.stringify(chosen), 'the button puts the parts back');
    expect(await page.locator('.part[data-part="eyes"] .pick-card[data-value="2"]').getAttribute('aria-checked') === 'true',
      'and the cards show them');
    await page.locator('.part[data-part="bangs"] .part-dice').click();
    expect((await stored(page)).bangs, 'one part rolled');
    await undoKey(page);
    expect(JSON.stringify(await stored(page)) === JSON.stringify(chosen), 'Ctrl+Z puts the part back');

    // In a text field Ctrl+Z is the field's own: the parts stay.
    const name = page.locator('[data-text="name"]');
    await page.locator('.part[data-part="bangs"] .part-dice').click();
    const rolled = (await stored(page)).bangs;
    await name.click();
    await page.keyboard.type('とちゅう');
    await undoKey(page);
    expect((await stored(page)).bangs === rolled, 'Ctrl+Z in a field leaves the parts alone');
    expect(await name.inputValue() !== 'とちゅう', 'and undoes the typing');

    // A recipe reopened from a result card and from a dropped picture.
    await name.fill('キープ元');
    await page.locator('#count [data-count="1"]').click();
    const card = await startJob(page);
    await card.locator('.badge.is-done').waitFor({ timeout: 60000 });
    const folder = (await card.locator('.folder').getAttribute('title')).split(/[\\/]/).pop();
    await name.fill('いまの子');
    await page.locator('.part[data-part="eyes"] .pick-card[data-value="4"]').click();
    await page.locator('#count [data-count="3"]').click();
    const current = await stored(page);
    const countOf = () => page.locator('#count [aria-checked="true"]').getAttribute('data-count');
    await card.locator('.reopen').click();
    const notice = page.locator('#toast');
    await notice.filter({ hasText: '「キープ元」の設定を開きました' }).waitFor();
    expect(await name.inputValue() === 'キープ元' && await countOf() === '1', 'the recipe and its count are on the screen');
    await shot(page, 'keep-reopened');
    await notice.getByRole('button', { name: '元に戻す' }).click();
    await page.waitForFunction(() => document.querySelector('[data-text="name"]').value === 'いまの子');
    expect(JSON.stringify(await stored(page)) === JSON.stringify(current), 'the notice puts the choices back');
    expect(await countOf() === '3', 'and the number of candidates');

    await page.evaluate(async (from) => {
      const bytes = await (await fetch(from)).arrayBuffer();
      const data = new DataTransfer();
      data.items.add(new File([bytes], '候補1.png', { type: 'image/png' }));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, `/files/${encodeURIComponent(folder)}/${encodeURIComponent('候補1.png')}`);
    await notice.filter({ hasText: '「候補1.png」の設定を開きました' }).locator('.toast-action').waitFor();
    expect(await name.inputValue() === 'キープ元', 'the dropped recipe is on the screen');
    await page.locator('#generate').focus();
    await undoKey(page);
    await page.waitForFunction(() => document.querySelector('[data-text="name"]').value === 'いまの子');
    expect(JSON.stringify(await stored(page)) === JSON.stringify(current), 'Ctrl+Z puts the choices back');

    // A cast plan: the first one, and one drawn with the dice over it.
    await planCast(page, { count: 3, seed: 9 });
    const first = await names(page);
    await rollSeed(page);
    await undoKey(page);
    await sameNames(page, first);
    expect(await page.locator('#cast-seed').inputValue() === '9', 'Ctrl+Z puts the seed back');
    await page.locator('#undo-cast').click();
    await page.locator('.member').first().waitFor({ state: 'detached' });
    expect(await page.locator('#cast-generate').isDisabled(), 'before the first plan there is nothing to draw');
    await page.context().close();
  });
}
