// Starting the installed Windows mirune-server.exe under Wine, for the
// end-to-end tests (e2e.mjs) and the page tests (tests/page/run.mjs). The
// Wine prefix and the rest of Wine's environment (WINEPREFIX, WINEDEBUG,
// LC_ALL, …) come from the caller: the harness sets them up and boots the
// prefix first. The Windows stand-in tools go where npm puts a real
// codex.cmd, %APPDATA%\npm, which the service searches on its own.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// wine64 on PATH, else Debian's place for it.
export function wineProgram() {
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    if (folder && fs.existsSync(path.join(folder, 'wine64'))) return path.join(folder, 'wine64');
  }
  return '/usr/lib/wine/wine64';
}

// The port named by the start line a service prints once it serves
// ("ミルネを起動しました：http://127.0.0.1:<port>（…）"), when the whole number
// is there (a character follows it); else 0. A service started on port 0
// takes a free one itself: a port found free here could be taken by the time
// the service binds it.
export function startedPort(text) {
  const found = /http:\/\/127\.0\.0\.1:(\d+)\D/.exec(text);
  return found ? Number(found[1]) : 0;
}

// Waits until `child` names its port in `output()`; throws with the output
// when it ends first or `seconds` pass.
export async function waitForPort(child, output, seconds) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const port = startedPort(output());
    if (port) return port;
    if (Date.now() >= end || child.exitCode !== null || child.signalCode !== null) break;
    await sleep(100);
  }
  child.kill('SIGKILL');
  throw new Error(`the service named no port within ${seconds} s:\n${output()}`);
}

// A Windows path as Wine's winepath -u gives it on the Unix side.
function unixPathOf(windowsPath, env) {
  const run = spawnSync(wineProgram(), ['winepath', '-u', windowsPath], { env, encoding: 'utf8' });
  const unix = (run.stdout || '').trim();
  if (run.status !== 0 || !unix) throw new Error(`winepath -u ${windowsPath} failed: ${run.stderr}`);
  return unix;
}

// The Unix path of the prefix's %USERPROFILE%: drive_c/users/<user> of
// WINEPREFIX (Wine names the Windows user after the Unix one), else what
// Wine itself says.
export function wineProfile(env = process.env) {
  const prefix = env.WINEPREFIX || path.join(os.homedir(), '.wine');
  const guess = path.join(prefix, 'drive_c', 'users', os.userInfo().username);
  if (fs.existsSync(path.join(guess, 'AppData'))) return guess;
  const run = spawnSync(wineProgram(), ['cmd', '/c', 'echo', '%USERPROFILE%'], { env, encoding: 'utf8' });
  const profile = (run.stdout || '').trim();
  if (!profile || profile.includes('%')) throw new Error(`Wine does not name %USERPROFILE%: ${run.stderr}`);
  return unixPathOf(profile, env);
}

// Where the installed service keeps its results, below the profile.
export function wineResultsFolder(profile) {
  return path.join(profile, 'Documents', 'ミルネ', '作ったキャラ');
}

// Copies the stand-ins from `standins` (mirune_standin.exe, standin.cmd)
// into the prefix's %APPDATA%\npm: codex.cmd as npm would install the
// Codex tool, and the program itself as agy.exe (the Antigravity engine's
// request holds line breaks, which no .cmd tool can be given). Returns the
// Unix path of that folder.
export function installStandins(standins, profile) {
  const npm = path.join(profile, 'AppData', 'Roaming', 'npm');
  fs.mkdirSync(npm, { recursive: true });
  for (const [from, to] of [['mirune_standin.exe', 'mirune_standin.exe'], ['standin.cmd', 'codex.cmd'],
    ['mirune_standin.exe', 'agy.exe']]) {
    const source = path.join(standins, from);
    if (!fs.existsSync(source)) throw new Error(`no ${from} in ${standins}`);
    fs.copyFileSync(source, path.join(npm, to));
  }
  return npm;
}

// Polls GET /api/settings until the service answers, the child ends or
// `seconds` pass; throws with the child's output when it never answered.
export async function waitUntilServing(child, base, output, seconds) {
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end && child.exitCode === null && child.signalCode === null) {
    try {
      const reply = await fetch(`${base}/api/settings`);
      if (reply.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(200);
  }
  child.kill('SIGKILL');
  throw new Error(`mirune-server did not answer on ${base} within ${seconds} s:\n${output()}`);
}

// Starts `exe` (a Unix path to mirune-server.exe) under Wine on `port` (one
// the system chooses when none is given), with `extraEnv` added to the caller's
// environment, and waits until it answers. The stand-ins are installed
// first when `standins` names their folder. Gives { child, base, port,
// output(), profile }.
export async function startWineService({ exe, standins, port, extraEnv = {}, cwd = os.tmpdir() }) {
  if (!fs.existsSync(exe)) throw new Error(`no mirune-server.exe at ${exe}`);
  // The packaged program keeps its own defaults (results below Documents,
  // tools with --ephemeral): a developer's variables must not change them,
  // only what the caller gives on purpose.
  const env = { ...process.env };
  delete env.MIRUNE_SOURCE_ROOT;
  delete env.MIRUNE_EPHEMERAL;
  Object.assign(env, extraEnv);
  const profile = wineProfile(env);
  if (standins) installStandins(standins, profile);
  const child = spawn(wineProgram(), [exe, '--port', String(port || 0), '--no-browser', '--no-quota-refresh'],
    { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  let text = '';
  child.stdout.on('data', (chunk) => { text += chunk; });
  child.stderr.on('data', (chunk) => { text += chunk; });
  const output = () => text;
  // A first start in a prefix also starts wineserver and Wine's services.
  port = port || await waitForPort(child, output, 240);
  const base = `http://127.0.0.1:${port}`;
  await waitUntilServing(child, base, output, 240);
  return { child, base, port, output, profile };
}
