// The settings page in headless Chromium against the scripted host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage } from '../lib/browser.mjs';
import { startPage, defaultSnapshot, statusObject } from '../lib/host.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function session(t, options = {}) {
  const s = await startPage(browser, openPage, options);
  t.after(async () => {
    assert.deepEqual(s.consoleErrors, [], 'console errors');
    await s.context.close();
  });
  return s;
}
const text = (page, sel) => page.locator(sel).innerText();
async function choose(page, selectId, optionLabel) {
  await page.locator(`#${selectId} + .select-button`).click();
  await page.locator('.select-list .select-row', { hasText: optionLabel }).first().click();
}
const clone = (v) => structuredClone(v);

test('start-up sends ready and renders the first snapshot', async (t) => {
  const { page, host } = await session(t);
  assert.equal(host.actions('ready').length >= 1, true);
  assert.equal(await text(page, '#conn-title'), 'iPad Pro 13-inch (M4) ready');
  assert.equal(await text(page, '#conn-sub'), 'Mirror · USB-C · Ready to start');
  assert.equal(await page.locator('#session-btn').isEnabled(), true);
  assert.equal(await text(page, '#footer-label'), 'iPad Pro 13-inch (M4) ready');
  assert.equal(await page.title(), 'Slatewing Orlen');
  // Host text goes in as text, never as markup.
  host.snapshot.connectedDeviceModel = '<img src=x onerror=alert(1)>';
  await host.sendSnapshot();
  assert.equal(await text(page, '#conn-title'), '<img src=x onerror=alert(1)> ready');
  assert.equal(await page.locator('#conn-card img').count(), 0);
});

test('an invalid snapshot is refused and asks for one fresh snapshot', async (t) => {
  const { page, host } = await session(t);
  host.silent.add('ready');
  host.clear();
  const bad = clone(host.snapshot);
  bad.settings.pressurePreset = 'custom';
  delete bad.settings.customPressurePoints;
  bad.connectedDeviceModel = 'Broken';
  await host.send('stateSnapshot', bad);
  await host.send('stateSnapshot', { ...bad, settings: { ...bad.settings, pencilRevision: -1 } });
  await page.waitForTimeout(50);
  assert.equal(host.actions('ready').length, 1);
  assert.equal(await text(page, '#conn-title'), 'iPad Pro 13-inch (M4) ready');
  // A valid one clears the request; the next invalid one asks again.
  await host.sendSnapshot();
  await host.send('stateSnapshot', { ...clone(host.snapshot), displayMode: 'x', settings: { ...host.snapshot.settings, displayMode: 'sideways' } });
  await page.waitForTimeout(50);
  assert.equal(host.actions('ready').length, 2);
});

test('status merges: unknown keys are ignored whole, valid keys re-render the header', async (t) => {
  const { page, host } = await session(t);
  await host.send('connectionChanged', { sessionPhase: 'streaming', bogus: 1 });
  assert.equal(await text(page, '#conn-title'), 'iPad Pro 13-inch (M4) ready');
  const streaming = { sessionPhase: 'streaming', connectionState: 'connected', canStop: true, canStart: false };
  Object.assign(host.snapshot, streaming);
  await host.send('connectionChanged', streaming);
  assert.equal(await text(page, '#conn-title'), 'iPad Pro 13-inch (M4) connected');
  assert.equal(await text(page, '#session-btn'), 'Stop Session');
  assert.match(await page.locator('#session-btn').getAttribute('class'), /btn-destructive/);
  host.clear();
  await page.click('#session-btn');
  await host.waitFor('stopSession');
  assert.equal(await text(page, '#conn-title'), 'Stopping session…');
  // Issue banner: unknown code shows the generic text; close sends code and detail.
  host.snapshot.sessionIssue = { code: 'foo', severity: 'error', detail: 'Socket closed' };
  await host.sendSnapshot();
  assert.equal(await text(page, '#issue-text'), 'The session ended unexpectedly. Reconnect your iPad and try again.');
  await page.click('#issue-close');
  const d = await host.waitFor('dismissSessionIssue');
  assert.deepEqual(d.payload, { code: 'foo', detail: 'Socket closed' });
  // Extend without the driver shows the driver banner with Switch to Mirror even without an issue.
  host.snapshot.settings.displayMode = 'extend';
  host.snapshot.extendDriverInstalled = false;
  host.snapshot.sessionIssue = null;
  await host.sendSnapshot();
  assert.match(await text(page, '#issue-text'), /virtual display driver/);
  assert.equal(await page.locator('#issue-close').isVisible(), false);
  await page.click('#issue-switch-mirror');
  assert.deepEqual((await host.waitFor('updateSettings', (p) => p.displayMode === 'mirror')).payload, { displayMode: 'mirror' });
  // Before the driver's first answer (null) Extend shows it neither missing nor present.
  host.snapshot.settings.displayMode = 'extend';
  host.snapshot.extendDriverInstalled = false;
  await host.sendSnapshot();
  assert.equal(await page.locator('#issue-banner').isVisible(), true);
  host.snapshot.extendDriverInstalled = null;
  await host.sendSnapshot();
  assert.equal(await page.locator('#issue-banner').isVisible(), false);
});

test('Display pane controls send the settings they name', async (t) => {
  const { page, host } = await session(t);
  host.clear();
  await choose(page, 'mirror-source', 'Display (1920×1080)');
  assert.deepEqual((await host.waitFor('updateSettings')).payload, { selectedDisplayUUID: 'win-display-2' });
  await page.click('#seg-scaling button[data-value="fill"]');
  await host.waitFor('updateSettings', (p) => p.mirrorFitMode === 'fill');
  assert.equal(await text(page, '#mirror-zoom-hint'), 'Filling the iPad; edges of the screen are cropped.');
  await page.click('#reset-zoom-btn');
  await host.waitFor('resetMoveAndZoom');
  await choose(page, 'quality-select', 'Low Latency (25 Mbps)');
  await host.waitFor('updateSettings', (p) => p.qualityMode === 'lowLatency');
  await choose(page, 'color-select', 'sRGB (Standard)');
  await host.waitFor('updateSettings', (p) => p.colorProfile === 'sRGB');
  await page.click('#mode-extend');
  await host.waitFor('updateSettings', (p) => p.displayMode === 'extend');
  assert.equal(await page.locator('#row-orientation').isVisible(), true);
  assert.equal(await page.locator('#row-source').isVisible(), false);
  await page.click('#seg-orientation button[data-value="portrait"]');
  await host.waitFor('updateSettings', (p) => p.extendOrientation === 'portrait');
  await page.click('#arrangement-btn');
  assert.deepEqual((await host.waitFor('openSystemSettings')).payload, { target: 'displays' });
  await page.click('#session-btn');
  await host.waitFor('startSession');
  // Zoom hint and busy mode cards.
  host.snapshot.settings.displayMode = 'mirror';
  host.snapshot.mirrorZoomFactor = 1.25;
  host.snapshot.isReconfiguringPipeline = true;
  await host.sendSnapshot();
  assert.equal(await text(page, '#mirror-zoom-hint'), 'Zoomed 1.3× into canvas region.');
  assert.equal(await page.locator('#mode-extend').isDisabled(), true);
});

test('Pencil pane: presets, curve drag, sliders, toggles and swatches', async (t) => {
  const { page, host } = await session(t);
  await page.click('.nav-btn[data-pane="pencil"]');
  host.clear();
  await page.click('#seg-curve button[data-value="firm"]');
  await host.waitFor('updateSettings', (p) => p.pressurePreset === 'firm');
  assert.equal(await page.locator('#seg-curve button[data-value="firm"]').getAttribute('aria-pressed'), 'true');
  // Drag the second point (0.4, 0.18) of the firm curve upwards.
  const box = await page.locator('#curve-canvas').boundingBox();
  const at = (x, y) => [box.x + 16 + x * (box.width - 32), box.y + 16 + (1 - y) * (box.height - 32)];
  host.clear();
  await page.mouse.move(...at(0.4, 0.18));
  await page.mouse.down();
  await page.mouse.move(...at(0.42, 0.5), { steps: 3 });
  await page.mouse.up();
  const drag = (await host.waitFor('updateSettings', (p) => p.pressurePreset === 'custom')).payload;
  assert.equal(drag.coalesce, true);
  assert.equal(drag.customPressurePoints.length, 4);
  assert.deepEqual(drag.customPressurePoints[0], { x: 0, y: 0 });
  assert.ok(Math.abs(drag.customPressurePoints.at(-1).y - 1) < 1e-9);
  const moved = host.last('updateSettings').payload.customPressurePoints[1];
  assert.ok(Math.abs(moved.y - 0.5) < 0.03 && moved.x > 0.4 && moved.x < 0.45, JSON.stringify(moved));
  // A press far from every interior point starts nothing.
  host.clear();
  await page.mouse.click(...at(0.05, 0.9));
  await page.waitForTimeout(30);
  assert.equal(host.actions('updateSettings').length, 0);
  await page.locator('#smoothing-range').fill('70');
  assert.deepEqual((await host.waitFor('updateSettings', (p) => 'strokeSmoothing' in p)).payload, { strokeSmoothing: 0.7, coalesce: true });
  await page.locator('#fade-range').fill('120');
  await host.waitFor('updateSettings', (p) => p.linePreviewFadeMs === 120 && p.coalesce === true);
  await page.locator('#width-range').fill('3.5');
  await host.waitFor('updateSettings', (p) => p.linePreviewWidthPt === 3.5);
  await page.click('.swatch[data-value="coral"]');
  await host.waitFor('updateSettings', (p) => p.linePreviewColor === 'coral');
  await page.locator('#hide-cursor-toggle').click({ force: true });
  await host.waitFor('updateSettings', (p) => p.hideCursorWhileDrawing === false);
  await page.locator('#preview-toggle').click({ force: true });
  await host.waitFor('updateSettings', (p) => p.linePreviewEnabled === false);
  assert.equal(await page.locator('#row-preview-color').isVisible(), false);
});

test('curve maths: normalizing and the monotone evaluator', async (t) => {
  const { page } = await session(t);
  const r = await page.evaluate(async () => {
    const m = await import('./pen.js');
    const presets = { linear: [[0, 0], [0.33, 0.33], [0.67, 0.67], [1, 1]], light: [[0, 0], [0.25, 0.45], [0.6, 0.82], [1, 1]], standard: [[0, 0], [0.3, 0.36], [0.65, 0.72], [1, 1]], firm: [[0, 0], [0.4, 0.18], [0.75, 0.55], [1, 1]] };
    const ends = Object.values(presets).map((p) => { const pts = p.map(([x, y]) => ({ x, y })); return [m.evaluateCurve(pts, 0), m.evaluateCurve(pts, 1)]; });
    let bounded = true;
    for (const p of Object.values(presets)) {
      const pts = p.map(([x, y]) => ({ x, y }));
      for (let i = 0; i <= 200; i++) {
        const x = i / 200, y = m.evaluateCurve(pts, x);
        const seg = pts.findIndex((q, k) => k < pts.length - 1 && x >= q.x && x <= pts[k + 1].x);
        if (y < Math.min(pts[seg].y, pts[seg + 1].y) - 1e-12 || y > Math.max(pts[seg].y, pts[seg + 1].y) + 1e-12) bounded = false;
      }
    }
    return { norm: m.normalizePoints([{ x: 0.5, y: 0.2 }, { x: 0.3, y: 0.6 }]), ends, bounded, nan: m.evaluateCurve(presets.firm.map(([x, y]) => ({ x, y })), NaN) };
  });
  assert.deepEqual(r.norm, [{ x: 0, y: 0 }, { x: 0.3, y: 0.6 }, { x: 0.5, y: 0.6 }, { x: 1, y: 1 }]);
  assert.deepEqual(r.ends, [[0, 1], [0, 1], [0, 1], [0, 1]]);
  assert.equal(r.bounded, true);
  assert.equal(r.nan, 0);
});

test('Sidebar pane: layout toggles, quick-key drag, remove and the button editor', async (t) => {
  const { page, host } = await session(t);
  await page.click('.nav-btn[data-pane="sidebar"]');
  host.clear();
  await page.click('#seg-style button[data-value="iconAndText"]');
  await host.waitFor('updateSettings', (p) => p.sidebarButtonStyle === 'iconAndText');
  await page.locator('#pane-sidebar input[data-key="showQuickKeys"]').click({ force: true });
  await host.waitFor('updateSettings', (p) => p.showQuickKeys === false);
  assert.equal(await text(page, '#qk-count'), '5 keys');
  assert.equal(await page.locator('#profile-active').isVisible(), true);

  // Library card → rail, dropped between the first and second tile.
  host.clear();
  const card = page.locator('#qk-library .qk-card-item[data-id="krita.save"]');
  const cb = await card.boundingBox();
  const tiles = page.locator('#qk-rail .qk-tile');
  const t1 = await tiles.nth(1).boundingBox();
  await page.mouse.move(cb.x + cb.width / 2, cb.y + cb.height / 2);
  await page.mouse.down();
  await page.mouse.move(cb.x + cb.width / 2 - 30, cb.y + cb.height / 2, { steps: 4 });
  await page.mouse.move(t1.x + t1.width / 2, t1.y + 4, { steps: 8 });
  await page.mouse.up();
  const add = (await host.waitFor('updateQuickKeys')).payload;
  assert.equal(add.profileID, 'krita');
  assert.deepEqual(add.quickKeys.map((k) => k.id), ['krita.undo', 'krita.save', 'krita.redo', 'krita.brush', 'krita.eraser', 'krita.picker']);
  assert.deepEqual(add.quickKeys[1], { id: 'krita.save', label: 'Save', symbolName: 'square.and.arrow.down', keyCode: 1, modifiers: 1 });

  // Rail tile dragged out of the preview is removed.
  host.clear();
  const tb = await page.locator('#qk-rail .qk-tile[data-id="krita.brush"]').boundingBox();
  const lib = await page.locator('#qk-library').boundingBox();
  await page.mouse.move(tb.x + tb.width / 2, tb.y + tb.height / 2);
  await page.mouse.down();
  await page.mouse.move(tb.x + tb.width / 2 + 10, tb.y + tb.height / 2, { steps: 3 });
  await page.mouse.move(lib.x + 80, lib.y + 40, { steps: 8 });
  await page.mouse.up();
  const removed = (await host.waitFor('updateQuickKeys')).payload;
  assert.ok(!removed.quickKeys.some((k) => k.id === 'krita.brush'));
  await page.waitForSelector('#qk-library .qk-card-item[data-id="krita.brush"]');

  // The remove button removes at once.
  host.clear();
  await page.locator('#qk-rail .qk-tile[data-id="krita.picker"]').hover();
  await page.locator('#qk-rail .qk-tile[data-id="krita.picker"] .qk-remove').click();
  assert.ok(!(await host.waitFor('updateQuickKeys')).payload.quickKeys.some((k) => k.id === 'krita.picker'));

  // A click on a tile opens the editor in edit mode.
  await page.locator('#qk-rail .qk-tile[data-id="krita.eraser"]').click({ position: { x: 10, y: 30 } });
  assert.equal(await text(page, '#qk-modal-title'), 'Edit Sidebar Button');
  assert.equal(await page.locator('#qk-delete').isVisible(), false);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#qk-modal').isVisible(), false);

  // Add a custom button: label, recorded chord, icon, save.
  host.clear();
  await page.click('#qk-custom');
  assert.equal(await text(page, '#qk-modal-title'), 'New Sidebar Button');
  assert.equal(await page.locator('#qk-save').isDisabled(), true);
  await page.fill('#qk-label-input', '   ');
  await page.click('#qk-recorder');
  await host.waitFor('setKeyRecording', (p) => p.active === true && p.owner === 'quickKey');
  await page.keyboard.press('Control+Shift+KeyE');
  await host.waitFor('setKeyRecording', (p) => p.active === false && p.owner === 'quickKey');
  assert.equal(await page.locator('#qk-save').isDisabled(), true, 'a blank label cannot be saved');
  await page.fill('#qk-label-input', 'Export PNG now');
  assert.equal(await page.inputValue('#qk-label-input'), 'Export PNG n');
  await page.fill('#qk-label-input', 'Export');
  await page.click('.icon-choice[data-icon="crop"]');
  // Escape while recording keeps the shortcut and the modal.
  await page.click('#qk-recorder');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#qk-modal').isVisible(), true);
  assert.equal((await text(page, '#qk-recorder')).replace(/\s/g, ''), 'Ctrl+Shift+E');
  // A chord delivered by the host's key capture is taken too.
  await page.click('#qk-recorder');
  await page.evaluate(() => window.__slatewing.onQuickKeyRecorded({ keyCode: 15, modifiers: 1 }));
  assert.equal((await text(page, '#qk-recorder')).replace(/\s/g, ''), 'Ctrl+R');
  await page.click('#qk-save');
  const saved = (await host.waitFor('updateQuickKeys', (p) => p.quickKeys.some((k) => k.label === 'Export'))).payload;
  const custom = saved.quickKeys.at(-1);
  assert.match(custom.id, /^custom\.\d+$/);
  assert.deepEqual({ ...custom, id: 'x' }, { id: 'x', label: 'Export', symbolName: 'crop', keyCode: 15, modifiers: 1 });
  // Reset Defaults.
  await page.click('#qk-reset');
  assert.deepEqual((await host.waitFor('resetQuickKeys')).payload, { profileID: 'krita' });
  // Switching profiles shows that profile's keys.
  await choose(page, 'profile-select', 'Blender');
  assert.equal(await page.locator('#qk-rail .qk-tile').count(), 2);
  assert.equal(await page.locator('#profile-active').isVisible(), false);
});

test('Gestures and General panes', async (t) => {
  const { page, host } = await session(t);
  await page.click('.nav-btn[data-pane="gestures"]');
  host.clear();
  assert.equal(await page.locator('#one-hold-select + .select-button').innerText(), 'Alt (Eyedropper)');
  await choose(page, 'two-tap-select', 'Toggle Sidebar');
  await host.waitFor('updateSettings', (p) => p.twoFingerTap === 'toggleSidebar');
  await choose(page, 'two-hold-select', 'Space (Hand Pan)');
  await host.waitFor('updateSettings', (p) => p.twoFingerHoldPencil === 'space');
  // Keyboard on the custom select: open, move, choose.
  await page.locator('#three-tap-select + .select-button').focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await host.waitFor('updateSettings', (p) => p.threeFingerTap === 'disabled');
  await page.locator('#panzoom-toggle').click({ force: true });
  await host.waitFor('updateSettings', (p) => p.twoFingerPanZoomEnabled === false);

  await page.click('.nav-btn[data-pane="general"]');
  host.clear();
  await page.locator('#launch-toggle').click({ force: true });
  await host.waitFor('updateSettings', (p) => p.launchAtLogin === true);
  await page.locator('#autostart-toggle').click({ force: true });
  await host.waitFor('updateSettings', (p) => p.autoStartSession === true);
  await page.locator('#autocheck-toggle').click({ force: true });
  assert.deepEqual((await host.waitFor('setAutoCheckUpdates')).payload, { enabled: false });
  await page.click('#update-action');
  await host.waitFor('checkForUpdates');
  assert.equal(await text(page, '#about-version'), 'Version 1.0.1 (5)');
  assert.equal(await page.locator('#perm-section').isVisible(), false, 'Windows grants both permissions');
  // Troubleshooting subscribes to telemetry; closing it unsubscribes once.
  host.clear();
  await page.click('#troubleshooting summary');
  await host.waitFor('setTelemetryActive', (p) => p.active === true);
  await page.locator('#overlay-toggle').click({ force: true });
  await host.waitFor('updateSettings', (p) => p.showPerformanceOverlay === true);
  await page.click('#copy-diag');
  await host.waitFor('copyDiagnostics');
  assert.equal(await text(page, '#copy-diag'), 'Copied');
  assert.equal(await text(page, '#diag-connection'), 'disconnected · 24360/24361');
  assert.equal(await text(page, '#diag-stream'), '42 Mbps · Display P3');
  // Ticks count only while streaming.
  await host.send('telemetryTick', host.telemetry());
  assert.equal(await text(page, '#diag-frames'), '0 enc · 0 drop');
  const streaming = { sessionPhase: 'streaming', connectionState: 'connected', canStop: true, canStart: false };
  Object.assign(host.snapshot, streaming);
  await host.send('connectionChanged', streaming);
  await host.send('telemetryTick', host.telemetry());
  assert.equal(await text(page, '#diag-frames'), '1840 enc · 3 drop');
  assert.equal(await text(page, '#diag-pen'), '5120 pkts · 0.62→0.70 · 12.5°');
  await host.send('telemetryTick', { ...host.telemetry(), lastPressure: null });
  assert.equal(await text(page, '#diag-pen'), '5120 pkts · 0.62→0.70 · 12.5°');
  host.clear();
  await page.click('#troubleshooting summary');
  await host.waitFor('setTelemetryActive', (p) => p.active === false);
  await page.waitForTimeout(30);
  assert.equal(host.actions('setTelemetryActive').length, 1);
  // Update states.
  await host.send('updateStateChanged', { status: 'downloading', availableVersion: '1.1.0', downloadProgress: 1.7, lastCheckedAt: null, errorMessage: null, automaticallyChecks: true, canCheckForUpdates: false, supported: true });
  assert.equal(await text(page, '#update-status'), 'Downloading… 100%');
  assert.equal(await page.locator('#update-action').isDisabled(), true);
  assert.equal(await text(page, '#update-pill-label'), 'Updating…');
  await host.send('updateStateChanged', { status: 'available', availableVersion: '1.1.0', downloadProgress: null, lastCheckedAt: null, errorMessage: null, automaticallyChecks: true, canCheckForUpdates: true, supported: true });
  assert.equal(await page.locator('#update-pill').getAttribute('title'), 'Update available: v1.1.0');
  host.clear();
  await page.click('#update-pill');
  await host.waitFor('installUpdate');
  await host.send('updateStateChanged', { supported: false });
  assert.equal(await page.locator('#update-section').isVisible(), false);
  assert.equal(await page.locator('#update-pill').isVisible(), false);
});

test('a change the host refuses or ignores: the next snapshot puts the control back', async (t) => {
  const { page, host } = await session(t);
  // [pane, control, setting key the host keeps, what the user does]
  const toggle = (id) => ({ id, read: `document.getElementById('${id}').checked`, act: () => page.locator(`#${id}`).click({ force: true }) });
  const select = (id, label) => ({ id, read: `document.querySelector('#${id} + .select-button').textContent`, act: () => choose(page, id, label) });
  const range = (id, out, value) => ({ id, read: `document.getElementById('${id}').value + '|' + document.getElementById('${out}').textContent`, act: () => page.locator(`#${id}`).fill(value) });
  const cases = [
    ['general', 'launchAtLogin', toggle('launch-toggle')],
    ['general', 'autoStartSession', toggle('autostart-toggle')],
    ['general', 'showPerformanceOverlay', { ...toggle('overlay-toggle'), open: () => page.click('#troubleshooting summary') }],
    ['general', 'automaticallyChecks', toggle('autocheck-toggle')],
    ['pencil', 'hideCursorWhileDrawing', toggle('hide-cursor-toggle')],
    ['pencil', 'linePreviewEnabled', toggle('preview-toggle')],
    ['pencil', 'linePreviewFadeMs', range('fade-range', 'fade-value', '200')],
    ['pencil', 'linePreviewWidthPt', range('width-range', 'width-value', '4.5')],
    ['pencil', 'strokeSmoothing', range('smoothing-range', 'smoothing-value', '80')],
    ['sidebar', 'showSidebar', toggle('show-sidebar-toggle')],
    ['gestures', 'twoFingerTap', select('two-tap-select', 'Toggle Sidebar')],
    ['gestures', 'twoFingerPanZoomEnabled', toggle('panzoom-toggle')],
    ['display', 'qualityMode', select('quality-select', 'Low Latency (25 Mbps)')],
    ['display', 'colorProfile', select('color-select', 'sRGB (Standard)')],
    ['display', 'selectedDisplayUUID', select('mirror-source', 'Display (1920×1080)')],
  ];
  const wrong = [];
  for (const [pane, key, control] of cases) {
    await host.send('navigatePane', { pane });
    if (control.open) await control.open();
    host.refused = new Set([key]);
    const before = await page.evaluate(control.read);
    host.clear();
    await control.act();
    await host.waitFor(key === 'automaticallyChecks' ? 'setAutoCheckUpdates' : 'updateSettings');
    await page.waitForFunction(([read, want]) => (0, eval)(read) === want, [control.read, before], { timeout: 1500 })
      .catch(async () => wrong.push(`${control.id} shows ${JSON.stringify(await page.evaluate(control.read))}, the host kept ${JSON.stringify(before)}`));
  }
  // A dragged curve point the host refuses: the preset and the curve are the host's again.
  await host.send('navigatePane', { pane: 'pencil' });
  host.refused = new Set(['pressurePreset', 'customPressurePoints']);
  const box = await page.locator('#curve-canvas').boundingBox();
  const at = (x, y) => [box.x + 16 + x * (box.width - 32), box.y + 16 + (1 - y) * (box.height - 32)];
  host.clear();
  await page.mouse.move(...at(0.3, 0.36));
  await page.mouse.down();
  await page.mouse.move(...at(0.32, 0.7), { steps: 3 });
  await page.mouse.up();
  await host.waitFor('updateSettings', (p) => p.pressurePreset === 'custom');
  await page.waitForFunction(() => document.querySelector('#seg-curve button[aria-pressed="true"]')?.dataset.value === 'standard', null, { timeout: 2000 })
    .catch(() => wrong.push('the curve presets still show Custom after the host refused the drag'));
  assert.deepEqual(wrong, []);
});

// WCAG contrast of an element's text against the first opaque background behind it.
async function contrast(page, selector) {
  return page.locator(selector).evaluate((el) => {
    const rgb = (c) => c.match(/[\d.]+/g).map(Number);
    const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
    let bg = el;
    while (bg && (getComputedStyle(bg).backgroundColor === 'rgba(0, 0, 0, 0)' || rgb(getComputedStyle(bg).backgroundColor)[3] === 0)) bg = bg.parentElement;
    const [a, b] = [lum(rgb(getComputedStyle(el).color)), lum(rgb(getComputedStyle(bg || document.body).backgroundColor))];
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  });
}

test('an unknown update status shows the idle text', async (t) => {
  const { page, host } = await session(t);
  await page.click('.nav-btn[data-pane="general"]');
  await host.send('updateStateChanged', { ...host.snapshot.updateState, status: 'weird' });
  assert.equal(await text(page, '#update-status'), 'Check for a newer version.');
  assert.equal(await text(page, '#update-action'), 'Check for Updates');
  assert.equal(await page.locator('#update-pill').isVisible(), false);
});

for (const scheme of ['light', 'dark']) {
  test(`the About card's lines are readable, ${scheme} theme`, async (t) => {
    const { page } = await session(t, { colorScheme: scheme });
    await page.click('.nav-btn[data-pane="general"]');
    for (const id of ['about-name', 'about-version', 'about-developer', 'about-copyright']) {
      const ratio = await contrast(page, `#${id}`);
      assert.ok(ratio >= 4.5, `#${id} has contrast ${ratio.toFixed(2)}:1`);
    }
  });
}
