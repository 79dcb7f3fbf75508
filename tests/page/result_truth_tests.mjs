// Page tests of a result shown as its folder is: a failure keeps its cause
// and next step until its picture exists (listed in the order of the slots,
// the usage limit's reset time as soon as the top bar has it), a job's card
// follows what the history does to its folder and the history what the card
// does, a failed history entry says why, and a cast whose members were all
// drawn again can have its group picture drawn from its card, before and
// after the browser is started again. Run by run.mjs.

import fs from 'node:fs';
import path from 'node:path';

import { solidPng } from './tidy_tests.mjs';
import { searchHistory } from './history_search.mjs';

export async function registerResultTruthTests({ test, expect, openPage, shot, resultsDir, startJob }) {
  const WIDTHS = [{ width: 1280, height: 800 }, { width: 1024, height: 760 }];

  // Screenshots of one state at both widths, with `what` in view.
  async function shots(page, name, what) {
    for (const viewport of WIDTHS) {
      await page.setViewportSize(viewport);
      await what.evaluate((node) => node.scrollIntoView({ block: 'center' }));
      await shot(page, `${name}-${viewport.width}`);
    }
    await page.setViewportSize(WIDTHS[0]);
  }

  // The usage limit fails a picture at once, as with the setting off: these
  // tests are about how a failure is told, not about waiting for the reset.
  const waitAtLimit = (page, wait) => page.evaluate(async (on) => {
    const reply = await fetch('/api/settings/limit', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ wait: on }) });
    if (!reply.ok) throw new Error(`the setting was not saved: ${reply.status}`);
  }, wait);

  const recordOf = (page, id) => page.evaluate(async (job) => (await fetch(`/api/job/${job}`)).json(), id);

  // The folder's record file without the word that makes the stand-in fail.
  function cure(folder, file, word) {
    const at = path.join(folder, file);
    fs.writeFileSync(at, fs.readFileSync(at, 'utf8').replaceAll(word, ''));
  }

  async function single(page, name, free, count) {
    await page.locator('#tab-female').click();
    await page.locator('[data-text="name"]').fill(name);
    await page.locator('[data-text="free"]').fill(free);
    await page.locator(`#count [data-count="${count}"]`).click();
    const card = await startJob(page);
    await card.locator('.badge.is-error, .badge.is-warn, .badge.is-done').waitFor();
    return card;
  }

  // Clicks もう一度描く (or 集合絵を描く) and gives the card of the job it started.
  async function redo(page, button) {
    const [reply] = await Promise.all([
      page.waitForResponse((response) => new URL(response.url()).pathname === '/api/redo'),
      button.click(),
    ]);
    const { id } = await reply.json();
    const card = page.locator(`#results .job[data-job="${id}"]`);
    await card.locator('.job-foot').waitFor({ state: 'attached' });
    return card;
  }

  const finished = (card) => card.and(card.page().locator('.is-finished')).waitFor();


  await test('failures keep their cause after one picture is drawn again, listed in slot order, the reset time as the top bar learns it', async () => {
    const page = await openPage(undefined, true);
    // The failures arrive last slot first.
    await page.route('**/api/job/*', async (route) => {
      const reply = await route.fetch();
      const record = await reply.json();
      if ((record.errors || []).length === 3) {
        record.errors.reverse();
        record.causes.reverse();
      }
      await route.fulfill({ response: reply, json: record });
    });
    await waitAtLimit(page, false);
    const card = await single(page, '理由のこるリン', 'standin-429', 3);
    await page.unroute('**/api/job/*');
    const failure = card.locator('.failure[data-cause="usage_limit"]');
    const title = await failure.locator('.failure-title').textContent();
    expect(title.startsWith('候補1、候補2、候補3: '), `the slots in arrival order: ${title}`);
    // The top bar reads the usage after the job; the advice follows it.
    await page.locator('#quota-five').filter({ hasText: '100' }).waitFor();
    await failure.locator('.failure-advice').filter({ hasText: '5時間の枠のリセット' }).waitFor({ timeout: 10000 })
      .catch(async () => { throw new Error(`no reset time: ${await failure.locator('.failure-advice').textContent()}`); });
    await shots(page, 'truth-ordered-failures', failure);

    const { folder } = await recordOf(page, await card.getAttribute('data-job'));
    cure(folder, 'recipe.json', 'standin-429');
    const fresh = await redo(page, card.locator('.slot').first().locator('.redo'));
    await finished(fresh);
    const causes = await fresh.locator('.slot').evaluateAll((slots) => slots.map((node) => (node.classList.contains('is-done') ? 'drawn' : node.dataset.cause || 'no cause')));
    expect(JSON.stringify(causes) === JSON.stringify(['drawn', 'usage_limit', 'usage_limit']), `the slots after one was drawn: ${causes}`);
    const kept = fresh.locator('.failure[data-cause="usage_limit"]');
    expect((await kept.locator('.failure-title').textContent()).startsWith('候補2、候補3: '), 'the two failures keep their explanation');
    expect((await kept.locator('.failure-advice').textContent()).includes('上限が戻るまで'), 'and their advice');
    expect(await fresh.locator('.slot .redo').count() === 2, 'each failure offers もう一度描く');
    await shots(page, 'truth-redo-keeps-failures', kept);
    await waitAtLimit(page, true);
    await page.context().close();
  });

  await test('a job\'s card shows what the history did to its folder: a picture drawn again, a failure told in words, the folder deleted', async () => {
    const page = await openPage(undefined, true);
    await waitAtLimit(page, false);
    const card = await single(page, '履歴で描くアオ', 'standin-429', 1);
    const { folder } = await recordOf(page, await card.getAttribute('data-job'));

    // Drawn again from the history and failing again: told by its cause, here and on the card.
    let entry = await searchHistory(page, '履歴で描くアオ');
    expect(await entry.locator('.failure[data-cause="usage_limit"] .failure-advice').count() === 1, 'the entry does not say why');
    await entry.locator('.history-failed .redo').click();
    const toast = page.locator('#toast').filter({ hasText: 'また描けませんでした' });
    await toast.waitFor();
    const told = await toast.textContent();
    expect(told.includes('使用量の上限') && !/ERROR|usage limit/i.test(told), `the toast in the tool's words: ${told}`);
    entry = page.locator(`.history-entry[data-folder="${path.basename(folder)}"]`);
    await entry.locator('.failure[data-cause="usage_limit"]').waitFor();
    await shots(page, 'truth-history-failed-again', entry);

    cure(folder, 'recipe.json', 'standin-429');
    await entry.locator('.history-failed .redo').click();
    await page.waitForFunction((name) => {
      const node = document.querySelector(`.history-entry[data-folder="${name}"]`);
      return node && !node.querySelector('.history-failed') && node.querySelector('.history-picture');
    }, path.basename(folder));
    const followed = page.locator('#results .job').filter({ hasText: '履歴で描くアオ' });
    await followed.locator('.slot.is-done img').waitFor({ timeout: 10000 });
    expect(await followed.locator('.redo').count() === 0, 'the card still offers もう一度描く');
    expect(await followed.locator('.failure').count() === 0, 'the card still explains a failure');

    await entry.locator('.delete').click();
    await page.locator('#confirm[open] .confirm-yes').click();
    await followed.locator('.gone-note').waitFor();
    expect(await followed.locator('img').count() === 0, 'the deleted folder\'s pictures are still shown');
    expect(await followed.locator('.derive-open, .slot-actions, .job-foot').count() === 0, 'the card still acts on the deleted folder');
    await page.locator('#tab-female').click();
    await shots(page, 'truth-card-gone', followed);
    // A reload finds the folder gone too.
    const id = await followed.getAttribute('data-job');
    await page.reload();
    await page.locator(`#results .job[data-job="${id}"] .gone-note`).waitFor();
    expect(await page.locator(`#results .job[data-job="${id}"] img`).count() === 0, 'a reload shows the deleted folder\'s pictures');
    await waitAtLimit(page, true);
    await page.context().close();
  });

  await test('この子で cannot be started once the preview says the parent picture is gone', async () => {
    const dir = path.join(resultsDir, '991231-235500_消える親');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'recipe.json'), JSON.stringify({
      selection: { gender: 'female', name: '消える親' }, engine: 'codex', prompt: 'Female character.', created: '2099-12-31T23:55:00',
    }));
    fs.writeFileSync(path.join(dir, '候補1.png'), solidPng([233, 150, 160]));
    const page = await openPage(undefined, true);
    const entry = await searchHistory(page, '消える親');
    await entry.locator('.history-picture button', { hasText: 'この子で' }).click();
    await page.locator('#derive[open] #derive-prompt').filter({ hasText: /\S/ }).waitFor();
    expect(!(await page.locator('#derive-start').isDisabled()), 'the dialog starts disabled');
    fs.rmSync(dir, { recursive: true });
    await page.locator('#derive-tasks [role="radio"]').nth(1).click();
    await page.locator('#derive-preview-status[data-kind="error"]').waitFor();
    expect(await page.locator('#derive-start').isDisabled(), '生成する stays enabled for a parent that is gone');
    expect((await page.locator('#derive-status').textContent()).includes('元の画像'), 'the footer does not say why');
    await page.context().close();
  });

  await test('a cast whose members all failed gets its group picture from its card once they are drawn again, also after a browser restart', async () => {
    const page = await openPage(undefined, true);
    await page.locator('#tab-female').click();
    await page.locator('[data-text="free"]').fill('standin-500');
    await page.locator('#tab-cast').click();
    await page.locator('#cast-count').fill('2');
    await page.locator('#cast-plan').click();
    await page.locator('.member').nth(1).waitFor();
    await page.locator('#cast-group').check();
    const card = await startJob(page, '#cast-generate');
    await card.locator('.badge.is-error').waitFor();
    const { folder } = await recordOf(page, await card.getAttribute('data-job'));
    // The members draw now; the group picture still fails (its prompt carries the members' memos).
    const castFile = path.join(folder, 'cast.json');
    const cast = JSON.parse(fs.readFileSync(castFile, 'utf8'));
    cast.prompts = cast.prompts.map((prompt) => prompt.replaceAll('standin-500', ''));
    cast.members = cast.members.map((member) => ({ ...member, notes: 'standin-500' }));
    fs.writeFileSync(castFile, JSON.stringify(cast));
    await page.locator('#tab-female').click();
    await page.locator('[data-text="free"]').fill('');

    const first = await redo(page, card.locator('.slot').first().locator('.redo'));
    await finished(first);
    expect(await first.locator('.slot').nth(1).getAttribute('data-cause') === 'service_busy', 'the other member lost its cause');
    const followed = await redo(page, first.locator('.slot').nth(1).locator('.redo'));
    await finished(followed);
    const drawGroup = followed.locator('.group .redo');
    await drawGroup.waitFor({ timeout: 10000 }).catch(async () => {
      throw new Error(`no way to draw the group picture: ${await followed.locator('.group').textContent()}`);
    });
    expect((await drawGroup.textContent()) === '集合絵を描く', `the button says ${await drawGroup.textContent()}`);
    await shots(page, 'truth-cast-group-offered', drawGroup);

    // A browser started again knows nothing of this tab: the card comes from the service.
    const last = await followed.getAttribute('data-job');
    await page.context().close();
    const again = await openPage(undefined, true);
    const restored = again.locator(`#results .job[data-job="${last}"]`);
    await finished(restored);
    expect(await restored.locator('.group .redo').count() === 1, `no way to draw the group picture after a restart: ${
      await restored.locator('.group').count() ? await restored.locator('.group').textContent() : 'no 集合絵 section'}`);
    const group = await redo(again, restored.locator('.group .redo'));
    await finished(group);
    const failed = group.locator('.failure[data-cause="service_busy"]');
    const title = await failed.locator('.failure-title').textContent();
    expect(title.startsWith('集合絵: ') && title.includes('混み合っています'), `the group picture's failure: ${title}`);
    expect(await group.locator('.group .redo').count() === 1, 'the failed group picture offers もう一度描く');
    await shots(again, 'truth-cast-group-failed', failed);
    await again.context().close();
  });
}
