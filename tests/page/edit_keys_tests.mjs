// Page tests of a hand-edited prompt against the pictures its job attaches
// (the notice, its fixes and the question before sending), the keyboard in
// the large view and in a grid of choices, and the tab a reload comes back
// on. Run by run.mjs.

export async function registerEditKeysTests({ test, expect, openPage, settledPreview, shot, startJob }) {
  const SHEET = 'eyes_C_bw.png';
  const ATTACH_NOTE = /attached image/i;
  const eyes = (page, value) => page.locator(`.part[data-part="eyes"] .pick-card${value ? `[data-value="${value}"]` : '.omakase'}`);
  const mismatch = (page) => page.locator('#prompt-refs-mismatch');

  // An edit made from the preview as it is now: `change` rewrites its text.
  async function editPrompt(page, change) {
    await settledPreview(page);
    await page.locator('#edit-prompt').click();
    const area = page.locator('#prompt-text');
    await area.fill(change(await area.inputValue()));
    await page.locator('#prompt-edited').waitFor();
  }

  // The generate requests sent while `act` runs.
  async function sentWhile(page, act) {
    const sent = [];
    const listener = (request) => {
      if (new URL(request.url()).pathname === '/api/generate') sent.push(request.postDataJSON());
    };
    page.on('request', listener);
    try {
      await act();
    } finally {
      page.off('request', listener);
    }
    return sent;
  }

  // Each way an edit and the attachments can part: what the notice says, what
  // its fix does to the text, and that 生成する asks first (and やめる sends nothing).
  const PARTED = [
    {
      name: 'an edit without a word on the sheet, then 目 切れ長 attaches it',
      setUp: async (page) => {
        await editPrompt(page, (text) => `${text}\nA calm smile.`);
        await eyes(page, '3').click();
      },
      notice: ['eyes_C_bw.png', '触れていません'],
      asked: ['添付する画像：eyes_C_bw.png', '触れていない'],
      fix: '添付の説明を文に足す',
      fixed: (text) => ATTACH_NOTE.test(text) && text.includes('option 3') && text.includes('A calm smile.'),
    },
    {
      name: 'an edit made with the sheet, then おまかせ attaches nothing',
      setUp: async (page) => {
        await eyes(page, '3').click();
        await editPrompt(page, (text) => `${text}\nA calm smile.`);
        await eyes(page).click();
      },
      notice: ['添付する画像はありません', 'attached image'],
      asked: ['添付する画像：なし', '添付画像のことが書かれています'],
      fix: '添付の説明を文から外す',
      fixed: (text) => !ATTACH_NOTE.test(text) && !text.includes('option 3') && text.includes('A calm smile.'),
    },
  ];
  for (const { name, setUp, notice, asked, fix, fixed } of PARTED) {
    await test(`edited prompt and attachments: ${name} is said, asked about before sending and fixed in one click`, async () => {
      const page = await openPage();
      await setUp(page);
      await settledPreview(page);
      await mismatch(page).waitFor();
      const said = await mismatch(page).textContent();
      for (const words of notice) expect(said.includes(words), `the notice says "${words}": ${said}`);
      const number = PARTED.findIndex((c) => c.name === name) + 1;
      await shot(page, `prompt-refs-${number}-1280`);
      await page.setViewportSize({ width: 1024, height: 768 });
      await shot(page, `prompt-refs-${number}-1024`);

      const cancelled = await sentWhile(page, async () => {
        await page.locator('#generate').click();
        const question = page.locator('#ask[open]');
        await question.waitFor();
        const text = await question.textContent();
        for (const words of asked) expect(text.includes(words), `the question says "${words}": ${text}`);
        await shot(page, `prompt-refs-${number}-asked-1024`);
        await question.locator('.ask-no').click();
        await question.waitFor({ state: 'hidden' });
      });
      expect(cancelled.length === 0, `やめる sends nothing: ${JSON.stringify(cancelled)}`);

      await mismatch(page).getByRole('button', { name: fix }).click();
      await mismatch(page).waitFor({ state: 'hidden' });
      const text = await page.locator('#prompt-text').inputValue();
      expect(fixed(text), `the fix makes the text speak of what is attached: ${text}`);
      expect(await page.locator('#prompt-edited').isVisible(), 'the text stays an edit');
      // Now they agree: 生成する sends the fixed text at once.
      const sent = await sentWhile(page, async () => {
        const card = await startJob(page);
        await card.waitFor();
      });
      expect(sent.length === 1 && sent[0].prompt === text, `the fixed edit is sent without a question: ${JSON.stringify(sent)}`);
      expect(await page.locator('#ask[open]').count() === 0, 'nothing was asked');
      await page.locator('#prompt-reset').click();
      await page.context().close();
    });
  }

  await test('edited prompt and attachments: an edit that agrees is sent without a question; このまま生成する sends one that does not', async () => {
    const page = await openPage();
    await eyes(page, '3').click();
    await editPrompt(page, (text) => text.replace('Female character.', 'Female character, holding a lantern.'));
    expect(await mismatch(page).isHidden(), 'an edit that keeps the sheet\'s note agrees with the sheet');
    let sent = await sentWhile(page, async () => { await (await startJob(page)).waitFor(); });
    expect(sent.length === 1 && ATTACH_NOTE.test(sent[0].prompt), `sent at once: ${JSON.stringify(sent)}`);

    await page.locator('#prompt-text').fill('A girl with a lantern.');
    await mismatch(page).waitFor();
    await page.waitForTimeout(800); // the generate button's pause after the last click
    sent = await sentWhile(page, async () => {
      await page.locator('#generate').click();
      await page.locator('#ask[open] .ask-yes').click();
      await page.locator('#toast').filter({ hasText: '生成を始めました' }).waitFor();
    });
    expect(sent.length === 1 && sent[0].prompt === 'A girl with a lantern.', `このまま生成する sends the edit as it is: ${JSON.stringify(sent)}`);
    await page.locator('#prompt-reset').click();
    await page.context().close();
  });

  await test('large view: after ☆ by Space the focus stays in the view, and ←/→ go on stepping', async () => {
    const page = await openPage();
    await page.locator('#count [data-count="2"]').click();
    const card = await startJob(page);
    await card.locator('.slot.is-done').nth(1).waitFor({ timeout: 60000 });
    await card.locator('.slot .zoom').first().click();
    await page.locator('#lightbox-star:not([aria-disabled])').waitFor();
    const showing = (file) => page.waitForFunction(
      (name) => decodeURIComponent(document.querySelector('#lightbox-img').src).endsWith(name), file);
    const focusInView = () => page.evaluate(() => Boolean(document.activeElement?.closest('#lightbox')));
    await showing('候補1.png');
    await page.locator('#lightbox-star').focus();
    await page.keyboard.press('Space');
    await page.locator('#lightbox-star[aria-pressed="true"]').waitFor();
    // Each step reads the next picture's ☆ afresh; the keys must keep working throughout.
    for (const [key, file] of [['ArrowRight', '候補2.png'], ['ArrowLeft', '候補1.png'], ['ArrowRight', '候補2.png']]) {
      await page.keyboard.press(key);
      await showing(file);
      await page.locator(`#lightbox-star[aria-pressed="${file === '候補1.png'}"]:not([aria-disabled])`).waitFor();
      expect(await focusInView(), `after ${key} to ${file} the focus is still in the large view`);
    }
    await shot(page, 'viewer-star-keys');
    await page.keyboard.press('Escape');
    await page.locator('#lightbox[open]').waitFor({ state: 'hidden' });
    await page.context().close();
  });

  await test('2×2 作るもの of この子で: the arrows move within rows and columns', async () => {
    const page = await openPage();
    await page.locator('#count [data-count="1"]').click();
    const card = await startJob(page);
    await card.locator('.slot.is-done').waitFor({ timeout: 60000 });
    await card.locator('.slot .derive-open').click();
    await page.locator('#derive[open]').waitFor();
    const tasks = ['turnaround', 'expressions', 'scene', 'touchup']; // laid out 2 by 2, in this order
    const focused = () => page.evaluate(() => document.activeElement?.dataset.task);
    // From each card: the key and where the focus must land.
    const MOVES = [
      ['turnaround', 'ArrowDown', 'scene'],
      ['turnaround', 'ArrowRight', 'expressions'],
      ['expressions', 'ArrowDown', 'touchup'],
      ['scene', 'ArrowUp', 'turnaround'],
      ['scene', 'ArrowDown', 'turnaround'],
      ['touchup', 'ArrowUp', 'expressions'],
      ['touchup', 'ArrowLeft', 'scene'],
      ['expressions', 'ArrowRight', 'scene'],
    ];
    const problems = [];
    for (const [from, key, to] of MOVES) {
      expect(tasks.includes(from), from);
      await page.locator(`#derive-tasks [data-task="${from}"]`).focus();
      await page.keyboard.press(key);
      const now = await focused();
      if (now !== to) problems.push(`${from} ${key}: ${now}, not ${to}`);
    }
    expect(problems.length === 0, problems.join('; '));
    await page.locator('#derive-tasks [data-task="expressions"]').focus();
    await page.keyboard.press('ArrowDown');
    await shot(page, 'derive-tasks-down');
    await page.keyboard.press('Escape');
    await page.context().close();
  });

  await test('a reload comes back on the tab that was open', async () => {
    const page = await openPage();
    const TABS = [
      { tab: 'cast', shown: '#panel-cast' },
      { tab: 'male', shown: '.part[data-part="facial_hair"]' },
      { tab: 'history', shown: '#panel-history' },
      { tab: 'mascot', shown: '.part[data-part="stance"]' },
      { tab: 'female', shown: '.part[data-part="bangs"]' },
    ];
    for (const { tab, shown } of TABS) {
      await page.locator(`#tab-${tab}`).click();
      await page.locator(shown).waitFor();
      await page.reload();
      await page.waitForFunction(() => document.body.dataset.ready === 'true');
      await page.locator(`#tab-${tab}[aria-selected="true"]`).waitFor();
      await page.locator(shown).waitFor();
      expect(await page.locator('[role="tab"][aria-selected="true"]').count() === 1, `${tab}: one tab is chosen`);
    }
    // The kind seen before the cast tab comes back with it: the cast still
    // follows it, and it is the kind the parts panel shows again.
    await page.locator('#tab-male').click();
    await page.locator('#tab-cast').click();
    await page.locator('#cast-kind [data-kind="male"][aria-checked="true"]').waitFor();
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    await page.locator('#tab-cast[aria-selected="true"]').waitFor();
    await page.locator('#cast-kind [data-kind="male"][aria-checked="true"]').waitFor();
    await page.setViewportSize({ width: 1024, height: 768 });
    await shot(page, 'reloaded-on-cast-1024');
    await page.context().close();
  });
}
