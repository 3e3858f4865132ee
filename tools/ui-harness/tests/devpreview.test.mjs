// A dev-preview instance's script in Chromium against the real loopback web
// view and window logic: it runs once the page's ready is answered, reports
// through the page's own channel into the report file, and follows the
// dev-preview step. A normal instance given the same script neither serves
// nor runs it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, access } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { loopbackSuite, rawRequest } from '../lib/loopback.mjs';

const { hostAndPage, built } = loopbackSuite();

// What the script saw when it ran, and each step since, through the page's channel.
const SCRIPT = `(() => {
  const title = document.getElementById('conn-title');
  const seen = { rendered: !title.hasAttribute('data-i18n'), title: title.innerText };
  window.__devPreviewRuns = (window.__devPreviewRuns || 0) + 1;
  let steps = 0;
  const report = () => import('./bridge.js').then(({ postNative }) =>
    postNative('devPreviewReport', { ...seen, runs: window.__devPreviewRuns, steps, text: 'été ✓' }));
  window.__devPreviewNext = () => { steps += 1; report(); };
  report();
})();`;

async function setUp(t, programArgs) {
  if (!built()) return hostAndPage(t);  // skips
  const dir = await mkdtemp(path.join(tmpdir(), 'slatewing-dev-preview-'));
  const report = path.join(dir, 'report.json');
  const s = await hostAndPage(t, { programArgs: programArgs(report) });
  t.after(() => rm(dir, { recursive: true, force: true }));  // once the host has stopped
  return { ...s, report };
}

const rendered = (page) => page.waitForFunction(() => !document.getElementById('conn-title').hasAttribute('data-i18n'));
const exists = (file) => access(file).then(() => true, () => false);

// The report file once it holds what `pred` wants (it is replaced whole, never seen half written).
async function reportWhen(file, pred, timeout = 5000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    if (await exists(file)) {
      const text = await readFile(file, 'utf8');
      last = text;
      const value = JSON.parse(text);
      if (pred(value)) return { text, value };
    }
    if (Date.now() > end) throw new Error(`report never matched; last: ${last}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

test('a dev-preview instance runs its script once ready is answered, and the script reports into the report file', async (t) => {
  const s = await setUp(t, (report) => ['--dev-preview-window', '--dev-preview-script', SCRIPT, '--dev-preview-report', report]);
  if (!s) return;
  const { host, page, report, consoleErrors } = s;
  await page.goto(host.url);
  await rendered(page);
  const first = await reportWhen(report, (v) => v.steps === 0);
  // It ran after the page had rendered the answer to its ready.
  assert.deepEqual(first.value, { rendered: true, title: first.value.title, runs: 1, steps: 0, text: 'été ✓' });
  assert.match(first.value.title, /iPad/);
  const events = host.events();
  assert.ok(events.indexOf('stateSnapshot') >= 0 && events.indexOf('stateSnapshot') < events.indexOf('runDevPreviewScript'),
    `the answer to ready comes first: ${events.join(' ')}`);
  // Pretty JSON: members sorted, two spaces, no line feed after the last brace.
  assert.equal(first.text, '{\n  "rendered": true,\n  "runs": 1,\n  "steps": 0,\n  "text": "été ✓",\n  "title": ' +
    JSON.stringify(first.value.title) + '\n}');
  // It came through the page's channel like any page message.
  assert.ok(host.messages().some((m) => m.action === 'devPreviewReport'));

  // The dev-preview step reaches the script; each report replaces the file.
  host.step();
  const second = await reportWhen(report, (v) => v.steps === 1);
  assert.equal(second.value.runs, 1, 'the step does not run the script again');
  host.step();
  await reportWhen(report, (v) => v.steps === 2);

  // The script is a file of the page's own origin, under the page's policy.
  const good = { Host: `127.0.0.1:${host.port}` };
  const served = await rawRequest(host.port, { path: `/${host.token}/dev-preview.js`, headers: good });
  assert.equal(served.status, 200);
  assert.equal(served.body, SCRIPT);
  assert.equal(served.headers['content-type'], 'text/javascript; charset=utf-8');
  assert.match(served.headers['content-security-policy'], /^default-src 'self'; script-src 'self'/);
  assert.equal((await rawRequest(host.port, { path: '/dev-preview.js', headers: good })).status, 403, 'not without the token');
  assert.deepEqual(consoleErrors, [], 'console errors (a CSP refusal would show here)');
});

test('without --dev-preview-window the script is neither served nor run, and a report goes nowhere', async (t) => {
  const s = await setUp(t, (report) => ['--dev-preview-script', SCRIPT, '--dev-preview-report', report]);
  if (!s) return;
  const { host, page, report } = s;
  await page.goto(host.url);
  await rendered(page);
  const served = await rawRequest(host.port, { path: `/${host.token}/dev-preview.js`, headers: { Host: `127.0.0.1:${host.port}` } });
  assert.equal(served.status, 404);
  // A second ready, answered after the first: had the script been started, it would have run by now.
  await page.evaluate(async () => { const { postNative } = await import('./bridge.js'); postNative('ready'); });
  await host.waitLine(() => host.events().filter((e) => e === 'stateSnapshot').length >= 2);
  // The page's own devPreviewReport goes to the dispatcher, which writes nothing.
  await page.evaluate(async () => { const { postNative } = await import('./bridge.js'); postNative('devPreviewReport', { from: 'page' }); });
  await host.waitLine((l) => l.startsWith('message {"action":"devPreviewReport"'));
  host.step();
  await page.evaluate(async () => { const { postNative } = await import('./bridge.js'); postNative('ready'); });
  await host.waitLine(() => host.events().filter((e) => e === 'stateSnapshot').length >= 3);
  assert.equal(host.events().includes('runDevPreviewScript'), false);
  assert.equal(host.events().includes('devPreviewNext'), false, 'the step does nothing in a normal instance');
  assert.equal(await page.evaluate(() => window.__devPreviewRuns), undefined);
  assert.equal(host.messages().filter((m) => m.action === 'devPreviewReport').length, 1);
  assert.equal(await exists(report), false);
});
