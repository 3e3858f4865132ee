// Settings page shell: receives host events, renders from the last snapshot,
// and wires the panes, navigation, search and title bar together.
import { postNative, isRecord, isString } from './bridge.js';
import { t, setPreferredLanguages, applyStaticTranslations, IS_MAC } from './i18n.js';
import { renderIcon } from './icons.js';
import * as pencil from './pencil.js';
import { state, frame, renderIfChanged, forgetRenders, snap, settings, isStreaming, pageVisible, reducedMotion, sendSetting } from './state.js';
import { $, setText, escapeHtml, drawSymbols } from './dom.js';
import { enhanceSelect, closeSelectList, bindSelectClosing } from './controls.js';
import { syncDragExclusions, setMaximized, enableWinCustomTitlebar, bindTitlebar } from './titlebar.js';
import { validStatus, validUpdate, validSnapshot, STATUS_KEYS, isFiniteNumber, isBool } from './checks.js';
import { syncTelemetrySubscription, acceptTelemetry } from './telemetry.js';
import { renderDisplay, fillDisplayOptions, bindDisplay } from './display.js';
import { renderPen, drawCurve, bindPen } from './pen.js';
import { renderSidebarPane, cancelQuickKeyDrag, closeModal, renderModal, setModalRecording, takeRecordedChord, updateRailFades, fillIconGrid, bindSidebar } from './sidebar.js';
import { renderGestures, fillGestureOptions, bindGestures } from './gestures.js';
import { renderUpdate, renderGeneral, renderDiagnostics, bindGeneral } from './general.js';

const root = document.documentElement;
const PANES = ['display', 'pencil', 'sidebar', 'gestures', 'general'];
const PANE_INFO = {
  display: { key: 'nav.display', words: 'display, extend, mirror, virtual, arrangement, quality, low latency, balanced, retina, sharp, color, colorsync, p3, srgb, zoom, move, usb' },
  pencil: { key: 'nav.pencil', words: 'pen, pencil, scenario, web, squeeze, double-tap, double tap, eraser, brush, apple pencil pro, drawing, apple pencil, pressure, curve, linear, light, standard, firm, custom, smoothing, cursor, line preview, stroke, width, fade, color' },
  sidebar: { key: 'nav.sidebar', words: 'sidebar, shortcuts, quick keys, edge, left, right, icon, text, modifier, soft keyboard, krita, blender, photoshop, clip studio, csp, profile' },
  gestures: { key: 'nav.gestures', words: 'gestures, touch, finger, magic, two-finger, three-finger, pan, pinch, zoom, undo, redo, hold, eyedropper' },
  general: { key: 'nav.general', words: 'general, launch at login, startup, auto-start, permissions, screen recording, accessibility, input control, troubleshooting, diagnostics, performance, overlay, hud, rtt, fps' },
};
const NAV_LAYOUT_KEY = 'slatewingorlen.navLayout';
const NAV_SHORTCUT = IS_MAC ? '⌃⌘S' : 'Ctrl+Shift+S';

let readyRequested = false;

// ---------- localized option lists ----------
function fillLocalizedSelects() {
  fillDisplayOptions();
  fillGestureOptions();
  forgetRenders();
}
function updateSidebarToggleTooltip() {
  const key = document.body.classList.contains('side-nav') ? 'nav.hide_sidebar' : 'nav.show_sidebar';
  const text = t(key, { shortcut: NAV_SHORTCUT });
  $('sidebar-toggle').title = text;
  $('sidebar-toggle').setAttribute('aria-label', text);
}
// ---------- host events ----------
function requestSnapshot() {
  if (readyRequested) return;
  readyRequested = true;
  postNative('ready');
}

function receive(event, data) {
  try { pencil.pencilEvent(event, data); } catch (err) { console.warn('pencil event failed', err); }
  switch (event) {
    case 'quickKey':
    case 'quickKeyRecorded':
      takeRecordedChord(data);
      break;
    case 'windowState':
      if (frame.customTitlebar && isRecord(data) && isBool(data.maximized)) setMaximized(data.maximized);
      break;
    case 'stateSnapshot': {
      if (!validSnapshot(data)) { requestSnapshot(); return; }
      readyRequested = false;
      if (Array.isArray(data.preferredLanguages) && data.preferredLanguages.length && setPreferredLanguages(data.preferredLanguages)) {
        fillLocalizedSelects();
        updateSidebarToggleTooltip();
        if (state.modal) renderModal();
      }
      state.snapshot = data;
      renderAll();
      break;
    }
    case 'updateStateChanged':
      if (!state.snapshot || !validUpdate(data)) return;
      state.snapshot = { ...state.snapshot, updateState: data };
      if (renderUpdate()) scheduleRelayout();
      break;
    case 'connectionChanged': {
      if (!state.snapshot || !isRecord(data)) return;
      const keys = Object.keys(data);
      if (!keys.length || !keys.every((k) => STATUS_KEYS.includes(k))) return;
      const merged = { ...state.snapshot, ...data };
      if (!validStatus(merged)) { requestSnapshot(); return; }
      state.snapshot = merged;
      renderStatus();
      break;
    }
    case 'telemetryTick':
      if (acceptTelemetry(data)) {
        renderDiagnostics();
        if (state.activePane === 'pencil') drawCurve();
      }
      break;
    case 'navigatePane':
      if (isRecord(data) && isString(data.pane)) switchPane(data.pane);
      break;
    default:
      break;
  }
}

// ---------- rendering ----------
function renderAll() {
  if (!state.snapshot) return;
  if (renderUpdate()) scheduleRelayout();
  renderStatus();
  renderDisplay();
  renderPen();
  try { pencil.renderPencil(state.snapshot); } catch (err) { console.warn('pencil render failed', err); }
  renderSidebarPane();
  renderGestures();
  renderGeneral();
}

function deviceName() {
  const model = (snap()?.connectedDeviceModel || '').trim();
  return model || 'iPad';
}
function modeTitle() {
  return t(settings()?.displayMode === 'extend' ? 'display.mode.extend.title' : 'display.mode.mirror.title');
}
function permissionsOk() {
  return snap()?.hasScreenRecordingPermission !== false && snap()?.hasAccessibilityPermission !== false;
}

function renderStatus() {
  const s = snap();
  if (!s) return;
  const deps = [settings().displayMode, s.connectionState, s.sessionPhase, s.canStart, s.canStop, s.connectedDeviceModel,
    s.sessionIssue, s.extendDriverInstalled, s.hasScreenRecordingPermission, s.hasAccessibilityPermission];
  renderIfChanged('status', deps, () => {
    const device = deviceName();
    const mode = modeTitle();
    let footer, dot, breathing = false, title, line;
    switch (s.sessionPhase) {
      case 'streaming':
        footer = t('footer.connected', { device }); dot = 'connected'; breathing = true; title = footer; line = t('display.conn.connected_sub', { mode }); break;
      case 'starting':
        footer = t('footer.connecting'); dot = 'ready'; breathing = true; title = t('display.conn.starting'); line = t('display.conn.connecting_sub', { mode }); break;
      case 'stopping':
        footer = t('display.conn.stopping'); dot = 'plain'; title = footer; line = ''; break;
      case 'ipad_ready':
        title = t('display.conn.ready', { device });
        footer = permissionsOk() ? title : t('footer.setup_needed');
        dot = 'ready'; breathing = true;
        line = !permissionsOk() ? t('display.conn.perm_sub') : s.canStart ? t('display.conn.detected_sub', { mode }) : `${mode} · USB-C`;
        break;
      case 'ipad_usb_only':
        footer = t('footer.open_ipad'); dot = 'waiting'; breathing = true; title = t('footer.detected', { device }); line = t('display.issue.ipad_app_not_open'); break;
      default:
        footer = t('footer.no_ipad'); dot = 'plain'; title = t('display.conn.waiting_title'); line = t('display.conn.no_ipad_sub'); break;
    }
    const label = $('footer-label');
    label.removeAttribute('data-i18n');
    setText(label, footer);
    $('footer-btn').title = permissionsOk() ? footer : t('footer.perm_tooltip');
    $('footer-btn').dataset.state = dot;
    const dotEl = $('status-dot');
    dotEl.className = `status-dot ${dot}${breathing ? ' breathing' : ''}`;
    const ct = $('conn-title'); ct.removeAttribute('data-i18n'); setText(ct, title);
    const cs = $('conn-sub'); cs.removeAttribute('data-i18n'); setText(cs, line);
    $('conn-card').dataset.state = dot;

    const running = s.sessionPhase === 'starting' || s.sessionPhase === 'streaming';
    const btn = $('session-btn');
    btn.removeAttribute('data-i18n');
    setText(btn, t(running ? 'display.btn.stop_session' : 'display.btn.start_session'));
    btn.classList.toggle('btn-destructive', running);
    btn.classList.toggle('btn-primary', !running);
    btn.disabled = running ? !s.canStop : !s.canStart;

    renderIssue();
    $('perm-btn').hidden = permissionsOk();
    scheduleRelayout();
  });
  renderIfChanged('perm', [s.hasScreenRecordingPermission, s.hasAccessibilityPermission], renderPermissions);
  renderDiagnostics();
  if (!isStreaming() && state.telemetry) { state.telemetry = null; drawCurve(); }
  syncTelemetrySubscription(false);
}

function renderIssue() {
  const s = snap();
  const mode = settings().displayMode;
  const driverMissing = (mode === 'extend' && s.extendDriverInstalled === false) || s.sessionIssue?.code === 'extend_driver_missing';
  const code = driverMissing ? 'extend_driver_missing' : s.sessionIssue?.code;
  const banner = $('issue-banner');
  if (!code) { banner.hidden = true; return; }
  banner.hidden = false;
  banner.classList.toggle('warning', !driverMissing && s.sessionIssue?.severity === 'warning');
  const key = 'display.issue.' + code;
  setText($('issue-text'), t(key) === key ? t('display.issue.generic_error') : t(key));
  $('issue-switch-mirror').hidden = !driverMissing;
  $('issue-close').hidden = driverMissing;
}

function renderPermissions() {
  const s = snap();
  const screen = s.hasScreenRecordingPermission !== false;
  const ax = s.hasAccessibilityPermission !== false;
  const banner = $('perm-banner');
  banner.hidden = screen && ax;
  if (!banner.hidden) {
    setText($('perm-banner-text'), t(!screen && !ax ? 'perm.banner.both' : !screen ? 'perm.banner.screen' : 'perm.banner.ax'));
    $('perm-banner-screen').hidden = screen;
    $('perm-banner-ax').hidden = ax;
  }
  $('perm-section').hidden = screen && ax;
  const fill = (el, ok, target) => {
    el.replaceChildren();
    if (ok) { el.className = 'perm-state granted'; el.innerHTML = renderIcon('checkmark'); el.append(t('perm.granted')); }
    else {
      el.className = 'perm-state';
      const b = document.createElement('button');
      b.type = 'button'; b.className = 'btn btn-small'; b.textContent = t('perm.grant_access');
      b.addEventListener('click', () => postNative('openSystemSettings', { target }));
      el.append(b);
    }
  };
  fill($('perm-screen-state'), screen, 'screenRecording');
  fill($('perm-ax-state'), ax, 'accessibility');
}

// ---------- navigation ----------
export function switchPane(pane) {
  if (!PANES.includes(pane)) return 0;
  const t0 = performance.now();
  closeSelectList();
  closeSearch();
  if (pane !== state.activePane) {
    cancelQuickKeyDrag();
    pencil.cancelScenarioDrag(); pencil.closeEditor();
    closeModal();
  }
  state.activePane = pane;
  const title = $('pane-title');
  title.dataset.i18n = PANE_INFO[pane].key;
  setText(title, t(PANE_INFO[pane].key));
  for (const b of document.querySelectorAll('.nav-btn')) {
    const on = b.dataset.pane === pane;
    b.classList.toggle('active', on);
    if (on) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
  }
  for (const sec of document.querySelectorAll('.pane')) { const on = sec.dataset.pane === pane; sec.hidden = !on; sec.classList.toggle('active', on); }
  syncNavHighlight(true);
  $('pane-scroll').scrollTop = 0;
  if (pane === 'pencil') drawCurve();
  if (pane === 'sidebar') updateRailFades();
  syncTelemetrySubscription(false);
  return Number((performance.now() - t0).toFixed(3));
}

function storedLayout() {
  try { return localStorage.getItem(NAV_LAYOUT_KEY) === 'top' ? 'top' : 'side'; } catch { return 'side'; }
}
function placeNav(layout) {
  const nav = $('nav'), footer = $('footer-btn');
  document.body.classList.toggle('side-nav', layout === 'side');
  document.body.classList.toggle('top-nav', layout === 'top');
  if (layout === 'top') {
    $('header').insertBefore(nav, $('header').firstChild);
    $('header-actions').insertBefore(footer, $('search-btn'));
  } else {
    $('sidebar').insertBefore(nav, $('sidebar-footer'));
    $('sidebar-footer').append(footer);
  }
  updateSidebarToggleTooltip();
  relayoutHeader();
}
export function applyNavLayout(layout, animate) {
  const next = layout === 'top' ? 'top' : 'side';
  try { localStorage.setItem(NAV_LAYOUT_KEY, next); } catch { /* storage unavailable */ }
  if (!animate || !document.startViewTransition || reducedMotion()) { placeNav(next); syncDragExclusions(); return; }
  root.classList.add('nav-morph');
  let finished = false;
  const finish = () => { if (finished) return; finished = true; root.classList.remove('nav-morph'); syncDragExclusions(); };
  const vt = document.startViewTransition(() => placeNav(next));
  const safety = setTimeout(() => { vt.skipTransition?.(); finish(); }, 1500);
  vt.finished.finally(() => { clearTimeout(safety); finish(); });
}
export function toggleNavLayout() { applyNavLayout(document.body.classList.contains('side-nav') ? 'top' : 'side', true); }
export function initNavLayout() { placeNav(storedLayout()); }

const highlight = { layout: null, pos: 0, size: 0, target: null, frame: 0 };
function syncNavHighlight(animate) {
  const nav = $('nav'), hl = $('nav-highlight');
  const active = nav.querySelector('.nav-btn.active');
  const layout = document.body.classList.contains('top-nav') ? 'top' : 'side';
  if (!active || active.offsetParent === null) { hl.style.opacity = '0'; return; }
  hl.style.opacity = '1';
  const nr = nav.getBoundingClientRect(), ar = active.getBoundingClientRect();
  const target = layout === 'top' ? { pos: ar.left - nr.left + nav.scrollLeft, size: ar.width, cross: ar.height, crossPos: ar.top - nr.top }
    : { pos: ar.top - nr.top + nav.scrollTop, size: ar.height, cross: ar.width, crossPos: ar.left - nr.left };
  const apply = (pos, size) => {
    highlight.pos = pos; highlight.size = size;
    if (layout === 'top') Object.assign(hl.style, { transform: `translate(${pos}px, ${target.crossPos}px)`, width: `${size}px`, height: `${target.cross}px` });
    else Object.assign(hl.style, { transform: `translate(${target.crossPos}px, ${pos}px)`, width: `${target.cross}px`, height: `${size}px` });
  };
  const same = highlight.target && highlight.target.pos === target.pos && highlight.target.size === target.size;
  const canAnimate = animate && highlight.layout === layout && pageVisible() && !reducedMotion();
  if (highlight.layout === layout && same && canAnimate) return;
  cancelAnimationFrame(highlight.frame);
  highlight.target = target;
  if (!canAnimate) { highlight.layout = layout; apply(target.pos, target.size); return; }
  const start = { pos: highlight.pos, size: highlight.size };
  const omega = (2 * Math.PI) / 0.42, zeta = 0.84;
  let progress = 0, velocity = 0, last = performance.now();
  const step = (now) => {
    const dt = Math.min(0.033, Math.max(0.001, (now - last) / 1000));
    last = now;
    velocity += (omega * omega * (1 - progress) - 2 * zeta * omega * velocity) * dt;
    progress += velocity * dt;
    if (progress >= 0.9999) { apply(target.pos, target.size); return; }
    apply(start.pos + (target.pos - start.pos) * progress, start.size + (target.size - start.size) * progress);
    highlight.frame = requestAnimationFrame(step);
  };
  highlight.frame = requestAnimationFrame(step);
}

const COMPACTION = ['tight', 'cramped', 'crowded', 'packed'];
function fitTop() {
  const header = $('header');
  header.classList.remove(...COMPACTION, 'dot-only');
  if (!document.body.classList.contains('top-nav')) return;
  const nav = $('nav'), actions = $('header-actions'), brand = document.querySelector('.brand-icon');
  const label = $('footer-label');
  const withCaption = frame.customTitlebar || !$('update-pill').hidden;
  const fits = () => {
    const n = nav.getBoundingClientRect(), a = actions.getBoundingClientRect(), b = brand.getBoundingClientRect();
    const tabs = nav.querySelectorAll('.nav-btn');
    const lastTab = tabs[tabs.length - 1]?.getBoundingClientRect();
    return b.right + 8 <= n.left && (!lastTab || lastTab.right <= n.right + 0.5) && n.right + 8 <= a.left;
  };
  const labelCut = () => label.scrollWidth > label.clientWidth + 1;
  for (const stepName of COMPACTION) {
    const ok = fits();
    if (ok && !labelCut()) return;
    if (frame.customTitlebar && ok && stepName !== 'tight' && label.getBoundingClientRect().width >= 48) return;
    if (withCaption && ok && stepName === 'packed') {
      header.classList.add('dot-only');
      const sr = $('search-btn').getBoundingClientRect(), ar = actions.getBoundingClientRect();
      if (sr.right <= ar.right + 0.5 && sr.left >= ar.left - 0.5) return;
      header.classList.remove('dot-only');
    }
    header.classList.add(stepName);
  }
  if (withCaption && label.getBoundingClientRect().width < 48) header.classList.add('dot-only');
}
let relayoutFrame = 0;
function relayoutHeader() { fitTop(); syncNavHighlight(false); syncDragExclusions(); }
function scheduleRelayout() {
  if (relayoutFrame) return;
  relayoutFrame = requestAnimationFrame(() => { relayoutFrame = 0; relayoutHeader(); });
}

// ---------- window metrics ----------
function applyMacWindowMetrics(centreY, left) {
  if (isFiniteNumber(centreY) && centreY > 0) root.style.setProperty('--mac-tl-center-y', `${centreY}px`);
  if (isFiniteNumber(left) && left > 0) root.style.setProperty('--mac-tl-left', `${left}px`);
  scheduleRelayout();
}

// ---------- quick search ----------
let searchResults = [];
let searchIndex = 0;
// Hidden or inert inside its pane; the pane itself being hidden does not count.
function hiddenInPane(el, pane, allowModeRow) {
  for (let n = el; n && n !== pane; n = n.parentElement) {
    if (n.inert) return true;
    if (n.hidden && !(allowModeRow && n.hasAttribute('data-mode-row'))) return true;
  }
  return false;
}
function rowLabelText(row) {
  return row.querySelector('.row-label')?.textContent.trim() || '';
}
function buildSearchIndex() {
  const entries = [];
  for (const pane of PANES) {
    const title = t(PANE_INFO[pane].key);
    entries.push({ pane, title, keywords: `${title}, ${PANE_INFO[pane].words}`, kind: 'pane' });
    if (pane === 'pencil') {
      const sc = settings()?.pencilShortcuts?.scenarios;
      if (Array.isArray(sc)) for (const s of sc) {
        if (!isRecord(s) || !pencil.isScenarioAvailableOnPlatform(s)) continue;
        entries.push({ pane, title: s.name, keywords: s.name, kind: 'scenario', scenario: s });
      }
    }
    const sec = document.querySelector(`.pane[data-pane="${pane}"]`);
    for (const el of sec.querySelectorAll('.section-title, .row, summary.details-summary')) {
      const isRow = el.classList.contains('row');
      if (isRow) {
        if (hiddenInPane(el, sec, true)) continue;
        const label = rowLabelText(el);
        if (!label) continue;
        const seg = [...el.querySelectorAll('.segmented button')].map((b) => b.textContent).join(' ');
        const hint = el.querySelector('.row-hint')?.textContent || '';
        entries.push({ pane, title: label, keywords: `${label} ${seg} ${el.dataset.search || ''} ${hint}`, kind: 'row', el });
      } else {
        if (hiddenInPane(el, sec, false)) continue;
        const label = el.textContent.trim();
        if (label) entries.push({ pane, title: label, keywords: label, kind: 'row', el: el.tagName === 'SUMMARY' ? el : el.parentElement });
      }
    }
  }
  return entries;
}
function runSearch(query) {
  const q = query.trim().toLowerCase();
  const index = buildSearchIndex();
  if (!q) return index.filter((e) => e.kind === 'pane');
  const scored = [];
  index.forEach((e, i) => {
    const title = e.title.toLowerCase();
    if (!title.includes(q) && !e.keywords.toLowerCase().includes(q)) return;
    scored.push({ e, i, score: title === q ? 0 : title.includes(q) ? 1 : 2 });
  });
  scored.sort((a, b) => a.score - b.score || a.i - b.i);
  return scored.slice(0, 8).map((s) => s.e);
}
function renderSearch() {
  const list = $('search-results');
  searchResults = runSearch($('search-input').value);
  if (searchIndex >= searchResults.length) searchIndex = 0;
  if (!searchResults.length) {
    list.innerHTML = `<li class="search-empty">${escapeHtml(t('search.no_results'))}</li>`;
    return;
  }
  list.innerHTML = searchResults.map((e, i) => {
    const icon = { display: 'lucide:monitor', pencil: 'lucide:pencil', sidebar: 'lucide:panel-left', gestures: 'lucide:pointer', general: 'lucide:settings' }[e.pane];
    const crumb = e.kind === 'pane' ? '' : `<span class="search-crumb">${escapeHtml(t(PANE_INFO[e.pane].key))}</span>`;
    return `<li role="option" class="search-item${i === searchIndex ? ' selected' : ''}" aria-selected="${i === searchIndex}" data-index="${i}">${renderIcon(icon)}<span class="search-title">${escapeHtml(e.title)}</span>${crumb}</li>`;
  }).join('');
}
function openSearch() {
  if (state.modal || pencil.pencilEditorOpen()) return;
  const pop = $('search-popover');
  if (pop.hidden) {
    pop.hidden = false;
    $('search-input').value = '';
    searchIndex = 0;
    renderSearch();
    syncDragExclusions();
  }
  $('search-input').focus();
}
function closeSearch() {
  const pop = $('search-popover');
  if (pop.hidden) return;
  pop.hidden = true;
  syncDragExclusions();
}
function jumpTo(entry) {
  closeSearch();
  if (!entry) return;
  switchPane(entry.pane);
  let target = entry.el || null;
  if (entry.kind === 'scenario') {
    try { target = pencil.revealScenario(entry.scenario.id); } catch { target = null; }
  }
  if (target && target.hasAttribute?.('data-mode-row') && target.hidden) {
    target = $(target.id === 'row-scaling' ? 'mode-mirror' : target.dataset.modeRow === 'mirror' ? 'mode-mirror' : 'mode-extend');
  }
  if (!target || target.offsetParent === null) {
    document.querySelector('.nav-btn.active')?.focus();
    return;
  }
  const details = target.closest('details');
  if (details && !details.open) { details.open = true; syncTelemetrySubscription(false); }
  const focusable = target.matches('button, input, select, summary') ? target : target.querySelector('button:not([disabled]), input, select, summary, [tabindex="0"]');
  (focusable || target).focus({ preventScroll: true });
  target.scrollIntoView({ block: 'center', behavior: reducedMotion() ? 'auto' : 'smooth' });
  target.classList.remove('flash'); void target.offsetWidth; target.classList.add('flash');
}
function bindSearch() {
  $('search-btn').addEventListener('click', () => ($('search-popover').hidden ? openSearch() : closeSearch()));
  const input = $('search-input');
  input.addEventListener('input', () => { searchIndex = 0; renderSearch(); });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!searchResults.length) return;
      searchIndex = (searchIndex + (e.key === 'ArrowDown' ? 1 : -1) + searchResults.length) % searchResults.length;
      renderSearch();
    } else if (e.key === 'Enter') { e.preventDefault(); jumpTo(searchResults[searchIndex]); }
    else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); closeSearch(); $('search-btn').focus(); }
  });
  $('search-results').addEventListener('click', (e) => {
    const li = e.target.closest('[data-index]');
    if (li) jumpTo(searchResults[Number(li.dataset.index)]);
  });
  document.addEventListener('pointerdown', (e) => {
    if ($('search-popover').hidden) return;
    if (!e.target.closest('#search-popover, #search-btn')) closeSearch();
  });
  $('search-popover').addEventListener('focusout', (e) => {
    if (e.relatedTarget && !e.relatedTarget.closest('#search-popover, #search-btn')) closeSearch();
  });
}

// ---------- control bindings ----------
function bindControls() {
  for (const b of document.querySelectorAll('.nav-btn')) b.addEventListener('click', () => switchPane(b.dataset.pane));
  $('sidebar-toggle').addEventListener('click', toggleNavLayout);
  $('footer-btn').addEventListener('click', () => switchPane(permissionsOk() ? 'display' : 'general'));
  $('perm-btn').addEventListener('click', () => switchPane('general'));
  $('perm-banner-screen').addEventListener('click', () => postNative('openSystemSettings', { target: 'screenRecording' }));
  $('perm-banner-ax').addEventListener('click', () => postNative('openSystemSettings', { target: 'accessibility' }));
  $('session-btn').addEventListener('click', () => {
    const s = snap();
    if (!s) return;
    if (s.canStop) postNative('stopSession'); else if (s.canStart) postNative('startSession');
  });
  $('issue-switch-mirror').addEventListener('click', () => sendSetting({ displayMode: 'mirror' }));
  $('issue-close').addEventListener('click', () => {
    const issue = snap()?.sessionIssue;
    if (!issue) return;
    const payload = { code: issue.code };
    if (issue.detail !== undefined) payload.detail = issue.detail;
    postNative('dismissSessionIssue', payload);
  });
  window.addEventListener('resize', scheduleRelayout);
}

function bindKeyboard() {
  document.addEventListener('keydown', (e) => {
    const primary = IS_MAC ? e.metaKey : e.ctrlKey;
    const key = e.key.toLowerCase();
    if (primary && !e.shiftKey && !e.altKey && (key === 'k' || key === 'f')) {
      if (state.modal || pencil.pencilEditorOpen()) return;
      e.preventDefault();
      openSearch();
      return;
    }
    const navToggle = IS_MAC ? e.ctrlKey && e.metaKey && key === 's' : e.ctrlKey && e.shiftKey && !e.altKey && key === 's';
    if (navToggle) {
      if (state.modal?.recording || pencil.pencilEditorOpen()) return;
      e.preventDefault();
      toggleNavLayout();
      return;
    }
    if (e.key === 'Escape') {
      if (!$('search-popover').hidden) { e.preventDefault(); closeSearch(); return; }
      if (state.modal) { if (!state.modal.recording) { e.preventDefault(); closeModal(); } return; }
      if (pencil.pencilEditorOpen()) { e.preventDefault(); pencil.closeEditor(); }
    }
  });
  window.addEventListener('blur', () => {
    closeSearch();
    cancelQuickKeyDrag();
    if (state.modal) setModalRecording(false);
  });
  const onHidden = () => {
    $('qk-modal').classList.remove('entering');
    cancelQuickKeyDrag();
    if (state.modal) setModalRecording(false);
    closeSearch();
    closeSelectList();
  };
  document.addEventListener('visibilitychange', () => {
    root.classList.toggle('occluded', document.visibilityState === 'hidden');
    if (document.visibilityState === 'hidden') onHidden();
    syncTelemetrySubscription(true);
    scheduleRelayout();
  });
  window.addEventListener('pagehide', onHidden);
}

// ---------- globals for the host ----------
window.__slatewingReceive = receive;
window.__enableWinCustomTitlebar = enableWinCustomTitlebar;
window.__applyMacWindowMetrics = applyMacWindowMetrics;
window.__syncTelemetry = () => syncTelemetrySubscription(true);
window.__slatewingPerf = {
  measureAllTabs() {
    const out = {};
    for (const pane of ['pencil', 'sidebar', 'gestures', 'general', 'display']) out[pane] = switchPane(pane);
    return out;
  },
};
window.__slatewing = {
  onQuickKeyRecorded(chord) { takeRecordedChord(chord); },
  onPencilKeyRecorded(chord) { pencil.pencilEvent('pencilKey', chord); },
};

// ---------- start-up ----------
function start() {
  if (IS_MAC) root.classList.add('mac');
  else window.__applyMacWindowMetrics(20, 16);
  applyStaticTranslations();
  drawSymbols();
  fillIconGrid();
  fillLocalizedSelects();
  for (const s of document.querySelectorAll('select')) enhanceSelect(s);
  bindSelectClosing();
  bindControls();
  bindDisplay();
  bindPen();
  bindSidebar();
  bindGestures();
  bindGeneral();
  bindSearch();
  bindKeyboard();
  bindTitlebar();
  initNavLayout();
  updateSidebarToggleTooltip();
  switchPane('display');
  postNative('ready');
}
start();
