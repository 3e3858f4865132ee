// The pieces of an end-to-end run: the simulated usbmuxd and tablet app
// (native tools/usbmux_sim), the program (slatewing-orlen.exe) under Wine with a stand-in
// browser that hands over the page's address, the page in Debian's Chromium,
// and the probe that acts inside Wine. Every piece started here is stopped
// by stopAll(), also when a test fails half-way.
import { spawn, execFileSync } from 'node:child_process';
import { access, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { constants, existsSync, readFileSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const WIN_BUILD = process.env.SLATEWING_WINDOWS_BUILD || path.join(ROOT, 'build/windows');
export const NATIVE_BUILD = process.env.SLATEWING_NATIVE_BUILD || path.join(ROOT, 'build/native');
// The windows build writes where it put the program.
function programPath() {
  try {
    return JSON.parse(readFileSync(path.join(WIN_BUILD, 'tools/e2e/program.json'), 'utf8')).exe;
  } catch {
    return path.join(WIN_BUILD, 'tools/e2e/program.json');  // reported missing until configured
  }
}
export const EXE = programPath();
export const EXE_NAME = path.basename(EXE);
export const PAGE_ADDRESS = path.join(WIN_BUILD, 'tools/e2e/page_address.exe');
export const PROBE = path.join(WIN_BUILD, 'tools/e2e/e2e_probe.exe');
export const SIM = path.join(NATIVE_BUILD, 'tools/usbmux_sim/usbmux_sim');
export const WINE_RUN = path.join(ROOT, 'scripts/wine-run');
// A product identifier and screen the tablet models know (iPad Pro 13-inch (M4)).
export const TABLET_MODEL = 'iPad16,5';
export const TABLET_SIZE = '2752x2064';

const running = new Set();

export function winPath(p) {
  return 'Z:' + path.resolve(p).replaceAll('/', '\\');
}

// The program's data folder inside the build's Wine prefix (Wine sets
// LOCALAPPDATA for every process it starts).
export function dataFolder() {
  return path.join(WIN_BUILD, 'wineprefix/drive_c/users', userInfo().username, 'AppData/Local/SlatewingOrlen');
}

export async function missingPieces() {
  const out = [];
  for (const p of [EXE, PAGE_ADDRESS, PROBE, SIM]) {
    try { await access(p, constants.R_OK); } catch { out.push(p); }
  }
  return out;
}

// Lines of a child's standard output, with waits on what has been seen.
function lineLog(stream, parse = (l) => l) {
  const lines = [];
  const waiters = new Set();
  createInterface({ input: stream }).on('line', (raw) => {
    let v;
    try { v = parse(raw); } catch { return; }
    lines.push(v);
    for (const w of [...waiters]) if (w.pred(v)) { waiters.delete(w); w.done(v); }
  });
  const waitFor = (pred, timeout, what) => {
    const hit = lines.find(pred);
    if (hit !== undefined) return Promise.resolve(hit);
    return new Promise((resolve, reject) => {
      const w = { pred, done: (v) => { clearTimeout(timer); resolve(v); } };
      const timer = setTimeout(() => {
        waiters.delete(w);
        reject(new Error(`${what || 'line'} not seen within ${timeout} ms`));
      }, timeout);
      waiters.add(w);
    });
  };
  return { lines, waitFor };
}

function track(child, name) {
  const entry = { child, name };
  running.add(entry);
  child.once('exit', () => running.delete(entry));
  return entry;
}

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve(child.exitCode);
    else child.once('exit', (code) => resolve(code));
  });
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} within ${ms} ms`)), ms); }),
  ]);
}

// ---- the simulated usbmuxd and tablets

export async function startSim({ tablets = 1, detached = false } = {}) {
  const args = ['--port', '0', '--tablets', String(tablets), '--model', TABLET_MODEL, '--size', TABLET_SIZE];
  if (detached) args.push('--detached');
  const child = spawn(SIM, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  track(child, 'usbmux_sim');
  const log = lineLog(child.stdout, JSON.parse);
  const ready = await withTimeout(log.waitFor((l) => l.event === 'ready', 10000, 'usbmux_sim ready'), 11000, 'usbmux_sim ready');
  return {
    port: ready.port,
    address: `127.0.0.1:${ready.port}`,
    lines: log.lines,
    waitFor: log.waitFor,
    // Control messages the host sent to a tablet, in order.
    messages: (device = 1) => log.lines.filter((l) => l.event === 'control' && l.device === device).map((l) => l.message),
    videoFrames: (device = 1) => log.lines.filter((l) => l.event === 'video' && l.device === device).reduce((n, l) => Math.max(n, l.frames), 0),
    waitMessage: (pred, timeout = 20000, device = 1) =>
      log.waitFor((l) => l.event === 'control' && l.device === device && pred(l.message), timeout, 'tablet message'),
    command: (line) => child.stdin.write(line + '\n'),
    send: (device, message) => child.stdin.write(`send ${device} ${JSON.stringify(message)}\n`),
    async stop() {
      if (child.exitCode === null) child.stdin.end('quit\n');
      await withTimeout(exited(child), 5000, 'usbmux_sim exit').catch(() => child.kill('SIGKILL'));
    },
  };
}

// ---- Wine

// One Windows program under the build's Wine prefix and X server; resolves
// with its exit status and everything it printed.
export function wineRun(exe, args = [], env = {}) {
  const child = spawn(WINE_RUN, [exe, ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  track(child, path.basename(exe));
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const done = exited(child).then((code) => ({ code, output }));
  return { child, done, output: () => output };
}

export async function probe(...args) {
  const r = await withTimeout(wineRun(PROBE, args).done, 60000, `e2e_probe ${args.join(' ')}`);
  return r;
}

// Processes of this build's program or stand-in browser still alive.
export function leftovers() {
  const ours = [EXE, PAGE_ADDRESS].flatMap((p) => [p, winPath(p)]);
  const out = execFileSync('ps', ['-eo', 'pid=,args='], { encoding: 'utf8' });
  return out.split('\n').filter((l) => ours.some((p) => l.includes(p)) || ours.some((p) => l.toLowerCase().includes(p.toLowerCase())));
}

export function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port }, () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

// ---- the program

export async function startApp({ sim, args = [], env = {}, clean = true, settings } = {}) {
  const scratch = await mkdtemp(path.join(tmpdir(), 'slatewing-e2e-'));
  const pageFile = path.join(scratch, 'page.txt');
  const data = dataFolder();
  if (clean) await rm(data, { recursive: true, force: true });
  if (settings !== undefined) {
    await rm(data, { recursive: true, force: true });
    execFileSync('mkdir', ['-p', data]);
    await writeFile(path.join(data, 'settings.json'), settings);
  }
  const run = wineRun(EXE, args, {
    SLATEWING_ORLEN_USBMUXD_ADDR: sim ? sim.address : '127.0.0.1:1',
    SLATEWING_ORLEN_BROWSER: winPath(PAGE_ADDRESS),
    SLATEWING_E2E_PAGE_FILE: winPath(pageFile),
    SLATEWING_ORLEN_LOG: 'info',
    SLATEWING_ORLEN_LOG_STYLE: 'never',
    ...env,
  });
  let url = null;
  const deadline = Date.now() + 90000;
  while (!url) {
    if (run.child.exitCode !== null) {
      const r = await run.done;
      throw new Error(`${EXE_NAME} exited with ${r.code} before serving the page:\n${r.output}`);
    }
    if (existsSync(pageFile)) url = (await readFile(pageFile, 'utf8')).trim();
    else if (Date.now() > deadline) throw new Error('no page address within 90 s');
    else await new Promise((r) => setTimeout(r, 100));
  }
  await rm(scratch, { recursive: true, force: true });
  const u = new URL(url);
  return {
    url,
    port: Number(u.port),
    data,
    done: run.done,
    output: run.output,
    child: run.child,
    // The tray's Quit; resolves with the exit status and the program's output.
    async quit(timeout = 30000) {
      const p = await probe('quit');
      if (p.code !== 0) throw new Error(`no tray window to quit from:\n${p.output}`);
      return withTimeout(run.done, timeout, `${EXE_NAME} exit after Quit`);
    },
  };
}

// ---- the page

export async function launchChromium({ headless = true } = {}) {
  const { chromium } = await import('playwright-core');
  let executablePath = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
  if (!existsSync(executablePath)) executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  return chromium.launch({
    executablePath,
    headless,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// The status members of a snapshot, without the settings and catalogues.
export function brief(status) {
  if (!status) return 'none';
  const keys = ['attachedDeviceCount', 'canStart', 'canStop', 'connectedDeviceModel', 'connectionState', 'sessionPhase',
    'sessionIssue', 'statusNote', 'isReconfiguringPipeline'];
  return JSON.stringify(Object.fromEntries(keys.map((k) => [k, status[k]])));
}

// The page the program serves, with every event it pushed and the status it
// shows (the snapshot with each connectionChanged folded in).
export async function openPage(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 820 }, locale: 'en-US' });
  const page = await context.newPage();
  const events = [];
  const waiters = new Set();
  let status = null;
  let telemetry = null;
  const take = (m) => {
    if (m.event === 'stateSnapshot') status = { ...m.data };
    else if (m.event === 'connectionChanged' && status) status = { ...status, ...m.data };
    else if (m.event === 'telemetryTick') telemetry = m.data;
    events.push(m);
    for (const w of [...waiters]) if (w.pred(m, status)) { waiters.delete(w); w.done(m); }
  };
  page.on('websocket', (ws) => ws.on('framereceived', (f) => {
    try { take(JSON.parse(f.payload)); } catch { /* not an event */ }
  }));
  await page.goto(url);
  const waitEvent = (pred, timeout = 20000, what = 'page event') => {
    if (status && pred(null, status)) return Promise.resolve(null);
    return new Promise((resolve, reject) => {
      const w = { pred, done: (m) => { clearTimeout(timer); resolve(m); } };
      const timer = setTimeout(() => {
        waiters.delete(w);
        reject(new Error(`${what} not seen within ${timeout} ms; status ${brief(status)}`));
      }, timeout);
      waiters.add(w);
    });
  };
  return {
    page,
    context,
    events,
    status: () => status,
    telemetry: () => telemetry,
    waitEvent,
    waitStatus: (pred, timeout, what) => waitEvent((_, s) => s !== null && pred(s), timeout, what),
    // A message to the host as the page's own controls send it.
    post: (action, payload = {}) =>
      page.evaluate(async ([a, p]) => (await import(new URL('bridge.js', document.baseURI).href)).postNative(a, p), [action, payload]),
    async close() { await context.close().catch(() => {}); },
  };
}

// Stops whatever is still running: the program and its helpers by process
// group (Wine's children included), the simulator by its pid.
export async function stopAll() {
  for (const { child } of [...running]) {
    if (child.exitCode !== null || child.signalCode !== null) continue;
    try { process.kill(-child.pid, 'SIGKILL'); } catch { try { child.kill('SIGKILL'); } catch { /* gone */ } }
    await withTimeout(exited(child), 5000, 'exit').catch(() => {});
  }
  // A program killed half-way leaves the page window it started (Wine does
  // not keep it in the program's process group).
  for (const line of leftovers()) {
    const pid = Number(line.trim().split(/\s+/)[0]);
    if (pid > 0) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
}
