// Layout at the host window's sizes: every pane reachable, nothing cut off,
// dialog actions in view; writes the screenshots reviewed for each language.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, ARTIFACTS } from '../lib/browser.mjs';
import { startPage, defaultSnapshot } from '../lib/host.mjs';

const LANGUAGES = ['en', 'de', 'fr', 'es', 'ja', 'ko', 'zh-Hans', 'zh-Hant'];
const PANES = ['display', 'pencil', 'sidebar', 'gestures', 'general'];
const MIN = { width: 760, height: 520 };

let browser;
before(async () => { browser = await launchBrowser(); mkdirSync(ARTIFACTS, { recursive: true }); });
after(async () => { await browser?.close(); });
async function session(t, options = {}) {
  const s = await startPage(browser, openPage, options);
  t.after(async () => { assert.deepEqual(s.consoleErrors, [], 'console errors'); await s.context.close(); });
  return s;
}
// Fails with every problem listed (the assertion's diff shows only the first few).
function none(t, problems) {
  for (const p of problems) t.diagnostic(p);
  assert.deepEqual(problems, []);
}
// Runs `fn` over `items` in at most four pages at a time.
async function inLanes(items, fn, lanes = 4) {
  const results = new Array(items.length);
  let next = 0;
  await Promise.all(Array.from({ length: lanes }, async () => {
    while (next < items.length) { const i = next++; results[i] = await fn(items[i]); }
  }));
  return results;
}
const streaming = { sessionPhase: 'streaming', connectionState: 'connected', canStop: true, canStart: false };
const withPill = (snap) => ({ ...snap, updateState: { ...snap.updateState, status: 'available', availableVersion: '1.1.0' } });

// Problems of the top bar with each pane shown in turn: tabs outside the bar
// or covered, the bar over the brand or the actions, search under the caption.
async function topBarProblems(panes) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const found = [];
  await frame(); // the re-layout after a resize
  for (const pane of panes) {
    window.__slatewingReceive('navigatePane', { pane }); // fits the bar again at once
    for (const p of problems()) found.push(`on ${pane}: ${p}`);
  }
  return found;
  function problems() {
  const box = (el) => el.getBoundingClientRect();
  const nav = box(document.getElementById('nav'));
  const actions = box(document.getElementById('header-actions'));
  const brand = box(document.querySelector('.brand-icon'));
  const out = [];
  if (brand.right + 8 > nav.left + 0.5) out.push('bar over the brand icon');
  if (nav.right + 8 > actions.left + 0.5) out.push('bar over the header actions');
  for (const b of document.querySelectorAll('#nav .nav-btn')) {
    const r = box(b);
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (r.left < nav.left - 0.5 || r.right > nav.right + 0.5 || !hit?.closest(`.nav-btn[data-pane="${b.dataset.pane}"]`)) out.push(`${b.dataset.pane} out of reach`);
  }
  const search = box(document.getElementById('search-btn'));
  const caption = document.getElementById('caption-buttons');
  if (caption.offsetParent && search.right > box(caption).left + 0.5) out.push('search under the caption buttons');
  return out;
  }
}

test('top navigation: every tab reachable from 760 px wide in every language, with and without the update pill', async (t) => {
  const widths = [760, 780, 800, 820, 840, 860, 880, 900, 940, 1000, 1100, 1180];
  const configs = LANGUAGES.flatMap((lang) => [[lang, false], [lang, true]]);
  const check = async ([lang, pill]) => {
    const wrong = [];
    const name = `${lang}${pill ? ' with pill' : ''}`;
    const snap = defaultSnapshot({ ...streaming, preferredLanguages: [lang] });
    const { page, host, context, consoleErrors } = await startPage(browser, openPage, { viewport: { width: 1180, height: 520 }, snapshot: pill ? withPill(snap) : snap });
    await page.evaluate(() => window.__enableWinCustomTitlebar({ maximized: false }));
    await page.keyboard.press('Control+Shift+S');
    for (const width of widths) {
      await page.setViewportSize({ width, height: 520 });
      for (const p of await page.evaluate(topBarProblems, PANES)) wrong.push(`${name} at ${width} px ${p}`);
    }
    // The last tab takes a real click at the minimum width.
    await page.setViewportSize(MIN);
    await host.send('navigatePane', { pane: 'display' });
    await page.click('#header .nav-btn[data-pane="general"]', { timeout: 10000 }).catch(() => wrong.push(`${name}: General cannot be clicked at 760 px`));
    wrong.push(...consoleErrors);
    await context.close();
    return wrong;
  };
  none(t, (await inLanes(configs, check)).flat());
});

// Whether each button lies in the window and takes a click where it is drawn.
function inView(ids) {
  return ids.filter((id) => {
    const el = document.getElementById(id);
    if (!el || el.hidden) return false;
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !(r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth && hit && el.contains(hit));
  });
}

test('dialogs keep their actions in view at the minimum window size', async (t) => {
  const check = async (lang) => {
    const wrong = [];
    const { page, host, context, consoleErrors } = await startPage(browser, openPage, { viewport: MIN, snapshot: defaultSnapshot({ preferredLanguages: [lang] }) });
    const choose = async (sel, value) => {
      await page.locator(`${sel} + .select-button`).click();
      await page.locator(`.select-list .select-row:nth-child(${value})`).click();
    };
    await host.send('navigatePane', { pane: 'pencil' });
    // The tallest scenario editor: an app with both gestures on two recorded keys.
    await page.click('#pencil-add');
    await page.locator('#pencil-editor').waitFor();
    for (const g of ['squeeze', 'doubleTap']) await choose(`#pe-select-${g}`, 9); // Alternate
    for (const id of await page.evaluate(inView, ['pe-save', 'pe-cancel'])) wrong.push(`${lang} Add Scenario: ${id} out of view`);
    const body = await page.locator('#pencil-editor .pe-body').evaluate((el) => el.scrollHeight <= el.clientHeight || getComputedStyle(el).overflowY === 'auto').catch(() => false);
    if (!body) wrong.push(`${lang} Add Scenario: fields neither fit nor scroll`);
    await page.screenshot({ path: path.join(ARTIFACTS, `${lang}-760x520-dialog-scenario.png`) });
    await page.click('#pe-cancel');
    // The sidebar-button editor, editing a custom key so that Delete shows too.
    await host.send('navigatePane', { pane: 'sidebar' });
    await page.click('#qk-custom');
    await page.fill('#qk-label-input', 'Export');
    await page.click('.chip[data-chip="tab"]');
    for (const id of await page.evaluate(inView, ['qk-save', 'qk-cancel'])) wrong.push(`${lang} sidebar button: ${id} out of view`);
    await page.screenshot({ path: path.join(ARTIFACTS, `${lang}-760x520-dialog-sidebar-button.png`) });
    await page.click('#qk-save').catch(() => {});
    await page.locator('#qk-modal').waitFor({ state: 'hidden', timeout: 1000 }).catch(() => wrong.push(`${lang} sidebar button: Save cannot be clicked`));
    wrong.push(...consoleErrors);
    await context.close();
    return wrong;
  };
  none(t, (await inLanes(['en', 'de', 'fr', 'ja'], check)).flat());
});

// Text the shown pane, the sidebar or the header cut off: a box that clips its
// own text, a part of the pane past the pane's edges, a row whose label column
// is squeezed to a sliver beside its control.
function cutOff() {
  const found = [];
  const where = (el) => el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${el.textContent.trim().slice(0, 40)}"`;
  const pane = document.querySelector('.pane.active');
  const area = document.getElementById('pane-scroll').getBoundingClientRect();
  for (const root of [pane, document.getElementById('sidebar'), document.getElementById('header')]) {
    for (const el of root.querySelectorAll('*')) {
      if (el.closest('.native-select, svg, canvas') || el.checkVisibility?.() === false) continue;
      const r = el.getBoundingClientRect();
      if (root === pane && el.classList.contains('row-text') && el.textContent.trim() && r.width < 120) found.push(`${where(el)} squeezed to ${Math.round(r.width)} px`);
      if (r.width === 0 || r.height === 0) continue;
      const cs = getComputedStyle(el);
      const clips = cs.overflowX === 'hidden' || cs.overflowX === 'clip';
      if (clips && el.textContent.trim() && el.scrollWidth > el.clientWidth + 1) found.push(`${where(el)} cut off`);
      if (root === pane && (r.right > area.right + 0.5 || r.left < area.left - 0.5)) found.push(`${where(el)} past the pane's edge`);
    }
  }
  return [...new Set(found)];
}

test('no text cut off in any pane at 760×520 and 1180×820 (en, de, fr, ja); screenshots for review', async (t) => {
  const sizes = [MIN, { width: 1180, height: 820 }];
  const configs = ['en', 'de', 'fr', 'ja'].flatMap((lang) => sizes.map((size) => [lang, size]));
  const check = async ([lang, size]) => {
    const wrong = [];
    const { page, host, context, consoleErrors } = await startPage(browser, openPage, { viewport: size, snapshot: defaultSnapshot({ ...streaming, preferredLanguages: [lang] }) });
    await page.evaluate(() => window.__enableWinCustomTitlebar({ maximized: false }));
    await page.locator('#troubleshooting').evaluate((d) => { d.open = true; });
    for (const pane of PANES) {
      await host.send('navigatePane', { pane });
      for (const p of await page.evaluate(cutOff)) wrong.push(`${lang} ${size.width}×${size.height} ${pane}: ${p}`);
      const name = `${lang}-${size.width}x${size.height}-${pane}`;
      await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
      // The whole pane at the same width, for reading what lies below the fold.
      const full = await page.locator('#pane-scroll').evaluate((el) => el.scrollHeight - el.clientHeight);
      if (full > 0) {
        await page.setViewportSize({ width: size.width, height: size.height + full });
        await page.screenshot({ path: path.join(ARTIFACTS, `${name}-full.png`) });
        await page.setViewportSize(size);
      }
    }
    // The top bar with the update pill.
    await host.send('updateStateChanged', withPill(defaultSnapshot()).updateState);
    await page.keyboard.press('Control+Shift+S');
    for (const pane of ['display', 'sidebar']) {
      await host.send('navigatePane', { pane });
      await page.screenshot({ path: path.join(ARTIFACTS, `${lang}-${size.width}x${size.height}-top-${pane}.png`), clip: { x: 0, y: 0, width: size.width, height: 60 } });
    }
    wrong.push(...consoleErrors);
    await context.close();
    return wrong;
  };
  none(t, (await inLanes(configs, check)).flat());
});

test('default-gesture selects and the sidebar footer show their whole text in every language', async (t) => {
  const configs = LANGUAGES.flatMap((lang) => [MIN, { width: 1180, height: 820 }].map((size) => [lang, size]));
  const check = async ([lang, size]) => {
    const { page, host, context, consoleErrors } = await startPage(browser, openPage, { viewport: size, snapshot: defaultSnapshot({ ...streaming, preferredLanguages: [lang] }) });
    await page.evaluate(() => window.__enableWinCustomTitlebar({ maximized: false }));
    await host.send('navigatePane', { pane: 'pencil' });
    const cut = await page.evaluate(() => ['#pencil-default-squeeze + .select-button .select-value', '#pencil-default-doubleTap + .select-button .select-value', '#footer-label']
      .map((sel) => document.querySelector(sel))
      .filter((el) => { const r = el.getBoundingClientRect(), b = el.parentElement.getBoundingClientRect(); return el.scrollWidth > el.clientWidth + 1 || r.right > b.right + 0.5; })
      .map((el) => `"${el.textContent}"`));
    await context.close();
    return [...cut.map((c) => `${lang} ${size.width}×${size.height}: ${c} cut off`), ...consoleErrors];
  };
  none(t, (await inLanes(configs, check)).flat());
});
