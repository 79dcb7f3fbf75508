// Page tests of failures explained, random picks, cast edits, the large view,
// the typed output folder and the layout at 1024 and 1280 wide. Run by
// run.mjs, which hands over its runner and the running server.

import fs from 'node:fs';
import path from 'node:path';

// Raw failure texts as the record's `errors` holds them (after "候補<i>: ")
// and the cause the page must read from them.
const FAILURES = [
  ['生成に失敗: OpenAI Codex (stand-in)\n--------\nworkdir: /tmp\n--------\nError: Not logged in. Run `codex login` or set CODEX_API_KEY.', 'not_signed_in'],
  ['生成に失敗: error: not signed in agy (stand-in): print mode', 'not_signed_in'],
  ['生成に失敗: ERROR: Failed to refresh token: 401 Unauthorized', 'not_signed_in'],
  ["生成に失敗: ERROR: You've hit your usage limit. Upgrade to Pro or try again in 2 hours 5 minutes.", 'usage_limit'],
  ['生成に失敗: error: quota exhausted Loaded cached credentials.', 'usage_limit'],
  ['生成に失敗: ERROR: stream disconnected before completion: error sending request', 'disconnected'],
  ['生成に失敗: ERROR: unexpected status 503 Service Unavailable: server is overloaded', 'service_busy'],
  ["Command '['/home/u/.local/bin/codex', 'exec']' timed out after 600 seconds", 'timeout'],
  ["起動できません: '/home/u/.local/bin/codex'（No such file or directory）", 'not_installed'],
  ["生成に失敗: I can't help with creating that image because it may violate our content policy.", 'refused'],
  ['生成に失敗: I could not generate an image this time.', 'no_image'],
  ['生成に失敗: ', 'no_image'],
];

// A finished job whose candidates all failed with the given texts; `causes`
// is the record's own list of causes, where it has one.
function fakeRecord(id, raws, causes) {
  return {
    id, count: raws.length, images: [], errors: raws.map((raw, i) => `候補${i + 1}: ${raw}`), done: true,
    started: Date.now() / 1000, ...(causes ? { causes } : {}), seconds: 1,
  };
}

// Serves made-up jobs: /api/generate answers the next id, /api/job/<id> its
// record. Other ids go to the service: the page also follows the run's real
// jobs that are still running (of earlier tests), and those are no 404s.
async function fakeJobs(page, records) {
  let next = 0;
  await page.route('**/api/generate', (route) => route.fulfill({ json: { id: records[next++].id } }));
  await page.route('**/api/job/*', (route) => {
    const id = route.request().url().split('/').pop();
    const record = records.find((entry) => entry.id === id);
    return record ? route.fulfill({ json: record }) : route.continue();
  });
}

// Every element of `selector` that is shown and whose text overflows its box.
export function cutTexts(page, selector) {
  return page.evaluate((sel) => {
    const cut = [];
    for (const node of document.querySelectorAll(sel)) {
      if (!node.getClientRects().length || node.closest('[hidden]')) continue;
      if (node.scrollWidth > node.clientWidth + 1 && node.clientWidth > 0) cut.push(`${sel}: "${node.textContent.trim()}" ${node.scrollWidth}>${node.clientWidth}`);
    }
    // A select shows the chosen option's text: it must fit beside the arrow.
    const canvas = document.createElement('canvas').getContext('2d');
    for (const select of document.querySelectorAll('select')) {
      if (!select.getClientRects().length) continue;
      const style = getComputedStyle(select);
      canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const text = select.selectedOptions[0]?.textContent || '';
      const need = canvas.measureText(text).width + parseFloat(style.paddingLeft) + 20;
      if (need > select.clientWidth) cut.push(`select: "${text}" needs ${Math.ceil(need)} > ${select.clientWidth}`);
    }
    return cut;
  }, selector);
}

// Labels broken inside a word: a word (Intl.Segmenter, Japanese) whose
// characters do not all sit on one line.
export function brokenWords(page, selector) {
  return page.evaluate((sel) => {
    const broken = [];
    const words = new Intl.Segmenter('ja', { granularity: 'word' });
    for (const node of document.querySelectorAll(sel)) {
      if (!node.getClientRects().length) continue;
      const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        for (const word of words.segment(text.data)) {
          if (!word.isWordLike || word.segment.length < 2) continue;
          const tops = new Set();
          for (let i = 0; i < word.segment.length; i += 1) {
            const range = document.createRange();
            range.setStart(text, word.index + i);
            range.setEnd(text, word.index + i + 1);
            const rect = range.getBoundingClientRect();
            if (rect.width) tops.add(Math.round(rect.top));
          }
          if (tops.size > 1) broken.push(`"${node.textContent.trim()}" breaks inside "${word.segment}"`);
        }
      }
    }
    return broken;
  }, selector);
}

const LABELS = '.pick-label, .swatch-label, .chip, .btn, [role="tab"], .segmented [role="radio"], .part-head h3, '
  + '.part-current, .field > span, .field > legend, .mini-title, .quota-name, .quota-pct, .quota-reset, #quota-note, '
  + '.section-title, .hint, .slot-text, .badge, .failure-title';

// Processes still running with the page tests' HOME: the tools the service
// started (Linux: read from /proc).
function toolsRunningUnder(home) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const environ = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0').join(' ');
      if (environ.includes(`HOME=${home}`) && !args.includes('mirune-server')) found.push(`${pid}: ${args}`);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

export async function registerUxTests({ test, expect, openPage, settledPreview, shot, server, work, imagesLoaded, startJob }) {
  await test('a stopped job keeps its pictures, says 中止しました in the rest and leaves no tool running', async () => {
    const page = await openPage();
    await page.locator('[data-text="name"]').fill('止める');
    await page.locator('[data-text="free"]').fill('standin-hangafterfirst');
    await page.locator('#count [data-count="4"]').click();
    const card = await startJob(page);
    await card.locator('.job-title h3').filter({ hasText: '止める' }).waitFor();
    await card.locator('.slot.is-done').waitFor({ timeout: 60000 });
    await page.waitForTimeout(300);
    await card.locator('.job-stop').click();
    await card.locator('.badge').filter({ hasText: '中止しました（1/4枚）' }).waitFor({ timeout: 60000 });
    expect(await card.locator('.slot.is-done').count() === 1, 'the picture made before the stop stays');
    const stopped = await card.locator('.slot.is-stopped .slot-text').allTextContents();
    expect(stopped.length === 3 && stopped.every((text) => text === '中止しました'), `the rest say so: ${stopped}`);
    expect(await card.locator('.failure').count() === 0, 'a stop is no failure to explain');
    expect(await card.locator('.job-stop').count() === 0, 'the stop button goes once the job is over');
    let left = [];
    for (const end = Date.now() + 60000; (left = toolsRunningUnder(path.join(work, 'home'))).length && Date.now() < end;) {
      await page.waitForTimeout(100);
    }
    expect(left.length === 0, `tool processes outlived the stop:\n${left.join('\n')}`);
    await shot(page, 'stopped-job');
    await page.context().close();
  });

  await test('waiting candidates show their place in line', async () => {
    const page = await openPage();
    await fakeJobs(page, [{
      id: 'queued', count: 4, images: [], errors: [], causes: [], done: false, started: Date.now() / 1000,
      waiting: [3, 4], places: [2, 3],
    }]);
    await page.locator('#count [data-count="4"]').click();
    const card = await startJob(page);
    await card.locator('.slot.is-queued').first().waitFor();
    const texts = await card.locator('.slot .slot-text').allTextContents();
    expect(JSON.stringify(texts) === JSON.stringify(['生成中…', '生成中…', '待機中（2番目）', '待機中（3番目）']),
      `slots say ${texts}`);
    await page.context().close();
  });

  await test('each recognised failure shows its Japanese explanation with the raw text behind a details toggle', async () => {
    const page = await openPage();
    // Four candidates a job; the last slot of the last job carries the
    // service's own cause, which wins over what its text looks like.
    const cases = [...FAILURES, ['Error: Not logged in.', 'timeout']];
    const jobs = [];
    for (let at = 0; at < cases.length; at += 4) jobs.push(cases.slice(at, at + 4));
    const records = jobs.map((job, j) => fakeRecord(`fake${j}`, job.map(([raw]) => raw),
      j === jobs.length - 1 ? job.map(([raw], i) => (i === job.length - 1 ? 'timeout' : null)) : undefined));
    await fakeJobs(page, records);
    for (const [j, job] of jobs.entries()) {
      await page.locator(`#count [data-count="${job.length}"]`).click();
      await page.locator('#generate').click();
      // By its id: the newest card may not be in the list yet.
      const card = page.locator(`.job[data-job="fake${j}"]`);
      await card.locator('.badge.is-error').waitFor();
      await card.locator('.slot.is-error').nth(job.length - 1).waitFor();
      for (const [i, [raw, cause]] of job.entries()) {
        const shown = await card.locator('.slot').nth(i).getAttribute('data-cause');
        expect(shown === cause, `"${raw.slice(0, 60)}" read as ${shown}, not ${cause}`);
        const failure = card.locator(`.failure[data-cause="${cause}"]`);
        const title = await failure.locator('.failure-title').textContent();
        const advice = await failure.locator('.failure-advice').textContent();
        expect(title.includes(`候補${i + 1}`) && /[ぁ-んァ-ン一-龥]/.test(title.split(': ')[1] || '') && /[ぁ-ん]/.test(advice),
          `a Japanese explanation for ${cause}, got ${title} / ${advice}`);
        const pre = failure.locator('.failure-raw pre');
        if (await pre.isHidden()) await failure.locator('.failure-raw summary').click();
        expect((await pre.textContent()).includes(`候補${i + 1}: ${raw}`), `the raw text is the record's, got ${await pre.textContent()}`);
      }
      await page.waitForTimeout(750); // the generate button rests after each start
    }
    expect(await page.locator('.failure-raw[open]').count() > 0, 'the raw text opens on a click');
    const limits = await page.locator('.job .failure[data-cause="usage_limit"] .failure-advice').allTextContents();
    expect(limits.some((text) => text.includes('2 hours 5 minutes')), `the tool's reset time is shown, got ${limits}`);
    await shot(page, 'failures');
    await page.context().close();
  });

  await test('a usage refresh that reads nothing says why, even when an earlier read answers after it', async () => {
    const page = await openPage();
    // The page's first read answers late, with figures; the refresh at once, with nothing.
    const old = { five_hour: 12.5, five_hour_reset: '12/16 23:30', week: 40, week_reset: '12/19 23:30', checked: '12/16 22:30' };
    // A read the page asks for after the refresh (a finished job of an earlier test asks for
    // one) finds nothing either, as the service's would.
    let refreshed = false;
    await page.route('**/api/quota*', async (route) => {
      refreshed ||= new URL(route.request().url()).searchParams.has('refresh');
      if (refreshed) return route.fulfill({ json: null });
      await new Promise((resolve) => setTimeout(resolve, 1500));
      return route.fulfill({ json: old });
    });
    const late = page.waitForResponse((reply) => {
      const url = new URL(reply.url());
      return url.pathname === '/api/quota' && !url.searchParams.has('refresh');
    });
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === 'true');
    await page.locator('#quota-refresh').click();
    await page.locator('#quota-note[data-kind="error"]').waitFor();
    const note = await page.locator('#quota-note').textContent();
    expect(note.includes('読めませんでした') && note.includes('codex login'), `the failure is explained, got ${note}`);
    // Once the late read has answered, and the page has had its turn with it.
    await late;
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
    expect(await page.locator('#quota-note[data-kind="error"]').count() === 1, 'the late earlier read does not hide the failure');
    await page.context().close();
  });

  await test('a free outfit marks the outfit card as set aside', async () => {
    const page = await openPage();
    const outfit = page.locator('.part[data-part="outfit"]');
    const card = outfit.locator('.pick-card:not(.omakase)').first();
    await card.click();
    let text = await settledPreview(page);
    const cardOutfit = /Outfit: (.*)/.exec(text)?.[1];
    expect(cardOutfit, `the card's outfit is in the prompt, got ${text}`);
    expect(!(await outfit.evaluate((node) => node.classList.contains('is-overridden'))), 'not marked without a free outfit');
    await page.locator('[data-text="outfit_free"]').fill('red hoodie');
    text = await settledPreview(page);
    expect(text.includes('Outfit: red hoodie') && !text.includes(`Outfit: ${cardOutfit}`), `the free outfit wins, got ${text}`);
    await outfit.locator('.override-note').waitFor();
    expect(await outfit.evaluate((node) => node.classList.contains('is-overridden')), 'the section is marked');
    expect((await outfit.locator('.part-current').textContent()).includes('red hoodie'), 'the section names the free outfit');
    const look = await card.evaluate((node) => getComputedStyle(node).opacity);
    expect(Number(look) < 1, 'the ticked card is shown as set aside');
    await page.locator('[data-text="outfit_free"]').fill('');
    await outfit.locator('.override-note').waitFor({ state: 'hidden' });
    await page.locator('#clear-all').click();
    await page.context().close();
  });

  await test('dice rolls change only unlocked parts', async () => {
    const page = await openPage();
    const parts = await (await fetch(`${server.base}/api/parts?gender=female`)).json();
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('mirune.selections.v1') || '{}').female || {});
    await page.locator('.part[data-part="eyes"] .pick-card[data-value="3"]').click();
    await page.locator('.part[data-part="hair_color"] .swatch[data-value]:not(.omakase)').nth(2).click();
    await page.locator('.part[data-part="eyes"] .part-lock').click();
    await page.locator('.part[data-part="hair_color"] .part-lock').click();
    expect(await page.locator('.part[data-part="eyes"] .part-dice').isDisabled(), 'a kept part rests its dice');
    const before = await stored();
    for (let round = 0; round < 3; round += 1) {
      const last = await stored();
      await page.locator('#roll-all').click();
      await settledPreview(page);
      const now = await stored();
      expect(now.eyes === '3' && now.hair_color === before.hair_color, `kept parts stay, got ${now.eyes} ${now.hair_color}`);
      for (const part of parts) {
        if (part.id === 'eyes' || part.id === 'hair_color') continue;
        const ids = part.items.map((item) => item.id);
        expect(ids.includes(now[part.id]), `${part.id} is rolled to a listed value, got ${now[part.id]}`);
        expect(now[part.id] !== last[part.id], `${part.id} changes on every roll`);
      }
    }
    // A card on screen follows the stored value.
    const style = (await stored()).style;
    expect(await page.locator(`.part[data-part="style"] [data-value="${style}"]`).getAttribute('aria-checked') === 'true',
      'the rolled value is ticked on the page');
    // One section's dice changes that part alone.
    const one = await stored();
    await page.locator('.part[data-part="bangs"] .part-dice').click();
    await settledPreview(page);
    const after = await stored();
    for (const part of parts) {
      expect((after[part.id] !== one[part.id]) === (part.id === 'bangs'), `only bangs change, ${part.id} did not follow`);
    }
    await shot(page, 'dice');
    await page.locator('.part[data-part="eyes"] .part-lock').click();
    await page.locator('.part[data-part="hair_color"] .part-lock').click();
    await page.locator('#clear-all').click();
    await page.context().close();
  });

  await test('a re-rolled cast member stays distinct, and a member\'s parts can be changed', async () => {
    const page = await openPage();
    await page.locator('#tab-cast').click();
    await page.locator('#cast-count').fill('5');
    await page.locator('#cast-seed').fill('11');
    const planned = page.waitForResponse('**/api/cast/plan');
    await page.locator('#cast-plan').click();
    const members = (await (await planned).json()).members;
    await page.locator('.member').nth(4).waitFor();
    const names = await page.locator('.member-head input').evaluateAll((inputs) => inputs.map((input) => input.value));

    const rolled = page.waitForResponse('**/api/cast/reroll');
    await page.locator('.member[data-member="2"] .member-reroll').click();
    const fresh = (await (await rolled).json()).member;
    await page.locator('#cast-plan-status').filter({ hasText: '2人目を振り直しました' }).waitFor();
    members[1] = fresh;
    for (const key of ['name', 'hair_back', 'hair_color', 'eye_color']) {
      const values = members.map((member) => member[key]);
      expect(new Set(values).size === values.length, `${key} stays distinct: ${values.join(', ')}`);
    }
    const namesAfter = await page.locator('.member-head input').evaluateAll((inputs) => inputs.map((input) => input.value));
    expect(namesAfter[1] === fresh.name, 'the card shows the new member');
    expect(namesAfter.every((name, i) => i === 1 || name === names[i]), 'the others stay');

    // Parts of the first member, changed with the single screen's cards: a
    // hairstyle another member wears is pointed out.
    const mainScreen = await page.evaluate(() => localStorage.getItem('mirune.selections.v1'));
    await page.locator('.member[data-member="1"] .member-edit').click();
    const editor = page.locator('#member-editor[open]');
    await editor.locator('.part[data-part="hair_back"]').waitFor();
    await editor.locator(`.part[data-part="hair_back"] [data-value="${members[2].hair_back}"]`).click();
    await editor.locator('.member-editor-warn[data-kind="error"]').waitFor();
    await shot(page, 'member-editor');
    await editor.locator(`.part[data-part="eye_color"] .swatch[data-value]:not(.omakase)`).first().click();
    await editor.getByRole('button', { name: '閉じる' }).click();
    expect(await page.evaluate(() => localStorage.getItem('mirune.selections.v1')) === mainScreen,
      'the editor leaves the main screen\'s choices alone');
    const sent = page.waitForRequest('**/api/cast/generate');
    await page.locator('#cast-group').check();
    const card = await startJob(page, '#cast-generate');
    const body = JSON.parse((await sent).postData());
    expect(body.members[0].hair_back === members[2].hair_back, 'the changed part is drawn');
    expect(body.members[1].name === fresh.name, 'the re-rolled member is drawn');

    await card.locator('.sheets img').nth(1).waitFor({ timeout: 90000 });
    await card.locator('.group img').waitFor({ timeout: 90000 });
    await card.locator('.badge.is-done').waitFor({ timeout: 60000 });
    expect(await imagesLoaded(card.locator('.sheets img')), 'both sheets load');
    const sizes = await card.evaluate((node) => ({
      card: node.clientWidth,
      sheets: [...node.querySelectorAll('.sheets img')].map((img) => img.getBoundingClientRect().width),
      group: node.querySelector('.group img').getBoundingClientRect().height,
    }));
    expect(sizes.sheets.every((width) => width > sizes.card * 0.8), `each sheet takes the column's width: ${JSON.stringify(sizes)}`);
    expect(sizes.group <= 301, `the group picture keeps to the sheets' scale: ${JSON.stringify(sizes)}`);
    await shot(page, 'cast-result');
    await page.context().close();
  });

  await test('the large view fits the window and steps with the arrow keys', async () => {
    const page = await openPage({ width: 1024, height: 768 });
    await page.locator('#count [data-count="2"]').click();
    const card = await startJob(page);
    await card.locator('.slot.is-done').nth(1).waitFor({ timeout: 60000 });
    const first = card.locator('.slot .zoom').first();
    const cardWidth = await first.evaluate((node) => node.getBoundingClientRect().width);
    await first.click();
    const img = page.locator('#lightbox[open] img');
    await img.waitFor();
    await page.waitForFunction(() => document.querySelector('#lightbox-img').complete);
    const box = await img.boundingBox();
    expect(box.width >= cardWidth - 1, `not smaller than its card (${box.width} < ${cardWidth})`);
    expect(box.y >= 0 && box.y + box.height <= 768 && box.width <= 1024, `inside the window: ${JSON.stringify(box)}`);
    const src = await img.getAttribute('src');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((old) => document.querySelector('#lightbox-img').getAttribute('src') !== old, src);
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction((old) => document.querySelector('#lightbox-img').getAttribute('src') === old, src);
    await shot(page, 'large-view');
    await page.keyboard.press('Escape');
    await page.context().close();
  });

  await test('the output folder can be typed when no folder dialog opens', async () => {
    const page = await openPage();
    page.expectErrors = true; // the refused choose and the refused relative path
    await page.route('**/api/settings/choose', (route) => route.fulfill({
      status: 400, json: { error: '保存先を変えられませんでした：起動できません: ダイアログ' },
    }));
    await page.locator('#outdir-choose').click();
    const input = page.locator('#outdir-input');
    await input.waitFor();
    await input.fill('relative/place');
    await page.locator('#outdir-type [type="submit"]').click();
    await page.locator('#outdir-status').filter({ hasText: 'フルパスで指定してください' }).waitFor();
    const typed = path.join(work, 'typed', '保存先');
    await input.fill(typed);
    await page.locator('#outdir-type [type="submit"]').click();
    await page.locator('#outdir-status').filter({ hasText: '保存先を変えました' }).waitFor();
    expect((await page.locator('#outdir-path').getAttribute('title')) === typed, 'the typed folder is the new root');
    expect(await page.locator('#outdir-type').isHidden(), 'the field goes once it worked');
    await page.locator('#outdir-reset').click();
    await page.locator('#outdir-status').filter({ hasText: '既定の保存先に戻しました' }).waitFor();
    await page.context().close();
  });

  await test('a configured folder that cannot be used is said, with the default offered', async () => {
    const settingsFile = path.join(work, 'root', 'app', 'settings.json');
    const blocker = path.join(work, 'blocker');
    fs.writeFileSync(blocker, 'a file where the folder should be');
    const configured = path.join(blocker, '保存先');
    fs.writeFileSync(settingsFile, JSON.stringify({ out_dir: configured }));
    const page = await openPage();
    const notice = page.locator('#outdir-problem');
    await notice.waitFor();
    const text = await page.locator('#outdir-problem-text').textContent();
    expect(text.startsWith(`設定した保存先（${configured}）を使えないため、いまは既定の保存先に保存しています。`)
      && text.includes('途中にファイルがあるか'), `the notice names the folder and why, got ${text}`);
    expect((await page.locator('#outdir-path').getAttribute('title')).endsWith('作ったキャラ'), 'the default is shown in use');
    await shot(page, 'folder-problem');
    await page.locator('#outdir-problem-reset').click();
    await page.locator('#outdir-status').filter({ hasText: '既定の保存先に戻しました' }).waitFor();
    expect(await notice.isHidden(), 'the notice goes once the default is the setting');
    expect(JSON.parse(fs.readFileSync(settingsFile, 'utf8')).out_dir.endsWith('作ったキャラ'), 'the default is stored');
    await page.reload();
    await page.locator('#outdir-path[title$="作ったキャラ"]').waitFor();
    expect(await notice.isHidden(), 'and stays away after a reload');
    await page.context().close();
  });

  await test('focus never hides under the top bar, going forward or back', async () => {
    for (const viewport of [{ width: 1280, height: 800 }, { width: 1024, height: 768 }]) {
      const page = await openPage(viewport);
      const hidden = [];
      const check = async (key) => {
        await page.keyboard.press(key);
        const where = await page.evaluate(() => {
          const node = document.activeElement;
          if (!node || node === document.body || node.closest('.topbar')) return null;
          const rect = node.getBoundingClientRect();
          // What lies on top at the focused element's upper edge.
          const above = document.elementFromPoint(rect.left + rect.width / 2, Math.max(0, rect.top + 2));
          return {
            text: (node.getAttribute('aria-label') || node.textContent || node.tagName).trim().slice(0, 20),
            top: Math.round(rect.top),
            covered: Boolean(above && above.closest('.topbar')),
            below: rect.bottom > innerHeight + 1,
          };
        });
        if (where && (where.covered || where.below || where.top < 0)) hidden.push(`${key} ${JSON.stringify(where)}`);
      };
      // Down into the parts, then back up with Shift+Tab past many stops.
      await page.locator('.part[data-part="bangs"] [role="radio"][tabindex="0"]').focus();
      for (let i = 0; i < 24; i += 1) await check('Tab');
      for (let i = 0; i < 40; i += 1) await check('Shift+Tab');
      expect(hidden.length === 0, `${viewport.width} wide: focus hidden\n${hidden.join('\n')}`);
      await page.context().close();
    }
  });

  await test('no text is cut or broken inside a word at 1024 wide', async () => {
    const page = await openPage({ width: 1024, height: 768 });
    const problems = [];
    const look = async (where) => {
      for (const cut of await cutTexts(page, LABELS)) problems.push(`${where}: ${cut}`);
      for (const broken of await brokenWords(page, '.pick-label, .swatch-label, .chip, .btn, [role="tab"], .segmented [role="radio"]')) {
        problems.push(`${where}: ${broken}`);
      }
    };
    await look('女性');
    await page.locator('#tab-male').click();
    await page.locator('.part[data-part="facial_hair"]').waitFor();
    await look('男性');
    await page.locator('#tab-mascot').click();
    await page.locator('.part[data-part="stance"]').waitFor();
    await look('マスコット');
    await page.locator('#tab-cast').click();
    await page.locator('#cast-seed').fill('3');
    await page.locator('#cast-plan').click();
    await page.locator('.member').nth(2).waitFor();
    await look('キャスト');
    await page.locator('#tab-female').click();
    await shot(page, 'width-1024-female');
    expect(problems.length === 0, problems.join('\n'));
    await page.context().close();
  });
}
