// Start and connect, video under Wine, and Quit from the tray: one run of
// the real program against one simulated tablet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { leftovers, portOpen, probe } from '../lib/rig.mjs';
import { programRun, sleep } from '../lib/scenario.mjs';

const run = programRun();
let startedAt = 0;

test('start and connect: the page shows the tablet ready, Start announces the session in order', async () => {
  const { page, sim } = run;
  const notepad = await probe('notepad');
  assert.equal(notepad.code, 0, `notepad did not come to the front:\n${notepad.output}`);

  await page.waitStatus((s) => s.statusNote === 'iPad ready over USB-C' && s.canStart, 60000, 'ready status');
  // The status line of the page's diagnostics, and the connection card.
  await page.page.waitForFunction(() => document.getElementById('diag-status')?.textContent === 'iPad ready over USB-C', null, { timeout: 10000 });
  console.log('connection card:', await page.page.locator('#conn-title').innerText(), '/', await page.page.locator('#conn-sub').innerText());

  const before = sim.messages().length;
  await page.page.locator('#session-btn').click();
  startedAt = Date.now();
  await sim.waitMessage((m) => m.kind === 'ActiveAppChanged', 30000);
  const sent = sim.messages().slice(before);
  const order = ['StreamActive', 'DisplaySettings', 'ViewportCommand', 'WorkspaceConfigMessage', 'ActiveAppChanged'];
  const seen = sent.filter((m) => order.includes(m.kind)).slice(0, order.length);
  assert.deepEqual(seen.map((m) => m.kind), order, JSON.stringify(sent));
  assert.equal(seen[0].active, true);
  assert.equal(seen[1].display_mode, 0, 'Mirror');
  const workspace = JSON.parse(seen[3].json);
  const host = Object.entries(workspace).find(([k, v]) => /host/i.test(k) && typeof v === 'string' && v.length > 0);
  assert.ok(host, `host name in ${seen[3].json}`);
  assert.match(seen[4].display_name.toLowerCase(), /notepad/, JSON.stringify(seen[4]));
  assert.match(seen[4].bundle_id.toLowerCase(), /notepad/, JSON.stringify(seen[4]));
});

test('video under Wine: capture fails honestly, no frame reaches the tablet, the session stops', async () => {
  const { page, sim } = run;
  // The rebuild budget is 10 s; the issue follows it.
  const s = await page
    .waitStatus((st) => ['capture_failed', 'encoder_failed'].includes(st.sessionIssue?.code), 30000, 'capture issue')
    .then(() => page.status());
  // Within the pipeline's 10 s rebuild budget, with room for a loaded machine.
  const took = Date.now() - startedAt;
  assert.ok(took < 20000, `the issue came ${took} ms after Start`);
  console.log(`capture issue after ${took} ms: ${s.sessionIssue.code}: ${s.sessionIssue.detail}`);
  const text = await page.page.locator('#issue-text').innerText();
  assert.match(text, s.sessionIssue.code === 'capture_failed' ? /Screen capture stopped/ : /Video encoding failed/);
  assert.ok(!(await page.page.locator('#issue-banner').isHidden()));
  assert.equal(sim.videoFrames(), 0, 'no video frame');
  assert.ok(!sim.messages().some((m) => m.kind === 'VideoAccessUnit'));

  // Still answering: Stop (when the session still runs) and the tablet is ready again.
  const now = page.status();
  if (now.canStop) await page.page.locator('#session-btn').click();
  await page.waitStatus((st) => st.sessionPhase !== 'starting' && st.sessionPhase !== 'streaming' && st.canStart, 30000, 'stopped');
  assert.equal(sim.videoFrames(), 0);
});

test('quit from the tray: the tablet hears of it, exit 0, nothing left running', async () => {
  const { app, sim } = run;
  const before = sim.lines.length;
  const r = await app.quit();
  assert.equal(r.code, 0, r.output);
  await sleep(500);
  const after = sim.lines.slice(before).filter((l) => l.event === 'control').map((l) => l.message.kind);
  assert.ok(after.includes('StandbyNotice') || after.includes('Goodbye'), `exit notice: ${JSON.stringify(after)}`);
  assert.equal(await portOpen(app.port), false, 'page port closed');
  // The page's window is closed by the program; its process ends on its own.
  let left = leftovers();
  for (let i = 0; i < 100 && left.length; ++i) { await sleep(100); left = leftovers(); }
  assert.deepEqual(left, []);
  await probe('notepad-quit').catch(() => {});
});
