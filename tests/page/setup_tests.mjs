// Page tests of the setup check (opens by itself on a first visit only when
// something is missing, 確かめ直す asks again, the commands of each system
// with a コピー button) and of the プリセット menu (save, apply as one undoable
// step, delete, kept by the service across visits). Run by run.mjs.

import fs from 'node:fs';
import path from 'node:path';

const selectionOf = (page, kind = 'female') => page.evaluate(
  (which) => JSON.parse(localStorage.getItem('mirune.selections.v1') || '{}')[which] || {}, kind);

export async function registerSetupTests({ test, expect, openPage, shot, codexHome, root }) {
  const auth = path.join(codexHome, 'auth.json');
  const writeAuth = (doc) => {
    fs.mkdirSync(codexHome, { recursive: true });
    fs.writeFileSync(auth, JSON.stringify(doc));
  };

  await test('setup check: a ready system is never shown it unasked; the top bar opens it', async () => {
    const page = await openPage();
    // A ready report marks the check as seen; only then has the page decided.
    await page.waitForFunction(() => localStorage.getItem('mirune.setup.seen.v1') === '1');
    expect(await page.locator('#setup[open]').count() === 0, 'the check opened by itself on a ready system');
    await page.locator('#setup-open').click();
    const dialog = page.locator('#setup[open]');
    await dialog.locator('.setup-ready').waitFor();
    const rows = await dialog.locator('.setup-row').allTextContents();
    expect(rows.some((text) => text.includes('Codex CLI') && text.includes('stand_ins')), `codex path: ${rows}`);
    expect(rows.some((text) => text.includes('ChatGPT でサインインしています')), `sign-in: ${rows}`);
    expect(await dialog.locator('.setup-fix').count() === 0, 'no fixes when ready');
    await shot(page, 'setup-ready');
    await page.locator('#setup-close').click();
    expect(await page.locator('#setup[open]').count() === 0, 'closes');
    await page.context().close();
  });

  await test('setup check: the first visit shows what is missing, 確かめ直す asks again, and once closed it stays closed', async () => {
    writeAuth({ auth_mode: 'apikey', OPENAI_API_KEY: 'sk-test' });
    try {
      const page = await openPage();
      const dialog = page.locator('#setup[open]');
      await dialog.locator('.setup-fix[data-fix="sign_in"]').waitFor();
      expect((await dialog.locator('.setup-row').allTextContents()).some((text) => text.includes('API キー')),
        'the API key sign-in is named');
      expect(await dialog.locator('.setup-fix code').allTextContents().then((c) => c.join('|')) === 'codex login',
        'only the sign-in is missing');
      await shot(page, 'setup-missing');

      writeAuth({ auth_mode: 'chatgpt', tokens: { id_token: 'x' } });
      const asked = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/setup');
      await page.locator('#setup-again').click();
      await asked;
      await dialog.locator('.setup-ready').waitFor();
      expect(await dialog.locator('.setup-fix').count() === 0, 'the fix is gone once signed in');
      await page.locator('#setup-close').click();

      writeAuth({ auth_mode: 'apikey', OPENAI_API_KEY: 'sk-test' });
      await page.reload();
      await page.waitForFunction(() => document.body.dataset.ready === 'true');
      await page.waitForTimeout(500);
      expect(await page.locator('#setup[open]').count() === 0, 'a closed check does not open again by itself');
      await page.context().close();
    } finally {
      fs.rmSync(auth, { force: true });
    }
  });

  await test('setup check: each system gets its own commands, each with a コピー button', async () => {
    const page = await openPage();
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    const missing = (platform, commands) => ({
      platform,
      tools: [{ id: 'node', name: 'Node.js', path: null, required: true },
        { id: 'codex', name: 'Codex CLI', path: null, required: true },
        { id: 'agy', name: 'agy（Gemini 用）', path: null, required: false }],
      sign_in: 'none',
      usage_readable: false,
      ready: false,
      fixes: commands.map((command, i) => ({ id: ['node', 'codex', 'sign_in'][i], title: `step ${i}`, command })),
    });
    // What the service answers on each system is its own test; here the page
    // shows whatever it is told, in order, and copies it exactly.
    for (const [platform, first, shell] of [['windows', 'winget install OpenJS.NodeJS.LTS', 'PowerShell'],
      ['mac', 'brew install node', 'ターミナル']]) {
      await page.route('**/api/setup', (route) => route.fulfill({
        contentType: 'application/json',
        body: JSON.stringify(missing(platform, [first, 'npm install -g @openai/codex', 'codex login'])),
      }));
      await page.locator('#setup-open').click();
      const dialog = page.locator('#setup[open]');
      await dialog.locator('.setup-fix').nth(2).waitFor();
      const commands = await dialog.locator('.setup-fix code').allTextContents();
      expect(commands.join('|') === `${first}|npm install -g @openai/codex|codex login`, `${platform}: ${commands}`);
      expect((await dialog.locator('.setup-body').textContent()).includes(shell), `${platform} names ${shell}`);
      await dialog.locator('.setup-fix').first().locator('.setup-copy').click();
      await page.waitForFunction((want) => navigator.clipboard.readText().then((t) => t === want), first);
      if (platform === 'windows') {
        await shot(page, 'setup-windows');
        await page.setViewportSize({ width: 1024, height: 768 });
        await shot(page, 'setup-windows-1024');
      }
      await page.locator('#setup-close').click();
      await page.unroute('**/api/setup');
    }
    await page.context().close();
  });

  await test('presets: save the choices, apply them as one undoable step, delete, kept across visits', async () => {
    const page = await openPage();
    await page.locator('.part[data-part="eyes"] .pick-card[data-value="3"]').click();
    await page.locator('.part[data-part="bangs"] .pick-card:not(.omakase)').nth(1).click();
    await page.locator('[data-text="name"]').fill('ユキ');
    const saved = await selectionOf(page);

    // The menu is drawn again once the service's list arrives: a name typed
    // before that stays, with the focus (the list held back until it is typed).
    const name = '制服 🌸 いつもの';
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/presets', async (route) => {
      if (route.request().method() !== 'GET') return route.continue();
      await held;
      return route.fulfill({ json: { presets: [{ name: '届いた一つ', kind: 'female', selection: {} }], damaged: false } });
    });
    await page.locator('#preset-open').click();
    await page.locator('#preset-name').fill(name);
    release();
    await page.locator('#preset-menu .preset-apply', { hasText: '届いた一つ' }).waitFor();
    expect(await page.locator('#preset-name').inputValue() === name, 'the name typed before the list arrived stays');
    expect(await page.locator('#preset-name').evaluate((input) => input === document.activeElement), 'and keeps the focus');
    await page.unroute('**/api/presets');
    await page.locator('#preset-menu button[type="submit"]').click();
    await page.locator('#preset-menu .preset-apply', { hasText: name }).waitFor();
    expect(!(await page.locator('#preset-menu').textContent()).includes('null'), 'nothing but the menu\'s own words');
    await shot(page, 'presets-menu');
    const file = JSON.parse(fs.readFileSync(path.join(root, 'app', 'presets.json'), 'utf8'));
    expect(file.presets.length === 1 && file.presets[0].name === name && file.presets[0].kind === 'female',
      `stored: ${JSON.stringify(file)}`);
    expect(file.presets[0].selection.eyes === saved.eyes && !('name' in file.presets[0].selection),
      `the parts without the name: ${JSON.stringify(file.presets[0].selection)}`);

    // Another visit (its own browser storage): the preset is the service's.
    const other = await openPage();
    await other.locator('.part[data-part="eyes"] .pick-card:not(.omakase)').first().click();
    await other.locator('[data-text="name"]').fill('ハル');
    const before = await selectionOf(other);
    await other.locator('#preset-open').click();
    await other.locator('#preset-menu .preset-apply', { hasText: name }).click();
    const applied = await selectionOf(other);
    expect(applied.eyes === saved.eyes && applied.bangs === saved.bangs, `applied: ${JSON.stringify(applied)}`);
    expect(applied.name === 'ハル', 'the name stays the character\'s own');
    expect(await other.locator('.part[data-part="eyes"] .pick-card[data-value="3"]').getAttribute('aria-checked') === 'true',
      'the screen shows the applied choice');
    expect(await other.locator('#preset-menu').isHidden(), 'the menu closes');

    await other.locator('#undo-parts').click();
    await other.waitForFunction((want) => JSON.parse(localStorage.getItem('mirune.selections.v1')).female.eyes === want,
      before.eyes);
    expect(JSON.stringify(await selectionOf(other)) === JSON.stringify(before), 'one undo puts the choices back');

    // The menu offers the shown kind's presets only.
    await other.locator('#tab-male').click();
    await other.locator('#preset-open').click();
    await other.locator('#preset-menu .preset-empty').waitFor();
    await other.locator('#tab-female').click();
    await other.locator('#preset-open').click();
    await other.locator('#preset-menu .preset-apply', { hasText: name }).waitFor();

    await other.locator('#preset-menu .preset-delete').click();
    await other.locator('#preset-menu .preset-empty').waitFor();
    expect(JSON.parse(fs.readFileSync(path.join(root, 'app', 'presets.json'), 'utf8')).presets.length === 0,
      'deleted from the file');
    await other.reload();
    await other.waitForFunction(() => document.body.dataset.ready === 'true');
    await other.locator('#preset-open').click();
    await other.locator('#preset-menu .preset-empty').waitFor();
    await page.context().close();
    await other.context().close();
  });

  await test('presets: a blank name or one with a control character is refused with the service\'s words', async () => {
    const page = await openPage();
    await page.locator('#preset-open').click();
    await page.locator('#preset-name').fill('   ');
    await page.locator('#preset-menu button[type="submit"]').click();
    await page.waitForFunction(() => document.querySelector('#preset-status').textContent.includes('名前を入れてください'));
    page.expectErrors = true;
    await page.evaluate(() => { document.querySelector('#preset-name').value = 'a\u0007b'; });
    await page.locator('#preset-menu button[type="submit"]').click();
    await page.waitForFunction(() => document.querySelector('#preset-status').textContent.includes('制御文字'));
    await page.context().close();
  });
}
