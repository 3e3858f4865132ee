// Pencil shortcuts editor, quick search, languages, title bar and themed screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, ARTIFACTS } from '../lib/browser.mjs';
import { startPage, defaultSnapshot } from '../lib/host.mjs';

let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(ARTIFACTS, { recursive: true }); });
after(async () => { await browser?.close(); });
async function session(t, options = {}) {
  const s = await startPage(browser, openPage, options);
  t.after(async () => { assert.deepEqual(s.consoleErrors, [], 'console errors'); await s.context.close(); });
  return s;
}
const text = (page, sel) => page.locator(sel).innerText();
async function choose(page, sel, label) {
  await page.locator(`${sel} + .select-button`).click();
  await page.locator('.select-list .select-row', { hasText: label }).first().click();
}

test('pencil defaults and scenario list render from the snapshot', async (t) => {
  const { page, host } = await session(t);
  await page.click('.nav-btn[data-pane="pencil"]');
  assert.equal(await text(page, '.pencil-tab[data-group="app"]'), 'Apps (5)', 'Goodnotes has no .exe and is not listed');
  assert.equal(await text(page, '.pencil-tab[data-group="web"]'), 'Web (5)');
  const krita = page.locator('.scenario-row[data-id="builtin.native.krita"]');
  assert.equal(await krita.locator('.keycap-cell[data-gesture="doubleTap"]').innerText(), 'E');
  assert.equal(await krita.locator('.keycap-cell[data-gesture="squeeze"]').innerText(), 'Default');
  assert.equal(await page.locator('.scenario-row[data-id="builtin.native.onenote"] .keycap-cell[data-gesture="squeeze"]').innerText(), 'Ctrl+Z');
  // Choosing a built-in action saves at once with the current revision.
  host.clear();
  await choose(page, '#pencil-default-squeeze', 'Eyedropper');
  const s1 = (await host.waitFor('savePencilShortcuts')).payload;
  assert.equal(s1.revision, 0);
  assert.equal(typeof s1.generation, 'number');
  assert.deepEqual(s1.config.squeeze, { type: 'builtin', action: 'eyedropper' });
  assert.equal(s1.config.scenarios.length, 11);
  await page.waitForFunction(() => !document.querySelector('#pencil-default-squeeze + .select-button').disabled);
  // The switch saves a copy with that scenario disabled, against the new revision.
  host.clear();
  await page.locator('.scenario-row[data-id="builtin.native.blender"] input').click({ force: true });
  const s2 = (await host.waitFor('savePencilShortcuts')).payload;
  assert.equal(s2.revision, 1);
  assert.equal(s2.config.scenarios.find((s) => s.id === 'builtin.native.blender').enabled, false);
  // Alt+Down moves a web row one place; app rows keep their positions in the document.
  await page.waitForFunction(() => !document.querySelector('.scenario-row[data-id="builtin.native.blender"] input').disabled);
  await page.click('.pencil-tab[data-group="web"]');
  host.clear();
  await page.locator('.scenario-row[data-id="builtin.web.excalidraw"] .scenario-edit').focus();
  await page.keyboard.press('Alt+ArrowDown');
  const s3 = (await host.waitFor('savePencilShortcuts')).payload;
  const ids = s3.config.scenarios.map((s) => s.id);
  assert.deepEqual(ids.slice(0, 6), defaultSnapshot().settings.pencilShortcuts.scenarios.slice(0, 6).map((s) => s.id));
  assert.deepEqual(ids.slice(6, 8), ['builtin.web.figjam', 'builtin.web.excalidraw']);
});

test('scenario editor: add an app with a recorded chord, validation and a refused save', async (t) => {
  const { page, host } = await session(t);
  await page.click('.nav-btn[data-pane="pencil"]');
  host.clear();
  await page.click('#pencil-add');
  const dialog = page.locator('#pencil-editor');
  await dialog.waitFor();
  assert.equal(await text(page, '#pencil-editor-title'), 'Add Scenario');
  await host.waitFor('runningApps');
  assert.equal(await page.locator('#pe-save').isDisabled(), true, 'no name, no identity');
  // A running app from the host's list fills name and executable.
  await choose(page, '#pe-app', 'Rebelle 7');
  assert.equal(await page.inputValue('#pe-name'), 'Rebelle 7');
  assert.equal(await page.inputValue('#pe-identity'), 'Rebelle 7.exe');
  await page.fill('#pe-name', '  ');
  assert.equal(await page.locator('#pe-save').isDisabled(), true, 'blank name');
  await page.fill('#pe-name', 'Rebelle');
  await choose(page, '#pe-select-doubleTap', 'Alternate Two Shortcuts');
  assert.equal(await page.locator('#pe-save').isDisabled(), true, 'empty recorders');
  const recorders = page.locator('.recorder-btn[data-gesture="doubleTap"]');
  await recorders.nth(0).click();
  await host.waitFor('setKeyRecording', (p) => p.active === true && p.owner === 'pencil');
  await page.keyboard.press('Escape');
  assert.equal(await recorders.nth(0).innerText(), 'Record', 'Escape alone leaves the slot');
  await recorders.nth(0).click();
  await page.keyboard.press('KeyB');
  await recorders.nth(1).click();
  await page.keyboard.press('Shift+Escape');
  assert.equal(await recorders.nth(1).innerText(), 'Shift+Esc');
  assert.equal(await page.locator('#pe-save').isDisabled(), false);
  // The host refuses a stale revision: the draft stays and the error shows.
  host.snapshot.settings.pencilRevision = 7;
  host.clear();
  await page.click('#pe-save');
  const refused = (await host.waitFor('savePencilShortcuts')).payload;
  assert.equal(refused.revision, 0);
  await page.waitForSelector('#pe-error:not([hidden])');
  assert.equal(await text(page, '#pe-error'), 'Couldn’t save. Check your changes and try again.');
  // Retry goes against the current revision and closes the editor.
  host.clear();
  await page.click('#pe-save');
  const ok = (await host.waitFor('savePencilShortcuts')).payload;
  assert.equal(ok.revision, 7);
  const added = ok.config.scenarios[0];
  assert.equal(added.name, 'Rebelle');
  assert.equal(added.kind, 'app');
  assert.deepEqual(added.winExe, ['Rebelle 7.exe']);
  assert.deepEqual(added.doubleTap, { type: 'alternate', keys: [{ keyCode: 11, modifiers: 0 }, { keyCode: 53, modifiers: 2 }] });
  assert.equal(added.squeeze, undefined);
  assert.match(added.id, /^\d+-\d+-\d+-\d+$/);
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await text(page, '.pencil-tab[data-group="app"]'), 'Apps (6)');
});

test('a save without an answer fails after five seconds and asks for a snapshot', async (t) => {
  const { page, host } = await session(t);
  await page.click('.nav-btn[data-pane="pencil"]');
  host.silent.add('savePencilShortcuts');
  host.silent.add('ready');
  host.clear();
  await page.locator('.scenario-row[data-id="builtin.native.krita"] .scenario-edit').click();
  await page.locator('#pencil-editor').waitFor();
  assert.equal(await text(page, '#pencil-editor-title'), 'Krita', 'built-in defaults are titled by name');
  assert.equal(await page.locator('#pe-name').count(), 0);
  await choose(page, '#pe-select-squeeze', 'Toggle Move & Zoom');
  await page.click('#pe-save');
  await host.waitFor('savePencilShortcuts');
  await host.waitFor('ready', () => true, 7000);
  assert.equal(await text(page, '#pe-error'), 'Couldn’t save. Check your changes and try again.');
  // A pencilSaved with another generation is ignored afterwards too.
  await host.send('pencilSaved', { saved: true, generation: 999 });
  assert.equal(await page.locator('#pencil-editor').isVisible(), true);
  await page.keyboard.press('Escape');
  await page.locator('#pencil-editor').waitFor({ state: 'hidden' });
});

test('quick search and keyboard navigation', async (t) => {
  const { page, host } = await session(t);
  host.snapshot.settings.displayMode = 'extend';
  await host.sendSnapshot();
  await page.keyboard.press('Control+K');
  await page.locator('#search-popover').waitFor();
  assert.equal(await page.locator('.search-item').count(), 5, 'empty query lists the panes');
  await page.keyboard.type('fill');
  assert.match(await text(page, '.search-item.selected'), /Display Scaling/);
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#search-popover').isVisible(), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'mode-mirror');
  assert.equal(host.actions('updateSettings').length, 0, 'the mode stays');
  // Arrow keys cycle; Enter jumps to another pane's row.
  await page.keyboard.press('Control+F');
  await page.keyboard.type('smoothing');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  assert.equal(await text(page, '#pane-title'), 'Pencil');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'smoothing-range');
  await page.keyboard.press('Control+K');
  await page.keyboard.type('zzzz');
  assert.equal(await text(page, '.search-results'), 'No matching settings');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#search-popover').isVisible(), false);
  // Ctrl+Shift+S moves the navigation into the top bar and back, and remembers it.
  await page.keyboard.press('Control+Shift+S');
  assert.equal(await page.evaluate(() => document.body.classList.contains('top-nav')), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('slatewingorlen.navLayout')), 'top');
  await page.click('#header .nav-btn[data-pane="general"]');
  assert.equal(await page.locator('#pane-general').isVisible(), true);
  await page.keyboard.press('Control+Shift+S');
  assert.equal(await page.evaluate(() => document.body.classList.contains('side-nav')), true);
  const perf = await page.evaluate(() => window.__slatewingPerf.measureAllTabs());
  assert.deepEqual(Object.keys(perf), ['pencil', 'sidebar', 'gestures', 'general', 'display']);
});

test('languages: tag resolution, fallbacks and a German render', async (t) => {
  const { page, host } = await session(t);
  const r = await page.evaluate(async () => {
    const i = await import('./i18n.js');
    return {
      a: i.resolveLocale(['pt-BR', 'de-AT']), b: i.resolveLocale('zh'), c: i.resolveLocale(['zh_TW']), d: i.resolveLocale(['xx', 'yy']),
      e: i.resolveLocale([]), f: i.resolveLocale(42), g: i.mapLanguageTag(' ZH-hk '), h: i.t('no.such.key'),
      k: i.t('gestures.hold.command'), l: i.t('pencil.enable', { name: '{name}' }),
    };
  });
  assert.deepEqual(r, { a: 'de', b: 'zh-Hans', c: 'zh-Hant', d: 'en', e: 'en', f: 'en', g: 'zh-Hant', h: 'no.such.key', k: 'Ctrl', l: 'Enable {name}' });
  host.snapshot.preferredLanguages = ['de-DE', 'en-US'];
  await host.sendSnapshot();
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
  assert.equal(await text(page, '.nav-btn[data-pane="display"]'), 'Anzeige');
  assert.equal(await text(page, '#conn-title'), 'iPad Pro 13-inch (M4) bereit');
  assert.equal(await text(page, '#session-btn'), 'Sitzung starten');
  assert.equal(await page.locator('#quality-select + .select-button').innerText(), 'Ausgewogen (42 Mbit/s)');
  await page.click('.nav-btn[data-pane="gestures"]');
  assert.equal(await page.locator('#two-tap-select + .select-button').innerText(), 'Rückgängig (Strg+Z)');
});

test('the ?lang= query picks the first language before any snapshot', async (t) => {
  const { page } = await session(t, { query: '?lang=ja', snapshot: { ...defaultSnapshot(), preferredLanguages: [] } });
  assert.equal(await text(page, '.nav-btn[data-pane="pencil"]'), 'ペンシル');
});

test('Windows title bar: caption buttons only after the host enables it', async (t) => {
  const { page, host } = await session(t);
  host.clear();
  await page.evaluate(() => document.querySelector('.caption-btn[data-command="close"]').click());
  assert.equal(host.actions('windowControl').length, 0);
  await page.evaluate(`window.__enableWinCustomTitlebar && window.__enableWinCustomTitlebar({"maximized":true});`);
  assert.equal(await page.locator('#caption-max').getAttribute('aria-label'), 'Restore');
  await host.send('windowState', { maximized: false });
  assert.equal(await page.locator('#caption-max').getAttribute('aria-label'), 'Maximize');
  await page.click('.caption-btn[data-command="minimize"]');
  assert.deepEqual((await host.waitFor('windowControl')).payload, { command: 'minimize' });
  host.clear();
  const hb = await page.locator('#header').boundingBox();
  await page.mouse.click(hb.x + hb.width / 2, hb.y + 10);
  await host.waitFor('dragWindow');
  await page.mouse.dblclick(hb.x + hb.width / 2, hb.y + 10);
  await host.waitFor('windowControl', (p) => p.command === 'toggleMaximize');
  host.clear();
  await page.click('#search-btn');
  const ex = (await host.waitFor('syncDragExclusions')).payload;
  assert.ok(Array.isArray(ex.rects) && ex.rects.length >= 3 && ex.isSidebarVisible === true);
});

for (const scheme of ['light', 'dark']) {
  test(`screenshots of every pane, ${scheme} theme`, async (t) => {
    const { page, host } = await session(t, { colorScheme: scheme, viewport: { width: 1180, height: 900 } });
    await page.evaluate(() => window.__enableWinCustomTitlebar({ maximized: false }));
    const bg = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim());
    assert.equal(bg, scheme === 'light' ? '#f4f4f6' : '#1a1a1e');
    for (const pane of ['display', 'pencil', 'sidebar', 'gestures', 'general']) {
      await host.send('navigatePane', { pane });
      assert.equal(await page.locator(`#pane-${pane}`).isVisible(), true);
      await page.screenshot({ path: path.join(ARTIFACTS, `${pane}-${scheme}.png`) });
    }
    await host.send('navigatePane', { pane: 'pencil' });
    await page.locator('#pane-scroll').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await page.screenshot({ path: path.join(ARTIFACTS, `pencil-scenarios-${scheme}.png`) });
    await host.send('navigatePane', { pane: 'sidebar' });
    await page.click('#qk-custom');
    await page.screenshot({ path: path.join(ARTIFACTS, `sidebar-modal-${scheme}.png`) });
  });
}

test('a refused or timed-out save from the scenario switch or a default select shows the save error', async (t) => {
  const { page, host } = await session(t);
  await page.click('.nav-btn[data-pane="pencil"]');
  const saveError = 'Couldn’t save. Check your changes and try again.';
  const blender = page.locator('.scenario-row[data-id="builtin.native.blender"] input');
  // The host has moved on to another revision, so it refuses the switch.
  host.snapshot.settings.pencilRevision = 7;
  host.clear();
  await blender.click({ force: true });
  assert.equal((await host.waitFor('savePencilShortcuts')).payload.revision, 0);
  await page.waitForSelector('#pencil-error:not([hidden])', { timeout: 2000 });
  assert.equal(await text(page, '#pencil-error'), saveError);
  assert.equal(await blender.isChecked(), true, 'the switch shows the host’s value again');
  // A default-gesture select refused the same way.
  host.snapshot.settings.pencilRevision = 9;
  host.clear();
  await choose(page, '#pencil-default-squeeze', 'Eyedropper');
  assert.equal((await host.waitFor('savePencilShortcuts')).payload.revision, 7);
  await page.waitForSelector('#pencil-defaults-error:not([hidden])', { timeout: 2000 });
  assert.equal(await text(page, '#pencil-defaults-error'), saveError);
  assert.equal(await page.locator('#pencil-default-squeeze + .select-button').innerText(), 'Toggle Sidebar');
  // The next save goes against the host's revision and clears the message.
  host.clear();
  await choose(page, '#pencil-default-squeeze', 'Eyedropper');
  assert.equal((await host.waitFor('savePencilShortcuts')).payload.revision, 9);
  await page.waitForSelector('#pencil-defaults-error', { state: 'hidden' });
  assert.equal(await page.locator('#pencil-error').isVisible(), false);
  assert.equal(await page.locator('#pencil-default-squeeze + .select-button').innerText(), 'Eyedropper');
  // A save that gets no answer fails after five seconds, on the page's clock.
  await page.clock.install();
  host.silent.add('savePencilShortcuts');
  host.silent.add('ready');
  host.clear();
  await blender.click({ force: true });
  await host.waitFor('savePencilShortcuts');
  await page.clock.runFor(5000);
  await host.waitFor('ready');
  assert.equal(await text(page, '#pencil-error'), saveError);
  assert.equal(await blender.isChecked(), true);
});
