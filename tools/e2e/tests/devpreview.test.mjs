// A dev-preview instance of the real program under Wine: its script runs in
// the page once the page is ready, reports into the report file through the
// page's channel, follows the step message, and closing the page's window
// ends the instance and takes its folder with it.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir, userInfo } from 'node:os';
import path from 'node:path';
import { WIN_BUILD, launchChromium, missingPieces, openPage, probe, startApp, stopAll, winPath, withTimeout } from '../lib/rig.mjs';
import { sleep } from '../lib/scenario.mjs';

const SCRIPT = "window.__devPreviewNext = () => import('./bridge.js').then(({ postNative }) => " +
  "postNative('devPreviewReport', { step: (window.__steps = (window.__steps || 0) + 1), title: document.getElementById('conn-title').innerText }));" +
  " window.__devPreviewNext();";

// The system's temporary folder as Wine sets it up (%TEMP%).
const temp = path.join(WIN_BUILD, 'wineprefix/drive_c/users', userInfo().username, 'Temp');
const previewFolders = async () => (await readdir(temp).catch(() => [])).filter((n) => n.startsWith('SlatewingOrlen-DevPreview-'));

let browser;
let scratch;
after(async () => {
  if (browser) await browser.close().catch(() => {});
  await stopAll();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

async function report(file, pred, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (existsSync(file)) {
      const text = await readFile(file, 'utf8');
      const value = JSON.parse(text);
      if (pred(value)) return { text, value };
    }
    if (Date.now() > end) throw new Error(`no matching report in ${file}`);
    await sleep(100);
  }
}

test('dev-preview: the script runs once the page is ready, reports, steps, and closing the window ends the instance', async () => {
  assert.deepEqual(await missingPieces(), [], 'build the windows preset and the native usbmux_sim first');
  scratch = await mkdtemp(path.join(tmpdir(), 'slatewing-e2e-preview-'));
  const file = path.join(scratch, 'report.json');
  // Runs that were killed leave theirs, and Wine reuses process ids.
  for (const n of await previewFolders()) await rm(path.join(temp, n), { recursive: true, force: true });
  const app = await startApp({ args: ['--dev-preview-window', '--dev-preview-script', SCRIPT, '--dev-preview-report', winPath(file)] });
  browser = await launchChromium();
  const page = await openPage(browser, app.url);
  await page.waitStatus((s) => !!s.settings, 30000, 'snapshot');

  const first = await report(file, (v) => v.step === 1);
  assert.match(first.value.title, /iPad/, 'the script ran on the rendered page');
  assert.equal(first.text, `{\n  "step": 1,\n  "title": ${JSON.stringify(first.value.title)}\n}`);
  const names = page.events.map((e) => e.event);
  assert.ok(names.indexOf('stateSnapshot') < names.indexOf('runDevPreviewScript'), names.join(' '));
  const created = await previewFolders();
  assert.equal(created.length, 1, `one dev-preview folder: ${created}`);

  // The step message, as an outside tool sends it to the dev-preview window.
  assert.equal((await probe('step')).code, 0, 'no dev-preview window');
  await report(file, (v) => v.step === 2);

  // Closing the page's window ends a dev-preview instance.
  await page.post('windowControl', { command: 'close' });
  const r = await withTimeout(app.done, 30000, 'dev-preview exit');
  assert.equal(r.code, 0, r.output);
  assert.equal((await previewFolders()).includes(created[0]), false, 'its folder is gone');
  await page.close();
});
