// Settings from both sides: the page's change lands in settings.json and
// reaches the tablet; the tablet's DisplaySettings shows in the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { programRun, sleep } from '../lib/scenario.mjs';

const run = programRun();

async function savedSettings(data) {
  try { return JSON.parse(await readFile(path.join(data, 'settings.json'), 'utf8')); } catch { return null; }
}

test('a change in the page is saved and sent to the tablet; the tablet\'s change shows in the page', async () => {
  const { page, sim, app } = run;
  await page.waitStatus((s) => s.canStart && s.settings, 60000, 'ready');
  await page.post('startSession');
  await sim.waitMessage((m) => m.kind === 'ActiveAppChanged', 30000);

  const from = sim.messages().length;
  await page.post('updateSettings', { linePreviewEnabled: true });
  const sent = await sim.waitMessage((m) => m.kind === 'DisplaySettings' && m.line_preview_enabled === true, 20000);
  assert.ok(sent);
  let saved = null;
  for (let i = 0; i < 50 && saved?.linePreviewEnabled !== true; ++i) { await sleep(100); saved = await savedSettings(app.data); }
  assert.equal(saved?.linePreviewEnabled, true, JSON.stringify(saved));
  assert.ok(sim.messages().length > from);

  // The tablet picks another line colour and fill; the page shows it.
  const current = sim.messages().filter((m) => m.kind === 'DisplaySettings').at(-1);
  sim.send(1, { ...current, kind: 'DisplaySettings', line_preview_width_pt: 4.5, mirror_fill: true });
  await page.waitStatus((s) => s.settings?.mirrorFitMode === 'fill', 20000, 'tablet fit in the page');
});
