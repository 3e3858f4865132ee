// Faults: the tablet unplugged mid-session, usbmuxd going away and coming
// back, a second instance; and a corrupt settings.json at start.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { EXE, wineRun, withTimeout } from '../lib/rig.mjs';
import { programRun } from '../lib/scenario.mjs';

const USBMUXD_DOWN = 'Apple Devices service (usbmuxd) not running — install Apple Devices or iTunes from Microsoft Store';

describe('link faults', () => {
  // Two tablets: with the session's tablet gone and another still attached
  // the page says the USB device went (with none left it waits for one).
  const run = programRun({ tablets: 2 });

  test('the tablet detached mid-session: "USB device disconnected", no Goodbye', async () => {
    const { page, sim } = run;
    await page.waitStatus((s) => s.canStart, 60000, 'ready');
    await page.post('startSession');
    await sim.waitMessage((m) => m.kind === 'StreamActive', 30000);
    const from = sim.lines.length;
    sim.command('detach 1');
    await page.waitStatus((s) => s.statusNote === 'USB device disconnected', 20000, 'disconnected');
    assert.ok(!sim.lines.slice(from).some((l) => l.event === 'control' && l.message.kind === 'Goodbye'));
    sim.command('attach 1');
    await page.waitStatus((s) => s.statusNote === 'iPad ready over USB-C', 60000, 'ready again');
  });

  test('usbmuxd stopped shows the Apple Devices text; restarted, the tablet is back', async () => {
    const { page, sim } = run;
    sim.command('usbmuxd stop');
    await page.waitStatus((s) => s.statusNote === USBMUXD_DOWN, 30000, 'usbmuxd down');
    sim.command('usbmuxd start');
    await page.waitStatus((s) => s.statusNote === 'iPad ready over USB-C', 60000, 'ready after restart');
  });

  test('a second instance wakes the first and exits 0', async () => {
    const second = await withTimeout(wineRun(EXE, []).done, 60000, 'second instance exit');
    assert.equal(second.code, 0, second.output);
    assert.match(second.output, /Slatewing Orlen is already running; waking existing window/);
    assert.equal(run.app.child.exitCode, null, 'the first still runs');
    const r = await run.app.quit();
    assert.equal(r.code, 0, r.output);
  });
});

describe('corrupt settings', () => {
  const corrupt = '{"displayMode": "mirror", "linePreviewWidthPt": 3,,, oops';
  const run = programRun({ settings: corrupt, mirror: false });

  test('defaults are loaded, a byte-exact .bak is kept, the page shows the defaults', async () => {
    const { page, app } = run;
    await page.waitStatus((s) => !!s.settings, 60000, 'snapshot');
    const bak = await readFile(path.join(app.data, 'settings.json.bak'), 'utf8');
    assert.equal(bak, corrupt);
    assert.equal(page.status().settings.linePreviewWidthPt, 2);
    assert.equal(page.status().settings.displayMode, 'extend');
    const r = await app.quit();
    assert.equal(r.code, 0, r.output);
  });
});
