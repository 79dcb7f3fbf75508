// The 履歴 tab searched for `text`, waited on until every entry it lists
// matches and its count is shown: the page's own word that the search ended.
// Answers the first entry.
export async function searchHistory(page, text) {
  await page.locator('#tab-history').click();
  await page.locator('#history-text').fill(text);
  await page.waitForFunction((wanted) => {
    const titles = [...document.querySelectorAll('.history-entry h3')];
    return titles.length > 0 && titles.every((h) => h.textContent.includes(wanted))
      && document.querySelector('#history-status').textContent.endsWith('件');
  }, text);
  return page.locator('.history-entry').first();
}
