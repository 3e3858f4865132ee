// Input from the tablet into the application in front (Wine's Notepad), and
// the pen without a synthetic pointer device under Wine.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { probe } from '../lib/rig.mjs';
import { programRun, sleep } from '../lib/scenario.mjs';

const run = programRun();
after(() => probe('notepad-quit').catch(() => {}));

async function notepadText() {
  const r = await probe('notepad-text');
  assert.equal(r.code, 0, r.output);
  return r.output;
}

test('typed text and a key chord from the tablet arrive in Notepad; the pen fails once, not per sample', async () => {
  const { page, sim } = run;
  const np = await probe('notepad');
  assert.equal(np.code, 0, np.output);
  await page.waitStatus((s) => s.canStart, 60000, 'ready');
  await page.post('startSession');
  await sim.waitMessage((m) => m.kind === 'ActiveAppChanged' && /notepad/i.test(m.display_name), 30000);

  sim.send(1, { kind: 'TextInput', text: 'hello ✓' });
  // Shift (2) + the B key (Mac code 11), tapped.
  sim.send(1, { kind: 'KeyEvent', key_code: 11, modifiers: 2, phase: 0 });
  let text = '';
  for (let i = 0; i < 100 && text !== 'hello ✓B'; ++i) {
    await sleep(100);
    text = await notepadText();
  }
  assert.equal(text, 'hello ✓B');

  const samples = 40;
  for (let i = 0; i < samples; ++i) {
    const type = i === 0 ? 0 : i === samples - 1 ? 2 : 1;
    sim.send(1, { kind: 'PencilEvent', event_type: type, sequence: i + 1, x: 0.3 + i / 200, y: 0.4, pressure: 0.5, timestamp_ns: 1e9 + i * 4e6 });
  }
  // Messages are handled in order: once this text is in, every sample was.
  sim.send(1, { kind: 'TextInput', text: '!' });
  for (let i = 0; i < 100 && text !== 'hello ✓B!'; ++i) {
    await sleep(100);
    text = await notepadText();
  }
  assert.equal(text, 'hello ✓B!');

  const r = await run.app.quit();
  assert.equal(r.code, 0, r.output);
  const failures = r.output.split('\n').filter((l) => /\[pen\] .*failed/.test(l));
  console.log(`pen failures logged for ${samples} samples:\n${failures.join('\n')}`);
  assert.equal(failures.length, 1, `logged once, not per sample:\n${r.output}`);
});
