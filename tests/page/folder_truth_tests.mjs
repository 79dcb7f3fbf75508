// Page tests of what the page says being so: a picture the tool drew is
// kept whatever words surround its reply, and one that cannot be told to be
// this run's is said to be so; a save folder that takes no file is refused
// when it is set, and a job that cannot make its folder names 保存先; a
// folder opener that fails is reported; a cast member's family is its own;
// presets are bounded per kind and named without the spaces around them;
// the setup check's Codex command works for a user of Debian's npm, and an
// API-key sign-in keeps its warning on the main page. Run by run.mjs.

import fs from 'node:fs';
import path from 'node:path';

import { solidPng } from './tidy_tests.mjs';

export async function registerFolderTruthTests({ test, expect, openPage, shot, resultsDir, root, work, startJob,
  restartWith, standIns }) {
  const settingsFile = path.join(root, 'app', 'settings.json');
  const presetsFile = path.join(root, 'app', 'presets.json');

  // Shots at both widths the page is made for.
  async function shots(page, name) {
    await shot(page, `${name}-1280`);
    await page.setViewportSize({ width: 1024, height: 768 });
    await shot(page, `${name}-1024`);
    await page.setViewportSize({ width: 1280, height: 800 });
  }

  await test('a drawn picture is kept whatever words surround the reply; one not confirmed as this run\'s is said so', async () => {
    const page = await openPage();
    await page.locator('#count [data-count="1"]').click();
    const cases = [
      { engine: 'gemini', mode: 'garbage', drawn: true },
      { engine: 'gemini', mode: 'bracelog', drawn: true },
      { engine: 'codex', mode: 'nosession', drawn: false },
    ];
    for (const c of cases) {
      await page.locator('#engine').selectOption(c.engine);
      await page.locator('[data-text="free"]').fill(`standin-${c.mode}`);
      const card = await startJob(page);
      await card.locator('.badge.is-done, .badge.is-error').waitFor({ timeout: 90000 });
      if (c.drawn) {
        expect(await card.locator('.slot.is-done img').count() === 1, `${c.mode}: the picture is shown`);
        expect(await card.locator('.failure').count() === 0, `${c.mode}: no failure is told`);
        continue;
      }
      const failure = card.locator('.failure[data-cause="unconfirmed"]');
      await failure.waitFor();
      const text = await failure.textContent();
      expect(text.includes('この生成で描いた画像だと確かめられませんでした'), `${c.mode}: the title says why: ${text}`);
      expect(!text.includes('画像を作りませんでした'), `${c.mode}: it does not say no picture was made: ${text}`);
      expect((await card.locator('.slot.is-error .slot-text').textContent()) === '確かめられませんでした', `${c.mode}: the slot's word`);
      await card.scrollIntoViewIfNeeded();
      await shots(page, 'truth-unconfirmed');
    }
    await page.context().close();
  });

  await test('a save folder that takes no file is refused when set; a job that cannot make its folder names 保存先', async () => {
    const page = await openPage();
    page.expectErrors = true; // no dialog opens (400), and the refusal is the point (400)
    // The folder dialog refuses, as where none can open, so that the field to type in shows
    // on any machine (a display with a dialog would otherwise open one).
    await page.route('**/api/settings/choose', (route) => route.fulfill({
      status: 400, json: { error: '保存先を変えられませんでした：起動できません: ダイアログ' },
    }));
    await page.locator('#outdir-choose').click();
    const input = page.locator('#outdir-input');
    await input.waitFor();
    await input.fill('/proc/1');
    await page.locator('#outdir-type [type="submit"]').click();
    await page.locator('#outdir-status').filter({ hasText: '書き込めません' }).waitFor();
    const said = await page.locator('#outdir-status').textContent();
    expect(said.includes('/proc/1') && !said.includes('保存先を変えました'), `refused with the reason: ${said}`);
    expect((await page.locator('#outdir-path').getAttribute('title')) !== '/proc/1', 'the folder stays as it was');
    await shots(page, 'truth-outdir-refused');
    await page.context().close();

    // A folder set by hand in settings.json that takes no folder.
    const before = fs.existsSync(settingsFile) ? fs.readFileSync(settingsFile) : null;
    fs.writeFileSync(settingsFile, JSON.stringify({ out_dir: '/proc/1' }));
    try {
      const second = await openPage();
      await second.locator('#count [data-count="1"]').click();
      const card = await startJob(second);
      await card.locator('.badge.is-error').waitFor({ timeout: 60000 });
      const text = await card.textContent();
      expect(text.includes('保存先（/proc/1）に結果のフォルダを作れません') && text.includes('上の「保存先」で'),
        `the card names 保存先 and what to do: ${text}`);
      await card.scrollIntoViewIfNeeded();
      await shots(second, 'truth-outdir-job');
      await second.context().close();
    } finally {
      if (before) fs.writeFileSync(settingsFile, before);
      else fs.rmSync(settingsFile, { force: true });
    }
  });

  await test('opening a folder tells when the opener fails or cannot start', async () => {
    const bin = path.join(work, 'opener-bin');
    fs.mkdirSync(bin, { recursive: true });
    const opener = path.join(bin, 'xdg-open');
    await restartWith({ PATH: `${bin}${path.delimiter}${standIns}${path.delimiter}${process.env.PATH}` });
    try {
      const cases = [
        { script: '#!/bin/sh\nexit 3\n', said: 'フォルダを開けませんでした（xdg-open が終了コード 3 で終わりました：フォルダを開くアプリが見つかりません）' },
        { script: '#!/nonexistent/shell\n', said: 'フォルダを開くプログラム（xdg-open）を起動できません' },
        { script: '#!/bin/sh\nexit 0\n', said: '保存先を開きました。' },
      ];
      const page = await openPage();
      page.expectErrors = true; // the failing opener's 500 is the point
      for (const c of cases) {
        fs.writeFileSync(opener, c.script, { mode: 0o755 });
        await page.locator('#outdir-status').evaluate((node) => { node.textContent = ''; });
        await page.locator('#outdir-open').click();
        await page.locator('#outdir-status').filter({ hasText: /./ }).waitFor();
        const said = await page.locator('#outdir-status').textContent();
        expect(said.includes(c.said), `${c.script.split('\n')[0]}: ${said}`);
        if (c.script.includes('exit 3')) await shots(page, 'truth-open-failed');
      }
      await page.context().close();
    } finally {
      await restartWith();
    }
  });

  await test('a cast member\'s family is its own: 「この子から N 件」 and the member\'s page', async () => {
    const cast = '991230-235900_にこ・さくら';
    const at = (folder) => path.join(resultsDir, folder);
    fs.mkdirSync(at(cast), { recursive: true });
    fs.writeFileSync(path.join(at(cast), 'cast.json'), JSON.stringify({
      style: 'C', engine: 'codex', members: [{ name: '😀にこ', gender: 'female' }, { name: '🌸さくら', gender: 'female' }],
      prompts: ['a', 'b'], created: '2099-12-30T23:59:00',
    }));
    const members = ['01_😀にこ.png', '02_🌸さくら.png'];
    members.forEach((file, i) => fs.writeFileSync(path.join(at(cast), file), solidPng(i ? [233, 150, 160] : [240, 210, 130])));
    const derived = [['991230-235901_😀にこ_手直し', 0], ['991230-235902_😀にこ_手直し', 0], ['991230-235903_🌸さくら_手直し', 1]];
    for (const [folder, member] of derived) {
      fs.mkdirSync(at(folder), { recursive: true });
      const picture = { folder: cast, file: members[member] };
      fs.writeFileSync(path.join(at(folder), 'recipe.json'), JSON.stringify({
        selection: { gender: 'female', name: member ? '🌸さくら' : '😀にこ' }, engine: 'codex', prompt: 'p',
        task: 'touchup', text: '笑顔に', from: picture, root: picture, created: `2099-12-30T23:59:0${derived.length}`,
      }));
      fs.writeFileSync(path.join(at(folder), '候補1.png'), solidPng([160, 220, 170]));
    }
    try {
      const page = await openPage();
      await page.locator('#tab-history').click();
      const entry = page.locator(`.history-entry[data-folder="${cast}"]`);
      await entry.waitFor();
      expect(await entry.locator('.family-count').count() === 0, 'the cast as a whole counts no family');
      const counts = await entry.locator('.family-member').allTextContents();
      expect(JSON.stringify(counts) === JSON.stringify(['この子から 2 件', 'この子から 1 件']), `each member counts its own: ${counts}`);
      await entry.scrollIntoViewIfNeeded();
      await shots(page, 'truth-cast-family');

      const [asked] = await Promise.all([
        page.waitForRequest((request) => new URL(request.url()).searchParams.get('member') === members[0]),
        entry.locator('.family-member').first().click(),
      ]);
      expect(new URL(asked.url()).searchParams.get('family') === cast, `the member's family is asked for: ${asked.url()}`);
      await page.locator('#history-family').filter({ hasText: '「😀にこ」のページ' }).waitFor();
      const wanted = [cast, derived[0][0], derived[1][0]].sort();
      await page.waitForFunction((n) => document.querySelectorAll('.history-entry').length === n
        && document.querySelector('#history-status').textContent.endsWith('件'), wanted.length);
      const shown = (await page.locator('.history-entry').evaluateAll((nodes) => nodes.map((node) => node.dataset.folder))).sort();
      expect(JSON.stringify(shown) === JSON.stringify(wanted), `にこ's page holds にこ's results alone: ${shown}`);
      await shots(page, 'truth-member-page');

      // A result of にこ leads to にこ's page, not to the cast's.
      await page.locator('.history-family .family-close').click();
      const child = page.locator(`.history-entry[data-folder="${derived[2][0]}"]`);
      await child.waitFor();
      const [again] = await Promise.all([
        page.waitForRequest((request) => new URL(request.url()).searchParams.has('family')),
        child.locator('.family-open').click(),
      ]);
      expect(new URL(again.url()).searchParams.get('member') === members[1], `さくら's result opens さくら's page: ${again.url()}`);
      await page.waitForFunction(() => document.querySelectorAll('.history-entry').length === 2
        && document.querySelector('#history-status').textContent.endsWith('件'));
      await page.context().close();
    } finally {
      for (const folder of [cast, ...derived.map(([name]) => name)]) fs.rmSync(at(folder), { recursive: true, force: true });
    }
  });

  await test('presets: fifty of one kind leave the others room, and spaces around a name make no second preset', async () => {
    const female = Array.from({ length: 50 }, (_, i) => ({ name: `女性${i + 1}`, kind: 'female', selection: {} }));
    fs.writeFileSync(presetsFile, JSON.stringify({ presets: female }));
    try {
      const page = await openPage();
      await page.locator('#tab-male').click();
      await page.locator('.part[data-part="facial_hair"]').waitFor();
      await page.locator('#preset-open').click();
      await page.locator('#preset-menu .preset-empty').waitFor();
      await page.locator('#preset-name').fill('制服');
      await page.locator('#preset-menu button[type="submit"]').click();
      await page.locator('#preset-status').filter({ hasText: '「制服」を保存しました' }).waitFor();

      for (const typed of [' 制服', '制服　']) {
        await page.locator('#preset-name').fill(typed);
        await page.locator('#preset-menu button[type="submit"]').click();
        const ask = page.locator('dialog[open]').filter({ hasText: 'プリセットを置き換えますか？' });
        await ask.waitFor();
        if (typed === ' 制服') await shots(page, 'truth-preset-replace');
        await ask.locator('button', { hasText: '置き換える' }).click();
        await page.locator('#preset-status').filter({ hasText: '「制服」を保存しました' }).waitFor();
      }
      const male = JSON.parse(fs.readFileSync(presetsFile, 'utf8')).presets.filter((p) => p.kind === 'male');
      expect(male.length === 1 && male[0].name === '制服', `one 男性 preset named without the spaces: ${JSON.stringify(male)}`);
      expect(await page.locator('#preset-menu .preset-apply').count() === 1, 'the menu lists it once');
      await shots(page, 'truth-presets');
      await page.context().close();
    } finally {
      fs.rmSync(presetsFile, { force: true });
    }
  });

  await test('setup check: Debian\'s npm gets a command that works without root; an API key keeps its warning', async () => {
    // npm whose global folder takes no file (as /usr does for a user), and no Codex anywhere.
    const bin = path.join(work, 'npm-bin');
    fs.mkdirSync(bin, { recursive: true });
    fs.writeFileSync(path.join(bin, 'npm'), '#!/bin/sh\n[ "$*" = "prefix -g" ] && echo /proc/1\n', { mode: 0o755 });
    await restartWith({ PATH: `${bin}${path.delimiter}/usr/bin${path.delimiter}/bin` });
    try {
      const page = await openPage();
      const dialog = page.locator('#setup[open]');
      const fix = dialog.locator('.setup-fix[data-fix="codex"]');
      await fix.waitFor();
      const command = await fix.locator('code').textContent();
      expect(command.startsWith('npm config set prefix ~/.npm-global\nnpm install -g @openai/codex\n')
        && command.includes('export PATH="$HOME/.npm-global/bin:$PATH"'), `a user's own npm folder and its PATH line: ${command}`);
      expect((await fix.locator('.setup-fix-title').textContent()).includes('sudo'), 'the title says why');
      await shots(page, 'truth-setup-npm');
      await page.context().close();

      await restartWith({ MIRUNE_STANDIN_CODEX: 'apikey' });
      const second = await openPage();
      await second.locator('#setup[open] .setup-fix[data-fix="sign_in"]').waitFor();
      await second.locator('#setup-close').click();
      const hint = second.locator('#engine-hint');
      await hint.filter({ hasText: 'API キー' }).waitFor();
      expect(await hint.isVisible(), 'the warning stays on the main page');
      await shots(second, 'truth-setup-apikey');
      await second.reload();
      await second.waitForFunction(() => document.body.dataset.ready === 'true');
      await second.locator('#engine-hint').filter({ hasText: 'API キー' }).waitFor();
      expect(await second.locator('#setup[open]').count() === 0, 'and after a reload, without the dialog');
      await second.context().close();
    } finally {
      await restartWith();
    }
  });
}
