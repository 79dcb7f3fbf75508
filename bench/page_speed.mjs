#!/usr/bin/env node
// Page speed: from navigation to the first screen complete (the part cards in
// the 1280 x 800 window with every thumbnail among them loaded), in headless
// Debian Chromium against a real mirune-server on loopback, each load cold
// (a fresh browser context, so nothing is cached). Also the time from a
// click on a card to the prompt preview showing the choice. Prints every
// figure and the medians; the goal is a first screen within 250 ms.
//
//   node bench/page_speed.mjs --server build/service/mirune-server [--runs 9] [--tree DIR] [--settle MS]
//
// --tree serves the page of another resource tree (for a before/after look);
// --settle is the wait between opening the window and the load (500 ms).
// playwright-core comes from tests/page/node_modules (npm ci there first).

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SOURCE = path.resolve(HERE, '..');
const CHROMIUM = process.env.MIRUNE_CHROMIUM || '/usr/bin/chromium';
const VIEWPORT = { width: 1280, height: 800 };

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : fallback;
}

const serverPath = path.resolve(option('--server', path.join(SOURCE, 'build/service/mirune-server')));
const runs = Number(option('--runs', '9'));
const tree = path.resolve(option('--tree', SOURCE));
const settleMs = Number(option('--settle', '500'));
const { chromium } = createRequire(path.join(SOURCE, 'tests/page/package.json'))('playwright-core');

// The first screen is complete in the first frame in which the part cards
// are there and every thumbnail inside the window has loaded.
const FIRST_SCREEN_PROBE = `(() => {
  const complete = () => {
    if (!document.querySelector('#parts .pick-card')) return false;
    const shown = [...document.querySelectorAll('#parts .pick-picture img')].filter((img) => {
      const rect = img.getBoundingClientRect();
      return rect.top < innerHeight && rect.bottom > 0;
    });
    return shown.length > 0 && shown.every((img) => img.complete && img.naturalWidth > 0);
  };
  const frame = () => {
    if (complete()) window.firstScreenMs = performance.now();
    else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  // When the first cards are built, for the breakdown of the figure.
  new MutationObserver((changes, watch) => {
    if (!document.querySelector('#parts .pick-card')) return;
    window.cardsMs = performance.now();
    watch.disconnect();
  }).observe(document, { childList: true, subtree: true });
})();`;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function startServer(work) {
  const home = path.join(work, 'home');
  const root = path.join(work, 'root');
  fs.mkdirSync(home);
  fs.mkdirSync(path.join(root, 'app'), { recursive: true });
  for (const entry of ['character_catalog.yaml', 'fonts', 'app/styles.yaml', 'app/static', 'app/refs']) {
    fs.symlinkSync(path.join(tree, entry), path.join(root, entry));
  }
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: home,
    PATH: `${path.join(SOURCE, 'tests', 'stand_ins')}${path.delimiter}${process.env.PATH}`,
    MIRUNE_SOURCE_ROOT: root,
  };
  const child = spawn(serverPath, ['--port', String(port), '--no-browser', '--no-quota-refresh'],
    { env, cwd: work, stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i += 1) {
    try {
      if ((await fetch(`${base}/api/settings`)).ok) return { child, base };
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  child.kill();
  throw new Error('mirune-server did not start');
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function oneLoad(browser, base) {
  const context = await browser.newContext({ viewport: VIEWPORT, locale: 'ja-JP' });
  const page = await context.newPage();
  // A new window starts the browser's own top-chrome pages in a renderer of
  // their own (the flags below do not stop all of it); a user's window is
  // up before they open the page, so the load starts once that work is done.
  await page.waitForTimeout(settleMs);
  await page.addInitScript(FIRST_SCREEN_PROBE);
  await page.goto(`${base}/`);
  await page.waitForFunction(() => typeof window.firstScreenMs === 'number', null, { timeout: 20000 });
  const firstScreen = await page.evaluate(() => window.firstScreenMs);
  // Where the time went: the page and its modules, the cards, the thumbnails.
  const phases = await page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const thumbs = performance.getEntriesByType('resource').filter((entry) => entry.name.includes('/thumbs/'));
    const first = thumbs.filter((entry) => entry.responseEnd <= window.firstScreenMs);
    return {
      ready: nav.domContentLoadedEventStart,
      cards: window.cardsMs,
      thumbsAsked: Math.min(...first.map((entry) => entry.startTime)),
      thumbsIn: Math.max(...first.map((entry) => entry.responseEnd)),
    };
  });

  // A click on an eye card until the preview holds the new eyes line.
  await page.waitForFunction(() => !document.querySelector('#preview').classList.contains('is-stale'));
  const preview = await page.evaluate(() => new Promise((resolve) => {
    const box = document.querySelector('#preview');
    const card = document.querySelector('.part[data-part="eyes"] .pick-card[data-value="2"]');
    const started = performance.now();
    const watch = new MutationObserver(() => {
      if (box.textContent.includes('option 2') && !box.classList.contains('is-stale')) {
        watch.disconnect();
        resolve(performance.now() - started);
      }
    });
    watch.observe(box, { childList: true, characterData: true, subtree: true, attributes: true });
    card.click();
  }));
  await context.close();
  return { firstScreen, preview, phases };
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mirune-page-speed-'));
const server = await startServer(work);
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  // Headless Chromium preloads its own omnibox page in a renderer of its own
  // with every window; on two cores that competes with the page measured.
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-features=PreloadTopChromeWebUI,WebUIOmniboxPopup'],
});
try {
  await oneLoad(browser, server.base); // warms the server's file cache, not the browser's
  const loads = [];
  for (let i = 0; i < runs; i += 1) loads.push(await oneLoad(browser, server.base));
  const first = loads.map((load) => load.firstScreen);
  const clicks = loads.map((load) => load.preview);
  const phase = (key) => median(loads.map((load) => load.phases[key])).toFixed(0);
  console.log(`medians (ms): modules run ${phase('ready')}, cards built ${phase('cards')}, `
    + `first thumbnails asked ${phase('thumbsAsked')}, all in ${phase('thumbsIn')}`);
  console.log(`first screen complete (ms): ${first.map((ms) => ms.toFixed(0)).join(' ')}`);
  console.log(`click to preview (ms):      ${clicks.map((ms) => ms.toFixed(0)).join(' ')}`);
  console.log(`median first screen: ${median(first).toFixed(0)} ms (goal 250 ms), `
    + `median click to preview: ${median(clicks).toFixed(0)} ms (goal 300 ms), ${runs} cold loads`);
} finally {
  await browser.close();
  server.child.kill();
  fs.rmSync(work, { recursive: true, force: true });
}
