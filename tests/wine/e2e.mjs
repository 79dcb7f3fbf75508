#!/usr/bin/env node
// ミルネ end to end over HTTP: one service, the stand-in tools, and the cases a
// person's session goes through (a job, a failure, a cast, the history, a stop,
// a ☆, the cross-site guard). The same cases run against a native Linux build
// or against the installed Windows build under Wine; every check goes through
// the service's HTTP answers, so that no case depends on where the service
// keeps its files. Node's own test runner reports; any failure exits non-zero.
//
//   node tests/wine/e2e.mjs --server build/service/mirune-server
//   node tests/wine/e2e.mjs --wine-server PATH/mirune-server.exe --standins DIR [--compare-linux PATH]
//
// See README.md beside this file for what each mode expects.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

import { startWineService, waitForPort, waitUntilServing } from './wine_service.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SOURCE = path.resolve(HERE, '..', '..');

function option(name) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
}

const nativePath = option('--server') && path.resolve(option('--server'));
const winePath = option('--wine-server') && path.resolve(option('--wine-server'));
const standinsDir = option('--standins') && path.resolve(option('--standins'));
const linuxPath = option('--compare-linux') && path.resolve(option('--compare-linux'));
if (Boolean(nativePath) === Boolean(winePath) || (winePath && !standinsDir) || (linuxPath && !winePath)) {
  console.error('usage: e2e.mjs --server PATH | --wine-server PATH.exe --standins DIR [--compare-linux PATH]');
  process.exit(2);
}

// This run's mark: in the service's environment, so that the tools it starts
// (which inherit it, under Wine too) can be told from any other process.
const MARK = `MIRUNE_E2E_MARK=${process.pid}-${Date.now()}`;
// In every name this run gives: the installed service under Wine keeps its
// results from earlier runs in the same prefix, and its history lists them.
const TAG = Date.now().toString(36).slice(-5);
const names = { single: `ワイン花子${TAG}`, agy: `アジー${TAG}`, failed: `失敗${TAG}`, cast: `劇団${TAG}`,
  stopped: `中止${TAG}` };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const scratch = [];

// ---- the services ---------------------------------------------------------------

// A native service in scratch folders: a temporary HOME and temporary folder,
// a resource tree of links into this source tree (results land in it), the
// POSIX stand-ins first on PATH.
async function startNative(serverPath, extraEnv = {}) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mirune-e2e-'));
  scratch.push(work);
  const root = path.join(work, 'root');
  for (const folder of ['home', 'tmp', 'root/app']) fs.mkdirSync(path.join(work, folder), { recursive: true });
  for (const entry of ['character_catalog.yaml', 'fonts', 'app/styles.yaml', 'app/static', 'app/refs']) {
    fs.symlinkSync(path.join(SOURCE, entry), path.join(root, entry));
  }
  const env = { ...process.env, ...extraEnv, HOME: path.join(work, 'home'), TMPDIR: path.join(work, 'tmp'),
    MIRUNE_SOURCE_ROOT: root,
    PATH: `${path.join(SOURCE, 'tests', 'stand_ins')}${path.delimiter}${process.env.PATH}` };
  delete env.MIRUNE_EPHEMERAL;
  delete env.DISPLAY;
  const child = spawn(serverPath, ['--port', '0', '--no-browser', '--no-quota-refresh'],
    { env, cwd: work, stdio: ['ignore', 'pipe', 'pipe'] });
  let text = '';
  child.stdout.on('data', (chunk) => { text += chunk; });
  child.stderr.on('data', (chunk) => { text += chunk; });
  const port = await waitForPort(child, () => text, 120);
  const base = `http://127.0.0.1:${port}`;
  await waitUntilServing(child, base, () => text, 120);
  return { child, base, port, output: () => text };
}

const ended = (child) => child.exitCode !== null || child.signalCode !== null;

async function stopService(service) {
  if (!service || ended(service.child)) return;
  const exited = new Promise((resolve) => service.child.once('exit', resolve));
  service.child.kill('SIGTERM');
  const killer = setTimeout(() => service.child.kill('SIGKILL'), 10000);
  await exited;
  clearTimeout(killer);
}

const [markName, markValue] = MARK.split('=');
let service;
let linux;

before(async () => {
  service = winePath
    ? await startWineService({ exe: winePath, standins: standinsDir, extraEnv: { [markName]: markValue } })
    : await startNative(nativePath, { [markName]: markValue });
  if (linuxPath) linux = await startNative(linuxPath);
});

after(async () => {
  try {
    for (const [what, started] of [['the service', service], ['the Linux service', linux]]) {
      if (started && ended(started.child)) {
        console.error(`${what} ended by itself (${started.child.exitCode ?? started.child.signalCode}); its output:\n`
          + started.output());
      }
    }
    // A case that failed half-way may leave tools running: they are this
    // run's own (they carry its mark) and end here, each by its id.
    for (const { pid } of standinProcesses()) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
    }
  } finally {
    await stopService(service);
    await stopService(linux);
    for (const folder of scratch) fs.rmSync(folder, { recursive: true, force: true });
  }
});
// However the run ends, its services end with it.
process.on('exit', () => [service, linux].forEach((started) => started?.child.kill('SIGKILL')));

// ---- talking to a service ---------------------------------------------------------

// One exchange through node:http, which sends the headers exactly as given
// (Host and Origin included). Gives { status, type, body (a Buffer), json() }.
function exchange(base, method, target, { body, headers = {} } = {}) {
  const url = new URL(target, base);
  const payload = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
  return new Promise((resolve, reject) => {
    const request = http.request({ host: url.hostname, port: url.port, method, path: url.pathname + url.search,
      headers: { ...(payload ? { 'Content-Type': 'application/json', 'Content-Length': payload.length } : {}),
        ...headers } }, (reply) => {
      const chunks = [];
      reply.on('data', (chunk) => chunks.push(chunk));
      reply.on('end', () => {
        const bytes = Buffer.concat(chunks);
        resolve({ status: reply.statusCode, type: reply.headers['content-type'] || '', body: bytes,
          json: () => JSON.parse(bytes.toString('utf8')) });
      });
    });
    request.setTimeout(60000, () => request.destroy(new Error(`${method} ${target}: no answer in 60 s`)));
    request.on('error', (error) => explainFailure(base, `${method} ${target}`, error).then(reject));
    request.end(payload);
  });
}

// The error of an exchange that failed: when the service went away (a
// crashing Wine process first writes its report, so it may take a moment),
// one that says so.
async function explainFailure(base, what, error) {
  const started = [service, linux].find((candidate) => candidate?.base === base);
  for (let i = 0; i < 30 && started && !ended(started.child); i += 1) await sleep(100);
  if (!started || !ended(started.child)) return error;
  return new Error(`${what}: ${error.message}; the service has ended (its output is printed at the end)`);
}

const get = (target, on = service) => exchange(on.base, 'GET', target);

// A POST that must succeed; gives the JSON answer.
async function post(target, body, on = service) {
  const reply = await exchange(on.base, 'POST', target, { body });
  assert.equal(reply.status, 200, `POST ${target} answered ${reply.status}: ${reply.body}`);
  return reply.json();
}

async function getJson(target, on = service) {
  const reply = await get(target, on);
  assert.equal(reply.status, 200, `GET ${target} answered ${reply.status}: ${reply.body}`);
  return reply.json();
}

// A job's record once it is done; fails with the last record after `seconds`.
async function waitDone(id, seconds) {
  const end = Date.now() + seconds * 1000;
  let record;
  while (Date.now() < end) {
    record = await getJson(`/api/job/${id}`);
    if (record.done) return record;
    await sleep(200);
  }
  assert.fail(`job ${id} not done after ${seconds} s: ${JSON.stringify(record)}`);
}

// The service answers "/files/<folder>/<file>" with the names as they are;
// a browser sends them percent-encoded, as here.
const encoded = (url) => url.split('/').map(encodeURIComponent).join('/');
const lastName = (url) => url.split('/').pop();
const folderOf = (url) => url.split('/')[2];

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// The width and height from a PNG's header chunk; null for anything else.
function pngSize(bytes) {
  if (bytes.length < 24 || !bytes.subarray(0, 8).equals(PNG_SIGNATURE)) return null;
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

// The size of a JPEG from its first frame header; null for anything else.
function jpegSize(bytes) {
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    }
    at += 2 + bytes.readUInt16BE(at + 2);
  }
  return null;
}

// Fetches a picture the service named and checks that it is a PNG; gives its size.
async function servedPicture(url) {
  const reply = await get(encoded(url));
  assert.equal(reply.status, 200, `${url} answered ${reply.status}`);
  assert.equal(reply.type, 'image/png', `${url} is served as ${reply.type}`);
  const size = pngSize(reply.body);
  assert.ok(size, `${url} is no PNG: ${reply.body.subarray(0, 16).toString('hex')}`);
  return size;
}

// The tools this run's service started and that still run: processes that
// carry the run's mark and whose command line names a stand-in (the POSIX
// scripts, the hanging script's sleep, or under Wine codex.cmd's cmd.exe and
// mirune_standin.exe, whose Unix processes show Windows command lines).
function standinProcesses() {
  const found = [];
  for (const name of fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
    try {
      const environ = fs.readFileSync(`/proc/${name}/environ`, 'latin1').split('\0');
      if (!environ.includes(MARK)) continue;
      const command = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').join(' ');
      if (/mirune_standin|\/stand_ins\/|\b(codex|agy)\.(cmd|exe)\b|^sleep /i.test(command)) {
        found.push({ pid: Number(name), command });
      }
    } catch {
      // ended while we looked, or not ours to read
    }
  }
  return found;
}

const show = (value) => JSON.stringify(value);

// ---- the cases --------------------------------------------------------------------

// Filled by the cases that make results, read by the history's and the ☆'s.
const made = {};

test('a job of four candidates draws all four, each served by /files/ under its Japanese folder name', async () => {
  const { id } = await post('/api/generate', { selection: { name: names.single, eyes: '3' }, count: 4 });
  assert.match(id, /^[0-9a-f]{12}$/);
  const record = await waitDone(id, 120);
  assert.deepEqual(record.errors, [], `no candidate failed: ${show(record)}`);
  assert.deepEqual(record.images.map(lastName).sort(), ['候補1.png', '候補2.png', '候補3.png', '候補4.png']);
  const folder = folderOf(record.images[0]);
  assert.ok(folder.endsWith(`_${names.single}`), `the folder is named after the character: ${folder}`);
  for (const url of record.images) {
    assert.equal(folderOf(url), folder, `every candidate is in the job's folder: ${url}`);
    assert.deepEqual(await servedPicture(url), { width: 96, height: 128 }, `${url} is the tool's picture`);
  }
  const recipe = await getJson(encoded(`/files/${folder}/recipe.json`));
  assert.equal(recipe.selection.name, names.single, 'the recipe beside the pictures is the job\'s');
  assert.ok(recipe.prompt.includes('option 3'), 'the eye sheet went with the request');
  made.single = folder;
});

test('この子で: a turnaround sheet from a candidate, then a scene that takes both as references', async () => {
  assert.ok(made.single, 'needs the four-candidate job\'s folder');
  const from = `/files/${made.single}/候補1.png`;
  const sheet = await waitDone((await post('/api/derive', { from, task: 'turnaround' })).id, 120);
  assert.deepEqual(sheet.errors, [], `the sheet was drawn: ${show(sheet)}`);
  assert.equal(sheet.derive.task_ja, '三面図');
  const sheetFolder = folderOf(sheet.images[0]);
  assert.ok(sheetFolder.endsWith(`_${names.single}_三面図`), `the folder says the task: ${sheetFolder}`);
  const preview = await post('/api/derive/preview', { from, task: 'scene', text: '海辺で手を振る' });
  assert.deepEqual(preview.refs.map((ref) => ref.label), ['元の画像', '三面図'], show(preview.refs));
  assert.equal(preview.refs[1].url, `/files/${sheetFolder}/候補1.png`);
  const scene = await waitDone((await post('/api/derive', { from, task: 'scene', text: '海辺で手を振る' })).id, 120);
  assert.deepEqual(scene.errors, [], `the scene was drawn: ${show(scene)}`);
  const recipe = await getJson(encoded(`/files/${folderOf(scene.images[0])}/recipe.json`));
  assert.deepEqual(recipe.from, { folder: made.single, file: '候補1.png' });
  assert.equal(recipe.task, 'scene');
  assert.equal(recipe.prompt, preview.prompt, 'the preview showed what the tool got');
  const refused = await exchange(service.base, 'POST', '/api/derive', { body: { from: `/files/${made.single}/..\\x.png`, task: 'turnaround' } });
  assert.equal(refused.status, 400, 'a name with a Windows separator is refused');
});

test('a name ending in a dot keeps its family: the folder Windows makes is the one every record names', async () => {
  const name = `Mr${TAG}.`;
  const first = await waitDone((await post('/api/generate', { selection: { name }, count: 1 })).id, 120);
  assert.deepEqual(first.errors, [], `drawn: ${show(first)}`);
  const parent = folderOf(first.images[0]);
  assert.ok(parent.endsWith(`_Mr${TAG}`), `no dot ends the folder's name: ${parent}`);
  const sheet = await waitDone((await post('/api/derive', { from: `/files/${parent}/候補1.png`, task: 'turnaround' })).id, 120);
  assert.deepEqual(sheet.errors, [], `the sheet was drawn: ${show(sheet)}`);
  const recipe = await getJson(encoded(`/files/${folderOf(sheet.images[0])}/recipe.json`));
  assert.equal(recipe.root.folder, parent, 'the family\'s root is the folder that exists');
  assert.equal(recipe.selection.name, name, 'the recipe keeps the name whole');
  const family = await getJson(`/api/history?limit=100&family=${encodeURIComponent(parent)}`);
  assert.deepEqual(family.entries.map((e) => e.folder).sort(), [parent, folderOf(sheet.images[0])].sort(), show(family.entries));
  const listed = (await getJson(`/api/history?limit=100&q=${encodeURIComponent(`Mr${TAG}`)}`)).entries;
  assert.equal(listed.find((e) => e.folder === parent)?.derived, 1, `the parent counts its sheet: ${show(listed)}`);
});

test('a job for the Antigravity tool draws through it', async () => {
  const { id } = await post('/api/generate', { selection: { name: names.agy }, count: 1, engine: 'gemini' });
  const record = await waitDone(id, 120);
  assert.deepEqual(record.errors, [], `the tool drew: ${show(record)}`);
  assert.deepEqual(record.images.map(lastName), ['候補1.png']);
  // The engine re-encodes the tool's picture: a PNG of the same size.
  assert.deepEqual(await servedPicture(record.images[0]), { width: 96, height: 128 });
});

test('a candidate whose tool fails is named in the job\'s record with its cause and the tool\'s words', async () => {
  const { id } = await post('/api/generate', { selection: { name: names.failed, free: 'standin-nologin' }, count: 2 });
  const record = await waitDone(id, 120);
  assert.deepEqual(record.images, [], `nothing was drawn: ${show(record)}`);
  assert.deepEqual(record.causes, ['not_signed_in', 'not_signed_in'], show(record));
  const errors = [...record.errors].sort();
  assert.ok(errors[0].startsWith('候補1: ') && errors[1].startsWith('候補2: '), `each names its candidate: ${errors}`);
  assert.ok(errors.every((error) => error.includes('Not logged in')), `each keeps the tool's words: ${errors}`);
  made.failed = path.basename(record.folder.replaceAll('\\', '/'));
});

test('a cast of three is planned, then drawn with both lineup sheets and the group picture', async () => {
  const plan = await post('/api/cast/plan', { count: 3, seed: 7 });
  assert.equal(plan.members.length, 3, `three members planned: ${show(plan)}`);
  assert.equal(plan.labels.length, 3, 'with their labels');
  const again = await post('/api/cast/plan', { count: 3, seed: 7 });
  assert.deepEqual(again.members, plan.members, 'the same seed plans the same cast');

  const members = plan.members.map((member, i) => ({ ...member, name: `${names.cast}${i + 1}` }));
  const { id } = await post('/api/cast/generate', { members, group: true });
  const record = await waitDone(id, 180);
  assert.equal(record.kind, 'cast');
  assert.deepEqual(record.errors, [], `nothing failed: ${show(record)}`);
  assert.deepEqual(record.members.map((member) => member.name), members.map((member) => member.name));
  for (const member of record.members) {
    assert.ok(member.image, `${member.name} was drawn: ${show(record)}`);
    await servedPicture(member.image);
  }
  assert.deepEqual((record.lineup || []).map(lastName), ['並び_カラー.png', '並び_白黒.png'], show(record));
  for (const sheet of record.lineup) {
    assert.deepEqual(await servedPicture(sheet), { width: 3 * 400, height: 533 + 44 }, `${sheet}: a cell per member`);
  }
  assert.equal(record.group_status, '完了');
  assert.equal(lastName(record.group || ''), '集合絵.png', show(record));
  await servedPicture(record.group);
  made.cast = folderOf(record.group);
});

test('the history lists this run\'s results, and /api/small answers a small JPEG of a picture', async () => {
  assert.ok(made.single && made.failed && made.cast, 'needs the results of the job, failure and cast cases above');
  const { entries } = await getJson(`/api/history?limit=100&q=${encodeURIComponent(TAG)}`);
  const entry = (folder) => entries.find((e) => e.folder === folder);
  const listed = show(entries.map((e) => e.folder));

  const single = entry(made.single);
  assert.ok(single, `${made.single} is listed: ${listed}`);
  assert.equal(single.kind, 'female');
  assert.equal(single.name, names.single);
  assert.deepEqual(single.pictures.map((p) => p.file), ['候補1.png', '候補2.png', '候補3.png', '候補4.png']);
  assert.deepEqual(single.failed, []);

  const failed = entry(made.failed);
  assert.ok(failed, `${made.failed} is listed: ${listed}`);
  assert.deepEqual(failed.pictures, []);
  assert.deepEqual(failed.failed, ['候補1', '候補2']);

  const cast = entry(made.cast);
  assert.ok(cast, `${made.cast} is listed: ${listed}`);
  assert.equal(cast.kind, 'cast');
  assert.deepEqual(cast.pictures.map((p) => p.label), [`${names.cast}1`, `${names.cast}2`, `${names.cast}3`, '集合絵']);

  for (const [folder, file] of [[made.single, '候補1.png'], [made.cast, '集合絵.png']]) {
    const small = await get(encoded(`/api/small/${folder}/${file}`));
    assert.equal(small.status, 200, `small ${folder}/${file}: ${small.status} ${small.body}`);
    assert.equal(small.type, 'image/jpeg');
    const size = jpegSize(small.body);
    assert.ok(size && size.height > 0 && size.height <= 256, `a JPEG at most 256 high: ${show(size)}`);
  }
  const missing = await get(encoded(`/api/small/${made.single}/候補9.png`));
  assert.equal(missing.status, 404, 'no small picture of a missing one');
});

test('a ☆ set on a picture is found by the history\'s filter, and taken off again', async () => {
  assert.ok(made.single, 'needs the four-candidate job\'s folder');
  const marked = await post('/api/favourite', { folder: made.single, file: '候補2.png', on: true });
  assert.deepEqual(marked.favourites, ['候補2.png']);
  const { entries } = await getJson(`/api/history?fav=1&q=${encodeURIComponent(TAG)}`);
  assert.deepEqual(entries.map((e) => e.folder), [made.single], 'only the marked result');
  assert.deepEqual(entries[0].pictures.map((p) => p.favourite), [false, true, false, false]);

  assert.deepEqual((await post('/api/favourite', { folder: made.single, file: '候補2.png', on: false })).favourites, []);
  const after = await getJson(`/api/history?fav=1&q=${encodeURIComponent(TAG)}`);
  assert.deepEqual(after.entries, [], 'no marked result left');
  const unknown = await exchange(service.base, 'POST', '/api/favourite',
    { body: { folder: made.single, file: '候補9.png', on: true } });
  assert.equal(unknown.status, 404, 'a picture that is not there cannot be marked');
});

test('中止 ends a job whose tool hangs: the drawn picture stays and no stand-in is left running', async () => {
  // The first run of this request draws, the second hangs until it is ended.
  const free = `standin-hangafterfirst run-${TAG}`;
  const { id } = await post('/api/generate', { selection: { name: names.stopped, free }, count: 2 });
  let record;
  let tools = [];
  for (const end = Date.now() + 180000; Date.now() < end; await sleep(200)) {
    record = await getJson(`/api/job/${id}`);
    tools = standinProcesses();
    if (record.images.length === 1 && tools.length > 0) break;
  }
  assert.equal(record.images.length, 1, `one candidate drawn before the stop: ${show(record)}`);
  assert.ok(tools.length > 0, 'the hanging tool is seen running (it carries the run\'s mark)');

  assert.deepEqual(await post('/api/stop', { id }), { ok: true });
  record = await waitDone(id, 120);
  assert.equal(record.stopped, true, show(record));
  const drawn = lastName(record.images[0]);
  const hung = drawn === '候補1.png' ? 2 : 1;
  assert.deepEqual(record.errors, [`候補${hung}: 中止しました`]);
  assert.deepEqual(record.causes, ['stopped']);

  for (const end = Date.now() + 60000; (tools = standinProcesses()).length && Date.now() < end;) await sleep(200);
  assert.deepEqual(tools, [], 'no stand-in outlives the stop');
  await servedPicture(record.images[0]);
  const { entries } = await getJson(`/api/history?q=${encodeURIComponent(names.stopped)}`);
  assert.equal(entries.length, 1, show(entries));
  assert.equal(entries[0].stopped, true, 'the history shows it as stopped');
  assert.deepEqual(entries[0].pictures.map((p) => p.file), [drawn]);
  const twice = await exchange(service.base, 'POST', '/api/stop', { body: { id } });
  assert.equal(twice.status, 409, 'a job that is over cannot be stopped again');
});

test('the cross-site guard refuses another site\'s requests and lets the page\'s own through', async () => {
  const body = { gender: 'female', eyes: '2' };
  const cases = [
    ['a foreign Origin', { Origin: 'http://evil.example' }, 403],
    ['a cross-site fetch without Origin', { 'Sec-Fetch-Site': 'cross-site' }, 403],
    ['the page\'s own Origin', { Origin: service.base, 'Sec-Fetch-Site': 'same-origin' }, 200],
    ['a program (no Origin, no Sec-Fetch-Site)', {}, 200],
  ];
  for (const [what, headers, status] of cases) {
    const reply = await exchange(service.base, 'POST', '/api/preview', { body, headers });
    assert.equal(reply.status, status, `${what}: ${reply.status} ${reply.body}`);
    if (status === 200) assert.ok(reply.json().prompt.includes('Female character.'), `${what}: the preview`);
    else assert.ok(reply.json().error.includes('ほかのページ'), `${what}: says why: ${reply.body}`);
  }
  // A name that resolves to this machine by another name (DNS rebinding).
  const rebound = await exchange(service.base, 'GET', '/api/settings', { headers: { Host: `evil.example:${service.port}` } });
  assert.equal(rebound.status, 403, `a foreign Host: ${rebound.status}`);
});

if (linuxPath) {
  test('the Wine-run and the Linux service answer the same part lists and previews', async () => {
    for (const gender of ['female', 'male', 'mascot']) {
      const target = `/api/parts?gender=${gender}`;
      assert.deepEqual(await getJson(target), await getJson(target, linux), `${target} differs`);
    }
    const choices = [
      { gender: 'female', style: 'D', eyes: '3', eye_angle: 'tsurime', hair_color: 'ash pink', hair_back: '2',
        expression: 'smile', age: '20s', outfit: '1', name: '花子', notes: 'メモ', free: '笑顔' },
      { gender: 'male', style: 'C', eyes: '2', facial_hair: '2', face_shape: 'round', body: '1', outfit: '2' },
      { gender: 'mascot', motif: 'ペンギン' },
      {},
    ];
    // The eye sheet is named by its path on each system: only its name is compared.
    const comparable = (preview) => ({ ...preview, refs: preview.refs.map((ref) => ref.split(/[\\/]/).pop()) });
    for (const choice of choices) {
      const wine = comparable(await post('/api/preview', choice));
      assert.deepEqual(wine, comparable(await post('/api/preview', choice, linux)), `preview of ${show(choice)}`);
    }
  });
}
