// One program run for a group of scenarios: the simulator with its tablets,
// the program (slatewing-orlen.exe) pointed at it, and the page in Chromium. Everything is
// stopped in after(), whatever happened before.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, missingPieces, openPage, startApp, startSim, stopAll } from './rig.mjs';

export function programRun({ tablets = 1, detached = false, args = [], env = {}, settings, mirror = true } = {}) {
  const run = {};
  before(async () => {
    const missing = await missingPieces();
    assert.deepEqual(missing, [], 'build the windows preset and the native usbmux_sim first');
    run.sim = await startSim({ tablets, detached });
    run.app = await startApp({ sim: run.sim, args, env, settings });
    run.browser = await launchChromium();
    run.page = await openPage(run.browser, run.app.url);
    await run.page.waitStatus((s) => !!s.settings, 30000, 'snapshot');
    if (mirror) {
      // Mirror needs no display driver; the session is started by the test.
      await run.page.post('updateSettings', { displayMode: 'mirror', autoStartSession: false });
      await run.page.waitStatus((s) => s.settings.displayMode === 'mirror' && s.settings.autoStartSession === false, 10000, 'mirror');
    }
  });
  after(async () => {
    if (run.page) await run.page.close();
    if (run.browser) await run.browser.close().catch(() => {});
    await stopAll();
    if (run.sim) await run.sim.stop();
  });
  return run;
}

// The tablet's messages from `from` on, by kind.
export function kinds(messages) {
  return messages.map((m) => m.kind);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
