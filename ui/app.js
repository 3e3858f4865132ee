// Settings page shell: host bridge, snapshot checks, rendering and the five panes.
import { postNative, isRecord, isString, isStringList, isChord } from './bridge.js';
import { t, getLocale, setPreferredLanguages, applyStaticTranslations, IS_MAC } from './i18n.js';
import { renderIcon, AVAILABLE_SYMBOLS } from './icons.js';
import { presetsFor, formatShortcut, shortcutToKeycaps, eventToKeyCode, eventModifiers, KC, MOD } from './presets.js';
import * as pencil from './pencil.js';
import { state, frame, renderIfChanged, forgetRenders, snap, settings, workspace, isStreaming, pageVisible, reducedMotion, sendSetting } from './state.js';
import { $, setText, escapeHtml, drawSymbols, setSymbol, setSegmented, fillSelect } from './dom.js';
import { enhanceSelect, closeSelectList, bindSelectClosing } from './controls.js';
import { syncDragExclusions, setMaximized, enableWinCustomTitlebar, bindTitlebar } from './titlebar.js';
const root = document.documentElement;
const PANES = ['display', 'pencil', 'sidebar', 'gestures', 'general'];
const PANE_INFO = {
  display: { key: 'nav.display', words: 'display, extend, mirror, virtual, arrangement, quality, low latency, balanced, retina, sharp, color, colorsync, p3, srgb, zoom, move, usb' },
  pencil: { key: 'nav.pencil', words: 'pen, pencil, scenario, web, squeeze, double-tap, double tap, eraser, brush, apple pencil pro, drawing, apple pencil, pressure, curve, linear, light, standard, firm, custom, smoothing, cursor, line preview, stroke, width, fade, color' },
  sidebar: { key: 'nav.sidebar', words: 'sidebar, shortcuts, quick keys, edge, left, right, icon, text, modifier, soft keyboard, krita, blender, photoshop, clip studio, csp, profile' },
  gestures: { key: 'nav.gestures', words: 'gestures, touch, finger, magic, two-finger, three-finger, pan, pinch, zoom, undo, redo, hold, eyedropper' },
  general: { key: 'nav.general', words: 'general, launch at login, startup, auto-start, permissions, screen recording, accessibility, input control, troubleshooting, diagnostics, performance, overlay, hud, rtt, fps' },
};
const CONNECTION_STATES = ['disconnected', 'listening', 'connecting', 'connected'];
const SESSION_PHASES = ['no_ipad', 'ipad_usb_only', 'ipad_ready', 'starting', 'streaming', 'stopping'];
const STATUS_KEYS = ['connectionState', 'sessionPhase', 'canStart', 'canStop', 'extendDriverInstalled',
  'sessionIssue', 'hasScreenRecordingPermission', 'hasAccessibilityPermission', 'attachedDeviceCount',
  'connectedDeviceModel', 'connectedDeviceName', 'statusNote'];
const PRESSURE_PRESETS = {
  linear: [[0, 0], [0.33, 0.33], [0.67, 0.67], [1, 1]],
  light: [[0, 0], [0.25, 0.45], [0.6, 0.82], [1, 1]],
  standard: [[0, 0], [0.3, 0.36], [0.65, 0.72], [1, 1]],
  firm: [[0, 0], [0.4, 0.18], [0.75, 0.55], [1, 1]],
};
const NAV_LAYOUT_KEY = 'slatewingorlen.navLayout';
const NAV_SHORTCUT = IS_MAC ? '⌃⌘S' : 'Ctrl+Shift+S';

let readyRequested = false;
let telemetrySent = null;

// ---------- checks of host data ----------
const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const optional = (v, check) => v === undefined || check(v);
const nullable = (v, check) => v === undefined || v === null || check(v);
const isBool = (v) => typeof v === 'boolean';

function validIssue(v) {
  return v === null || (isRecord(v) && isString(v.code) && (v.severity === 'warning' || v.severity === 'error') && optional(v.detail, isString));
}

export function validStatus(s) {
  return isRecord(s) &&
    CONNECTION_STATES.includes(s.connectionState) && SESSION_PHASES.includes(s.sessionPhase) &&
    ['canStart', 'canStop', 'extendDriverInstalled', 'hasScreenRecordingPermission', 'hasAccessibilityPermission'].every((k) => isBool(s[k])) &&
    nullable(s.connectedDeviceModel, isString) && nullable(s.connectedDeviceName, isString) &&
    optional(s.attachedDeviceCount, Number.isSafeInteger) && optional(s.statusNote, isString) &&
    s.sessionIssue !== undefined && validIssue(s.sessionIssue);
}

export function validUpdate(u) {
  if (!isRecord(u) || !isBool(u.supported)) return false;
  if (!u.supported) return true;
  return isString(u.status) && isBool(u.automaticallyChecks) && isBool(u.canCheckForUpdates) &&
    nullable(u.availableVersion, isString) && nullable(u.errorMessage, isString) && nullable(u.lastCheckedAt, isString) &&
    nullable(u.downloadProgress, isFiniteNumber);
}

function validQuickKey(q) {
  return isRecord(q) && isString(q.id) && isString(q.label) && isString(q.symbolName) && Number.isInteger(q.keyCode) && Number.isInteger(q.modifiers);
}

export function validSnapshot(s) {
  if (!validStatus(s)) return false;
  const st = s.settings;
  if (!isRecord(st)) return false;
  const ws = st.workspaceConfig;
  if (!isRecord(ws) || !isRecord(ws.sidebarVisibility) || !isRecord(ws.magicGestures) || !Array.isArray(ws.profiles)) return false;
  if (!ws.profiles.every((p) => isRecord(p) && isString(p.id) && isString(p.name) && Array.isArray(p.quickKeys) && p.quickKeys.every(validQuickKey))) return false;
  if (st.displayMode !== 'mirror' && st.displayMode !== 'extend') return false;
  if (!isString(st.qualityMode) || !isString(st.colorProfile)) return false;
  if (![st.selectedDisplayUUID, st.extendOrientation, st.mirrorFitMode, st.linePreviewColor, ws.sidebarButtonStyle,
    ws.magicGestures.twoFingerTap, ws.magicGestures.threeFingerTap, ws.magicGestures.oneFingerHoldPencil,
    ws.magicGestures.twoFingerHoldPencil, s.launchAtLoginNote, s.matchedProfileID].every((v) => optional(v, isString))) return false;
  if (![st.hideCursorWhileDrawing, st.linePreviewEnabled, st.autoStartSession, ws.showPerformanceOverlay,
    ws.magicGestures.twoFingerPanZoomEnabled, s.launchAtLogin, s.isReconfiguringPipeline].every((v) => optional(v, isBool))) return false;
  if (!Object.values(ws.sidebarVisibility).every(isBool)) return false;
  if (![st.strokeSmoothing, st.linePreviewWidthPt, st.linePreviewFadeMs, s.activeBitrateMbps, s.mirrorZoomFactor].every((v) => optional(v, isFiniteNumber))) return false;
  if (!(st.pressurePreset === undefined || st.pressurePreset === 'custom' || Object.hasOwn(PRESSURE_PRESETS, st.pressurePreset))) return false;
  if (st.customPressurePoints === undefined) {
    if (st.pressurePreset === 'custom') return false;
  } else if (!Array.isArray(st.customPressurePoints) || !st.customPressurePoints.every((p) => isRecord(p) && isFiniteNumber(p.x) && isFiniteNumber(p.y))) return false;
  if (!optional(s.displays, (d) => Array.isArray(d) && d.every((x) => isRecord(x) && isString(x.uuid) && isBool(x.isMain) && isFiniteNumber(x.pixelWidth) && isFiniteNumber(x.pixelHeight)))) return false;
  if (!optional(s.preferredLanguages, isStringList)) return false;
  if (!optional(s.appInfo, (a) => isRecord(a) && Object.values(a).every(isString))) return false;
  if (!optional(s.updateState, validUpdate)) return false;
  return pencil.validPencilSnapshot(s);
}

// ---------- localized option lists ----------
function fillLocalizedSelects() {
  fillSelect($('quality-select'), [['lowLatency', t('display.quality.low_latency')], ['balanced', t('display.quality.balanced')], ['highDetail', t('display.quality.high_detail')]]);
  fillSelect($('color-select'), [['displayP3', t('display.color.p3')], ['sRGB', t('display.color.srgb')]]);
  const taps = [['undo', t('gestures.opt.undo')], ['redo', t('gestures.opt.redo')], ['toggleSidebar', t('gestures.opt.toggle_sidebar')], ['disabled', t('gestures.opt.disabled')]];
  const holds = [['option', t('gestures.hold.option')], ['shift', t('gestures.hold.shift')], ['space', t('gestures.hold.space')], ['command', t('gestures.hold.command')], ['control', t('gestures.hold.control')], ['disabled', t('gestures.opt.disabled')]];
  for (const s of document.querySelectorAll('select[data-localized="tap"]')) fillSelect(s, taps);
  for (const s of document.querySelectorAll('select[data-localized="hold"]')) fillSelect(s, holds);
  forgetRenders();
}
function updateSidebarToggleTooltip() {
  const key = document.body.classList.contains('side-nav') ? 'nav.hide_sidebar' : 'nav.show_sidebar';
  const text = t(key, { shortcut: NAV_SHORTCUT });
  $('sidebar-toggle').title = text;
  $('sidebar-toggle').setAttribute('aria-label', text);
}
function fillIconGrid() {
  $('qk-icon-grid').innerHTML = AVAILABLE_SYMBOLS.map((name) =>
    `<button type="button" class="icon-choice" role="radio" aria-checked="false" data-icon="${escapeHtml(name, true)}" title="${escapeHtml(name, true)}" aria-label="${escapeHtml(name, true)}">${renderIcon(name)}</button>`).join('');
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
      onTelemetry(data);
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

function renderDiagnostics() {
  const s = snap();
  if (!s) return;
  const tel = state.telemetry;
  renderIfChanged('diag', [s.connectionState, s.sessionPhase, s.activeBitrateMbps, settings().colorProfile,
    s.hasScreenRecordingPermission, s.hasAccessibilityPermission, s.sessionIssue, s.statusNote, tel], () => {
    setText($('diag-connection'), `${s.connectionState} · 24360/24361`);
    setText($('diag-stream'), `${s.activeBitrateMbps ?? 0} Mbps · ${settings().colorProfile === 'displayP3' ? 'Display P3' : 'sRGB'}`);
    setText($('diag-frames'), tel ? `${tel.encodedFrameCount} enc · ${tel.droppedVideoFrames} drop` : '0 enc · 0 drop');
    setText($('diag-pen'), tel ? `${tel.penPacketCount} pkts · ${tel.lastPressure.toFixed(2)}→${tel.lastMappedPressure.toFixed(2)} · ${tel.lastRollDeg.toFixed(1)}°` : '0 pkts');
    setText($('diag-permissions'), tel
      ? `SR=${s.hasScreenRecordingPermission} PE=${tel.hasPostEventAccess} AX=${tel.isAXTrusted}`
      : `SR=${s.hasScreenRecordingPermission} AX=${s.hasAccessibilityPermission}`);
    setText($('diag-status'), s.sessionIssue?.detail || s.statusNote || '—');
  });
}

// ---------- telemetry ----------
function telemetryWanted() {
  if (!pageVisible()) return false;
  if (state.activePane === 'general' && $('troubleshooting').open) return true;
  return state.activePane === 'pencil' && isStreaming();
}
function syncTelemetrySubscription(force) {
  const want = telemetryWanted();
  if (!force && want === telemetrySent) return;
  if (postNative('setTelemetryActive', { active: want })) telemetrySent = want;
  else telemetrySent = null;
}
const TELEMETRY_NUMBERS = ['encodedFrameCount', 'droppedVideoFrames', 'penPacketCount', 'lastPressure', 'lastMappedPressure', 'lastRollDeg'];
function onTelemetry(data) {
  if (!pageVisible() || !isStreaming()) return;
  if (!isRecord(data) || !TELEMETRY_NUMBERS.every((k) => isFiniteNumber(data[k])) || !isBool(data.hasPostEventAccess) || !isBool(data.isAXTrusted)) return;
  const prev = state.telemetry;
  if (prev && [...TELEMETRY_NUMBERS, 'hasPostEventAccess', 'isAXTrusted'].every((k) => prev[k] === data[k])) return;
  state.telemetry = { ...data };
  renderDiagnostics();
  if (state.activePane === 'pencil') drawCurve();
}

// ---------- Display pane ----------
function renderDisplay() {
  const st = settings();
  const s = snap();
  renderIfChanged('display', [st.displayMode, st.extendOrientation, st.mirrorFitMode, st.selectedDisplayUUID, st.qualityMode,
    st.colorProfile, s.displays, s.mirrorZoomFactor, s.isReconfiguringPipeline], () => {
    const extend = st.displayMode === 'extend';
    for (const card of document.querySelectorAll('.mode-card')) {
      const on = card.dataset.mode === st.displayMode;
      card.classList.toggle('selected', on);
      card.setAttribute('aria-checked', String(on));
      card.disabled = !!s.isReconfiguringPipeline;
      card.setAttribute('aria-busy', String(!!s.isReconfiguringPipeline));
    }
    for (const row of document.querySelectorAll('[data-mode-row]')) row.hidden = row.dataset.modeRow !== (extend ? 'extend' : 'mirror');
    setSegmented($('seg-orientation'), st.extendOrientation || 'auto');
    setSegmented($('seg-scaling'), st.mirrorFitMode || 'fit');
    const displays = Array.isArray(s.displays) ? s.displays : [];
    const sel = $('mirror-source');
    fillSelect(sel, displays.map((d) => [d.uuid, `${t(d.isMain ? 'display.mirror_source.main' : 'display.mirror_source.other')} (${d.pixelWidth}×${d.pixelHeight})`]));
    sel.value = displays.some((d) => d.uuid === st.selectedDisplayUUID) ? st.selectedDisplayUUID : (displays[0]?.uuid ?? '');
    sel.dispatchEvent(new Event('options-changed'));
    const zoom = isFiniteNumber(s.mirrorZoomFactor) ? s.mirrorZoomFactor : 1;
    setText($('mirror-zoom-hint'), zoom > 1.01 ? t('display.mirror_zoom.zoomed', { zoom: zoom.toFixed(1) })
      : st.mirrorFitMode === 'fill' ? t('display.mirror_zoom.filled') : t('display.mirror_zoom.full'));
    $('quality-select').value = st.qualityMode;
    $('color-select').value = st.colorProfile;
    $('quality-select').dispatchEvent(new Event('options-changed'));
    $('color-select').dispatchEvent(new Event('options-changed'));
  });
}

// ---------- pressure curve ----------
export function normalizePoints(points) {
  const list = points.map((p) => ({ x: Math.min(1, Math.max(0, p.x)), y: Math.min(1, Math.max(0, p.y)) }))
    .sort((a, b) => a.x - b.x);
  if (!list.length || list[0].x > 0) list.unshift({ x: 0, y: 0 });
  if (list[list.length - 1].x < 1) list.push({ x: 1, y: 1 });
  for (let i = 1; i < list.length; i++) if (list[i].y < list[i - 1].y) list[i].y = list[i - 1].y;
  return list;
}

export function evaluateCurve(points, pressure) {
  const n = points.length;
  const xs = points.map((p) => p.x), ys = points.map((p) => p.y);
  const secants = [];
  for (let i = 0; i < n - 1; i++) { const dx = xs[i + 1] - xs[i]; secants.push(dx <= 1e-9 ? 0 : (ys[i + 1] - ys[i]) / dx); }
  const tangents = new Array(n).fill(0);
  if (n >= 2) {
    tangents[0] = secants[0];
    tangents[n - 1] = secants[n - 2];
    for (let i = 1; i < n - 1; i++) tangents[i] = secants[i - 1] === 0 || secants[i] === 0 ? 0 : (secants[i - 1] + secants[i]) / 2;
    for (let i = 0; i < n - 1; i++) {
      if (Math.abs(secants[i]) <= 1e-9) { tangents[i] = 0; tangents[i + 1] = 0; continue; }
      const a = tangents[i] / secants[i], b = tangents[i + 1] / secants[i];
      const h = Math.hypot(a, b);
      if (h > 3) { const k = 3 / h; tangents[i] = k * a * secants[i]; tangents[i + 1] = k * b * secants[i]; }
    }
  }
  let p = Number.isFinite(pressure) ? Math.min(1, Math.max(0, pressure)) : 0;
  if (p <= xs[0]) return ys[0];
  if (p >= xs[n - 1]) return ys[n - 1];
  let i = 0;
  while (i < n - 2 && p > xs[i + 1]) i++;
  const w = xs[i + 1] - xs[i];
  if (w <= 1e-9) return ys[i + 1];
  if (n === 2) return ys[0] + (ys[1] - ys[0]) * ((p - xs[0]) / w);
  const tt = (p - xs[i]) / w, t2 = tt * tt, t3 = t2 * tt;
  const v = (2 * t3 - 3 * t2 + 1) * ys[i] + (t3 - 2 * t2 + tt) * w * tangents[i] + (-2 * t3 + 3 * t2) * ys[i + 1] + (t3 - t2) * w * tangents[i + 1];
  const lo = Math.min(ys[i], ys[i + 1]), hi = Math.max(ys[i], ys[i + 1]);
  return Math.min(hi, Math.max(lo, v));
}

function pointsInUse() {
  const st = settings();
  if (st?.pressurePreset === 'custom' && Array.isArray(st.customPressurePoints)) return normalizePoints(st.customPressurePoints);
  const preset = PRESSURE_PRESETS[st?.pressurePreset] || PRESSURE_PRESETS.linear;
  return preset.map(([x, y]) => ({ x, y }));
}

const PAD = 16;
function curveGeometry() {
  const canvas = $('curve-canvas');
  const rect = canvas.getBoundingClientRect();
  const w = rect.width || 200, h = rect.height || 120;
  return { canvas, rect, w, h, iw: w - 2 * PAD, ih: h - 2 * PAD };
}
function drawCurve() {
  const { canvas, w, h, iw, ih } = curveGeometry();
  const dpr = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) { canvas.width = Math.round(w * dpr); canvas.height = Math.round(h * dpr); }
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const css = getComputedStyle(document.documentElement);
  const color = (name) => css.getPropertyValue(name).trim() || '#888';
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, h);
  const X = (x) => PAD + x * iw, Y = (y) => PAD + (1 - y) * ih;
  ctx.strokeStyle = color('--card-border'); ctx.lineWidth = 1;
  ctx.beginPath();
  for (const f of [0.25, 0.5, 0.75]) { ctx.moveTo(X(f), Y(0)); ctx.lineTo(X(f), Y(1)); ctx.moveTo(X(0), Y(f)); ctx.lineTo(X(1), Y(f)); }
  ctx.stroke();
  ctx.strokeRect(X(0), Y(1), iw, ih);
  ctx.setLineDash([4, 4]); ctx.strokeStyle = color('--text-tertiary');
  ctx.beginPath(); ctx.moveTo(X(0), Y(0)); ctx.lineTo(X(1), Y(1)); ctx.stroke(); ctx.setLineDash([]);
  const points = pointsInUse();
  ctx.strokeStyle = color('--accent'); ctx.lineWidth = 2.2; ctx.lineJoin = 'round'; ctx.lineCap = 'round';
  ctx.beginPath();
  for (let i = 0; i <= 64; i++) { const p = i / 64; const y = evaluateCurve(points, p); i ? ctx.lineTo(X(p), Y(y)) : ctx.moveTo(X(p), Y(y)); }
  ctx.stroke();
  points.forEach((pt, i) => {
    ctx.beginPath(); ctx.arc(X(pt.x), Y(pt.y), state.draggingPointIndex === i ? 6.5 : 5, 0, Math.PI * 2);
    ctx.fillStyle = color('--card'); ctx.fill(); ctx.lineWidth = 2; ctx.strokeStyle = color('--accent'); ctx.stroke();
  });
  const tel = state.telemetry;
  if (isStreaming() && pageVisible() && tel && tel.lastPressure > 0.01) {
    ctx.beginPath(); ctx.arc(X(tel.lastPressure), Y(tel.lastMappedPressure), 4.5, 0, Math.PI * 2);
    ctx.fillStyle = color('--success'); ctx.fill();
  }
}

function bindCurveDrag() {
  const canvas = $('curve-canvas');
  const toUnit = (e) => { const { rect, iw, ih } = curveGeometry(); return { x: (e.clientX - rect.left - PAD) / iw, y: 1 - (e.clientY - rect.top - PAD) / ih }; };
  canvas.addEventListener('pointerdown', (e) => {
    if (!state.snapshot || e.button !== 0) return;
    const points = pointsInUse();
    const u = toUnit(e);
    let best = -1, bestD = 0.09;
    for (let i = 1; i < points.length - 1; i++) { const d = Math.hypot(points[i].x - u.x, points[i].y - u.y); if (d < bestD) { bestD = d; best = i; } }
    if (best < 0) return;
    state.draggingPointIndex = best;
    state.dragPoints = points;
    canvas.setPointerCapture(e.pointerId);
    drawCurve();
  });
  canvas.addEventListener('pointermove', (e) => {
    if (state.draggingPointIndex === null) return;
    const i = state.draggingPointIndex;
    const pts = state.dragPoints.map((p) => ({ ...p }));
    const u = toUnit(e);
    pts[i] = { x: Math.min(pts[i + 1].x - 0.05, Math.max(pts[i - 1].x + 0.05, u.x)), y: Math.min(1, Math.max(0, u.y)) };
    const normalized = normalizePoints(pts);
    state.dragPoints = normalized;
    state.snapshot = { ...state.snapshot, settings: { ...settings(), pressurePreset: 'custom', customPressurePoints: normalized } };
    setSegmented($('seg-curve'), 'custom');
    drawCurve();
    sendSetting({ pressurePreset: 'custom', customPressurePoints: normalized, coalesce: true });
  });
  const end = () => { if (state.draggingPointIndex !== null) { state.draggingPointIndex = null; state.dragPoints = null; drawCurve(); } };
  canvas.addEventListener('pointerup', end);
  canvas.addEventListener('pointercancel', end);
  canvas.addEventListener('lostpointercapture', end);
}

// ---------- Pencil pane (pen parts) ----------
function renderPen() {
  const st = settings();
  renderIfChanged('pen', [st.pressurePreset, st.customPressurePoints, st.strokeSmoothing, st.hideCursorWhileDrawing,
    st.linePreviewEnabled, st.linePreviewColor, st.linePreviewWidthPt, st.linePreviewFadeMs], () => {
    setSegmented($('seg-curve'), st.pressurePreset || 'linear');
    const sm = $('smoothing-range');
    sm.value = String(Math.round((st.strokeSmoothing ?? 0) * 100));
    setText($('smoothing-value'), `${sm.value} %`);
    $('hide-cursor-toggle').checked = !!st.hideCursorWhileDrawing;
    $('preview-toggle').checked = !!st.linePreviewEnabled;
    for (const row of document.querySelectorAll('.preview-row')) row.hidden = !st.linePreviewEnabled;
    for (const b of document.querySelectorAll('#swatches .swatch')) {
      const on = b.dataset.value === (st.linePreviewColor || 'subtleGraphite');
      b.classList.toggle('selected', on); b.setAttribute('aria-pressed', String(on));
    }
    const wr = $('width-range'); wr.value = String(st.linePreviewWidthPt ?? 2);
    setText($('width-value'), `${Number(wr.value).toFixed(1)} pt`);
    const fr = $('fade-range'); fr.value = String(st.linePreviewFadeMs ?? 90);
    setText($('fade-value'), `${fr.value} ms`);
    if (state.activePane === 'pencil') drawCurve();
  });
}

// ---------- Sidebar pane ----------
function profiles() { return workspace()?.profiles || []; }
function shownProfile() {
  const list = profiles();
  return list.find((p) => p.id === state.selectedProfileID) || list[0] || null;
}
function buttonStyle() { return workspace()?.sidebarButtonStyle || 'iconOnly'; }
function customFor(profileId) {
  if (!state.customCatalog.has(profileId)) state.customCatalog.set(profileId, []);
  return state.customCatalog.get(profileId);
}
function rememberCustom(profileId, key) {
  const list = customFor(profileId);
  const i = list.findIndex((k) => k.id === key.id);
  if (i >= 0) list[i] = { ...key }; else list.push({ ...key });
}
function libraryFor(profile) {
  const onRail = new Map(profile.quickKeys.map((k) => [k.id, k]));
  const presets = presetsFor(profile.id);
  const all = [...presets, ...customFor(profile.id)].map((k) => onRail.get(k.id) || k);
  const seen = new Set();
  return all.filter((k) => !onRail.has(k.id) && !seen.has(k.id) && seen.add(k.id));
}
function tileTitle(key, suffixKey) {
  const sc = formatShortcut(key.keyCode, key.modifiers);
  return `${key.label}${sc ? ` (${sc})` : ''} — ${t(suffixKey)}`;
}
function tileInner(key, style) {
  const icon = style !== 'textOnly' ? `<span class="qk-tile-icon">${renderIcon(key.symbolName)}</span>` : '';
  const label = style !== 'iconOnly' ? `<span class="qk-tile-label">${escapeHtml(key.label)}</span>` : '';
  return icon + label;
}

function renderSidebarPane() {
  const ws = workspace();
  const vis = ws.sidebarVisibility;
  renderIfChanged('sidebarLayout', [vis, ws.sidebarButtonStyle], () => {
    const show = vis.showSidebar !== false;
    $('show-sidebar-toggle').checked = show;
    for (const input of document.querySelectorAll('#pane-sidebar input[data-key]')) {
      if (input.dataset.key !== 'showSidebar') input.checked = vis[input.dataset.key] !== false;
    }
    setSegmented($('seg-style'), buttonStyle());
    for (const el of document.querySelectorAll('#pane-sidebar .sb-dep')) {
      el.inert = !show;
      el.classList.toggle('disabled', !show);
      el.setAttribute('aria-disabled', String(!show));
    }
  });
  renderQuickKeys();
}

let quickKeysSig = null;
function renderQuickKeys(force = false) {
  if (!state.snapshot || state.drag?.active) return;
  const list = profiles();
  const select = $('profile-select');
  const profile = shownProfile();
  const optionsSig = JSON.stringify(list.map((p) => [p.id, p.name]));
  if (select.dataset.sig !== optionsSig) {
    fillSelect(select, list.map((p) => [p.id, p.name]));
    select.dataset.sig = optionsSig;
  }
  if (!profile) return;
  if (select.value !== profile.id) { select.value = profile.id; select.dispatchEvent(new Event('options-changed')); }
  $('profile-active').hidden = snap().matchedProfileID !== profile.id;
  const style = buttonStyle();
  const keys = profile.quickKeys;
  const presetIds = new Set(presetsFor(profile.id).map((k) => k.id));
  for (const k of keys) if (!presetIds.has(k.id)) rememberCustom(profile.id, k);
  const sig = JSON.stringify([getLocale(), profile.id, style, keys.map((k) => [k.id, k.label, k.symbolName, k.keyCode, k.modifiers])]);
  if (!force && !state.lastLandedId && quickKeysSig === sig) return;
  quickKeysSig = sig;

  const rail = $('qk-rail');
  rail.dataset.style = style;
  $('qk-preview').dataset.style = style;
  $('qk-empty').hidden = keys.length > 0;
  rail.hidden = keys.length === 0;
  const before = new Map([...rail.querySelectorAll('.qk-tile')].map((el) => [el.dataset.id, el.getBoundingClientRect()]));
  const existing = new Map([...rail.querySelectorAll('.qk-tile')].map((el) => [el.dataset.id, el]));
  const wanted = new Set(keys.map((k) => k.id));
  for (const [id, el] of existing) if (!wanted.has(id)) el.remove();
  for (const slot of rail.querySelectorAll('.qk-slot')) slot.remove();
  let prev = null;
  for (const k of keys) {
    let el = existing.get(k.id);
    const contentSig = JSON.stringify([getLocale(), style, k.label, k.symbolName, k.keyCode, k.modifiers]);
    if (!el) {
      el = document.createElement('div');
      el.className = 'qk-tile';
      el.dataset.id = k.id;
      el.setAttribute('role', 'listitem');
      el.tabIndex = 0;
    }
    if (el.dataset.sig !== contentSig) {
      el.dataset.sig = contentSig;
      el.innerHTML = tileInner(k, style) +
        `<button type="button" class="qk-remove" title="${escapeHtml(t('sidebar.qk.remove_title'), true)}" aria-label="${escapeHtml(t('sidebar.qk.remove_label', { label: k.label }), true)}">${renderIcon('xmark')}</button>`;
      el.title = tileTitle(k, 'sidebar.qk.drag_edit');
    }
    const anchor = prev ? prev.nextSibling : rail.firstChild;
    if (anchor !== el) rail.insertBefore(el, anchor);
    prev = el;
  }
  // One drop slot before each tile and one after the last.
  for (const tile of rail.querySelectorAll('.qk-tile')) tile.before(makeSlot());
  rail.append(makeSlot());
  // Slide moved tiles from their old place; pop in the one that just landed.
  for (const tile of rail.querySelectorAll('.qk-tile')) {
    const old = before.get(tile.dataset.id);
    if (tile.dataset.id === state.lastLandedId) { tile.classList.remove('landed'); void tile.offsetWidth; tile.classList.add('landed'); continue; }
    if (old && !reducedMotion()) {
      const now = tile.getBoundingClientRect();
      const dy = old.top - now.top;
      if (Math.abs(dy) > 1) tile.animate([{ transform: `translateY(${dy}px)` }, { transform: 'none' }], { duration: 200, easing: 'cubic-bezier(0.22, 1, 0.36, 1)' });
    }
  }
  const count = keys.length;
  const overflow = rail.scrollHeight > rail.clientHeight + 1;
  setText($('qk-count'), count === 1 ? t('sidebar.qk.count_one') : overflow ? t('sidebar.qk.count_scroll', { count }) : t('sidebar.qk.count_many', { count }));
  updateRailFades();

  const lib = $('qk-library');
  const avail = libraryFor(profile);
  lib.replaceChildren(...avail.map((k) => {
    const card = document.createElement('div');
    card.className = 'qk-card-item' + (k.id === state.lastLandedId ? ' landed' : '');
    card.dataset.id = k.id;
    card.tabIndex = 0;
    card.title = tileTitle(k, 'sidebar.qk.drag_add');
    const sc = shortcutToKeycaps(k.keyCode, k.modifiers).map((c) => `<kbd>${escapeHtml(c)}</kbd>`).join('');
    card.innerHTML = `<span class="qk-card-icon">${renderIcon(k.symbolName)}</span><span class="qk-card-label">${escapeHtml(k.label)}</span><span class="qk-card-keys">${sc}</span>`;
    return card;
  }));
  $('qk-lib-empty').hidden = avail.length > 0;
  state.lastLandedId = null;
}
function makeSlot() { const s = document.createElement('div'); s.className = 'qk-slot'; s.setAttribute('aria-hidden', 'true'); return s; }
let fadeFrame = 0;
function updateRailFades() {
  if (fadeFrame) return;
  fadeFrame = requestAnimationFrame(() => {
    fadeFrame = 0;
    const rail = $('qk-rail');
    const wrap = $('qk-rail-wrap');
    wrap.classList.toggle('fade-top', rail.scrollTop > 3);
    wrap.classList.toggle('fade-bottom', rail.scrollHeight - rail.clientHeight - rail.scrollTop > 3);
  });
}

function commitQuickKeys(profileId, list, landedId = null) {
  const ws = workspace();
  const profilesNext = ws.profiles.map((p) => (p.id === profileId ? { ...p, quickKeys: list } : p));
  state.snapshot = { ...state.snapshot, settings: { ...settings(), workspaceConfig: { ...ws, profiles: profilesNext } } };
  state.lastLandedId = landedId;
  renderQuickKeys(true);
  postNative('updateQuickKeys', { profileID: profileId, quickKeys: list.map((k) => ({ id: k.id, label: k.label, symbolName: k.symbolName, keyCode: k.keyCode, modifiers: k.modifiers })) });
}

// Quick-key drag between library and sidebar preview.
function findKey(profile, id) {
  return profile.quickKeys.find((k) => k.id === id) || libraryFor(profile).find((k) => k.id === id);
}
function bindQuickKeyDrag() {
  const start = (e) => {
    if (e.button !== 0 || state.drag || e.target.closest('.qk-remove')) return;
    const el = e.target.closest('.qk-tile, .qk-card-item');
    const profile = shownProfile();
    if (!el || !profile) return;
    const source = el.classList.contains('qk-tile') ? 'rail' : 'lib';
    const tiles = [...$('qk-rail').querySelectorAll('.qk-tile')];
    state.drag = {
      pointerId: e.pointerId, reportsButtons: typeof e.buttons === 'number', profileId: profile.id, itemId: el.dataset.id,
      source, el, startIndex: source === 'rail' ? tiles.indexOf(el) : -1, leftPreview: false,
      startX: e.clientX, startY: e.clientY, active: false, ghost: null, over: false, dropIndex: null,
    };
    try { el.setPointerCapture(e.pointerId); } catch { /* capture is best effort */ }
    e.preventDefault();
  };
  $('qk-rail').addEventListener('pointerdown', start);
  $('qk-library').addEventListener('pointerdown', start);
  document.addEventListener('pointermove', (e) => {
    const d = state.drag;
    if (!d || e.pointerId !== d.pointerId) return;
    if (d.reportsButtons && e.buttons === 0 && d.active) { cancelQuickKeyDrag(); return; }
    if (!d.active) {
      if (Math.hypot(e.clientX - d.startX, e.clientY - d.startY) < 4) return;
      activateDrag(d);
    }
    moveDrag(d, e.clientX, e.clientY);
  });
  document.addEventListener('pointerup', (e) => {
    const d = state.drag;
    if (!d || e.pointerId !== d.pointerId) return;
    finishDrag(d);
  });
  document.addEventListener('pointercancel', (e) => { if (state.drag && e.pointerId === state.drag.pointerId) cancelQuickKeyDrag(); });
  $('qk-rail').addEventListener('click', (e) => {
    const btn = e.target.closest('.qk-remove');
    if (!btn) return;
    const profile = shownProfile();
    const id = btn.closest('.qk-tile')?.dataset.id;
    if (profile && id) commitQuickKeys(profile.id, profile.quickKeys.filter((k) => k.id !== id));
  });
  $('qk-rail').addEventListener('scroll', updateRailFades, { passive: true });
  $('qk-rail').addEventListener('keydown', (e) => {
    const tile = e.target.closest('.qk-tile');
    if (tile && (e.key === 'Enter' || e.key === ' ')) { e.preventDefault(); const p = shownProfile(); const k = p && findKey(p, tile.dataset.id); if (k) openModal('edit', k, tile); }
  });
}
function ghostShape(over) {
  const style = buttonStyle();
  if (!over) return [148, 40];
  return style === 'iconOnly' ? [48, 48] : style === 'textOnly' ? [64, 36] : [62, 56];
}
function activateDrag(d) {
  d.active = true;
  const profile = shownProfile();
  const key = findKey(profile, d.itemId);
  const ghost = document.createElement('div');
  ghost.className = 'qk-ghost';
  ghost.dataset.style = buttonStyle();
  ghost.innerHTML = key ? tileInner(key, buttonStyle()) : '';
  document.body.append(ghost);
  d.ghost = ghost;
  d.key = key;
  document.body.classList.add('qk-dragging');
  if (d.source === 'rail') {
    const rail = $('qk-rail');
    const before = new Map([...rail.querySelectorAll('.qk-tile')].map((el) => [el, el.getBoundingClientRect().top]));
    d.el.classList.add('qk-hidden');
    d.el.previousElementSibling?.classList.add('qk-hidden');
    if (!reducedMotion()) for (const [el, top] of before) {
      if (el === d.el) continue;
      const dy = top - el.getBoundingClientRect().top;
      if (Math.abs(dy) > 1) el.animate([{ transform: `translateY(${dy}px)` }, { transform: 'none' }], { duration: 180, easing: 'ease-out' });
    }
  } else {
    d.el.classList.add('qk-source');
  }
}
function moveDrag(d, x, y) {
  const preview = $('qk-preview').getBoundingClientRect();
  const over = x >= preview.left - 18 && x <= preview.right + 18 && y >= preview.top - 18 && y <= preview.bottom + 18;
  if (!over) d.leftPreview = true;
  d.over = over;
  const [w, h] = ghostShape(over);
  d.ghost.classList.toggle('rail-shape', over);
  Object.assign(d.ghost.style, { width: `${w}px`, height: `${h}px`, transform: `translate(${x - w / 2}px, ${y - h / 2}px)` });
  const rail = $('qk-rail');
  const visible = [...rail.querySelectorAll('.qk-tile')].filter((el) => !el.classList.contains('qk-hidden'));
  for (const s of rail.querySelectorAll('.qk-slot.open')) s.classList.remove('open');
  $('qk-library').classList.toggle('return-target', !over && d.source === 'rail');
  const railEmptyAfter = d.source === 'rail' && visible.length === 0;
  $('qk-empty').hidden = !(railEmptyAfter && !over) && visible.length + (d.source === 'rail' ? 1 : 0) > 0;
  if (!over) { d.dropIndex = null; return; }
  let index = visible.filter((el) => { const r = el.getBoundingClientRect(); return r.top + r.height / 2 < y; }).length;
  d.dropIndex = index;
  const atHome = d.source === 'rail' && !d.leftPreview && index === d.startIndex;
  if (!atHome) {
    const slots = [...rail.querySelectorAll('.qk-slot')].filter((s) => !s.classList.contains('qk-hidden'));
    slots[index]?.classList.add('open');
  }
  const rr = rail.getBoundingClientRect();
  if (y < rr.top + 28) rail.scrollTop -= 5; else if (y > rr.bottom - 28) rail.scrollTop += 5;
}
function endDragVisuals(d) {
  d.ghost?.remove();
  document.body.classList.remove('qk-dragging');
  $('qk-library').classList.remove('return-target');
  for (const el of document.querySelectorAll('.qk-hidden, .qk-source')) el.classList.remove('qk-hidden', 'qk-source');
  for (const s of document.querySelectorAll('.qk-slot.open')) s.classList.remove('open');
  try { d.el.releasePointerCapture?.(d.pointerId); } catch { /* already released */ }
}
function finishDrag(d) {
  state.drag = null;
  const profile = shownProfile();
  if (!profile || profile.id !== d.profileId || !d.el.isConnected) { endDragVisuals(d); renderQuickKeys(true); return; }
  if (!d.active) {
    endDragVisuals(d);
    if (d.source === 'rail') { const k = findKey(profile, d.itemId); if (k) openModal('edit', k, d.el); }
    return;
  }
  const keys = profile.quickKeys;
  const ghost = d.ghost;
  d.ghost = null;
  endDragVisuals(d);
  let next = null;
  if (d.source === 'lib' && d.over) {
    if (!keys.some((k) => k.id === d.itemId) && d.key) {
      next = [...keys];
      next.splice(d.dropIndex ?? next.length, 0, { ...d.key });
    }
  } else if (d.source === 'rail' && !d.over) {
    next = keys.filter((k) => k.id !== d.itemId);
  } else if (d.source === 'rail' && d.over && d.dropIndex !== null && d.dropIndex !== d.startIndex) {
    const moving = keys.find((k) => k.id === d.itemId);
    next = keys.filter((k) => k.id !== d.itemId);
    next.splice(Math.min(d.dropIndex, next.length), 0, moving);
  }
  if (next) commitQuickKeys(profile.id, next, d.over ? d.itemId : d.itemId);
  else renderQuickKeys(true);
  if (ghost && d.over) {
    const landed = [...$('qk-rail').querySelectorAll('.qk-tile')].find((el) => el.dataset.id === d.itemId);
    if (landed && !reducedMotion()) {
      const r = landed.getBoundingClientRect();
      document.body.append(ghost);
      ghost.style.transition = 'transform 200ms cubic-bezier(0.22, 1, 0.36, 1), opacity 200ms';
      requestAnimationFrame(() => { ghost.style.transform = `translate(${r.left}px, ${r.top}px)`; ghost.style.opacity = '0'; });
      const done = () => ghost.remove();
      ghost.addEventListener('transitionend', done, { once: true });
      setTimeout(done, 210);
      return;
    }
  }
  ghost?.remove();
}
function cancelQuickKeyDrag() {
  const d = state.drag;
  if (!d) return;
  state.drag = null;
  endDragVisuals(d);
  if (d.active) renderQuickKeys(true);
}

// ---------- sidebar-button modal ----------
let modalRecordingListener = null;
function openModal(mode, key, opener) {
  const profile = shownProfile();
  if (!profile) return;
  const presetIds = new Set(presetsFor(profile.id).map((k) => k.id));
  const base = mode === 'add'
    ? { id: `custom.${Date.now()}`, label: '', symbolName: 'sparkles', keyCode: KC.none, modifiers: 0 }
    : { ...key };
  state.modal = {
    mode, ...base, hasShortcut: mode === 'edit' && (base.keyCode !== KC.none || base.modifiers !== 0),
    recording: false, custom: mode === 'add' || !presetIds.has(base.id), opener, profileId: profile.id,
  };
  const backdrop = $('qk-modal');
  backdrop.hidden = false;
  $('app-shell').inert = true;
  backdrop.classList.toggle('entering', pageVisible() && !reducedMotion());
  $('qk-label-input').value = base.label;
  renderModal();
  $('qk-label-input').focus();
  syncDragExclusions();
}
function renderModal() {
  const m = state.modal;
  if (!m) return;
  applyStaticTranslations($('qk-modal'));
  setText($('qk-modal-title'), t(m.mode === 'add' ? 'modal.shortcut.new_title' : 'modal.shortcut.edit_title'));
  setText($('qk-save'), t(m.mode === 'add' ? 'modal.shortcut.save_add' : 'modal.shortcut.save_edit'));
  $('qk-delete').hidden = !(m.mode === 'edit' && m.custom);
  const rec = $('qk-recorder');
  rec.classList.toggle('recording', m.recording);
  rec.setAttribute('aria-pressed', String(m.recording));
  const caps = m.hasShortcut ? shortcutToKeycaps(m.keyCode, m.modifiers) : [];
  if (m.recording) rec.innerHTML = `<span class="recorder-placeholder">${escapeHtml(t('modal.shortcut.recorder_active'))}</span>`;
  else if (caps.length) rec.innerHTML = caps.map((c) => `<kbd>${escapeHtml(c)}</kbd>`).join('<span class="plus">+</span>');
  else rec.innerHTML = `<span class="recorder-placeholder">${escapeHtml(t('modal.shortcut.recorder_idle'))}</span>`;
  for (const b of $('qk-icon-grid').querySelectorAll('.icon-choice')) {
    const on = b.dataset.icon === m.symbolName;
    b.classList.toggle('selected', on); b.setAttribute('aria-checked', String(on));
  }
  const preview = $('qk-modal-preview');
  preview.dataset.style = buttonStyle();
  preview.innerHTML = tileInner({ ...m, label: m.label.trim() ? m.label : t('modal.shortcut.preview_fallback') }, buttonStyle());
  $('qk-save').disabled = !(m.label.trim() && caps.length > 0 && !m.recording);
}
function setModalRecording(on) {
  const m = state.modal;
  if (!m || m.recording === on) return;
  m.recording = on;
  postNative('setKeyRecording', { active: on, owner: 'quickKey' });
  renderModal();
}
function takeRecordedChord(data) {
  const m = state.modal;
  if (!m || !m.recording || !isChord(data)) return;
  m.keyCode = data.keyCode; m.modifiers = data.modifiers; m.hasShortcut = true;
  setModalRecording(false);
  $('qk-recorder').focus();
}
function closeModal() {
  const m = state.modal;
  if (!m) return;
  setModalRecording(false);
  state.modal = null;
  $('qk-modal').hidden = true;
  $('qk-modal').classList.remove('entering');
  $('app-shell').inert = false;
  if (m.opener?.isConnected) m.opener.focus();
  syncDragExclusions();
}
function saveModal() {
  const m = state.modal;
  if (!m || $('qk-save').disabled) return;
  const profile = profiles().find((p) => p.id === m.profileId);
  if (!profile) { closeModal(); return; }
  const key = { id: m.id, label: m.label.trim(), symbolName: m.symbolName, keyCode: m.keyCode, modifiers: m.modifiers };
  const presetIds = new Set(presetsFor(profile.id).map((k) => k.id));
  if (!presetIds.has(key.id)) rememberCustom(profile.id, key);
  const list = [...profile.quickKeys];
  const i = list.findIndex((k) => k.id === key.id);
  if (i >= 0) list[i] = key; else list.push(key);
  closeModal();
  commitQuickKeys(profile.id, list, key.id);
}
function deleteModal() {
  const m = state.modal;
  if (!m) return;
  const profile = profiles().find((p) => p.id === m.profileId);
  const custom = customFor(m.profileId);
  const ci = custom.findIndex((k) => k.id === m.id);
  if (ci >= 0) custom.splice(ci, 1);
  closeModal();
  if (profile) commitQuickKeys(profile.id, profile.quickKeys.filter((k) => k.id !== m.id));
}
function bindModal() {
  setSymbol($('qk-modal-close'), 'xmark');
  $('qk-modal-close').addEventListener('click', closeModal);
  $('qk-cancel').addEventListener('click', closeModal);
  $('qk-save').addEventListener('click', saveModal);
  $('qk-delete').addEventListener('click', deleteModal);
  $('qk-modal').addEventListener('pointerdown', (e) => { if (e.target === $('qk-modal')) closeModal(); });
  $('qk-modal').addEventListener('animationend', () => $('qk-modal').classList.remove('entering'));
  $('qk-label-input').addEventListener('input', (e) => { if (state.modal) { state.modal.label = e.target.value.slice(0, 12); renderModal(); } });
  const rec = $('qk-recorder');
  rec.addEventListener('click', () => { if (state.modal) setModalRecording(!state.modal.recording); });
  rec.addEventListener('blur', () => setModalRecording(false));
  rec.addEventListener('keydown', (e) => {
    const m = state.modal;
    if (!m) return;
    if (!m.recording) {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); setModalRecording(true); }
      return;
    }
    e.preventDefault(); e.stopPropagation();
    if (e.repeat) return;
    const mods = eventModifiers(e);
    if (e.key === 'Escape' && mods === 0) { setModalRecording(false); return; }
    const code = eventToKeyCode(e);
    if (code === null || code === undefined) return;
    takeRecordedChord({ keyCode: code, modifiers: mods });
  });
  $('qk-clear').addEventListener('click', () => {
    const m = state.modal;
    if (!m) return;
    m.keyCode = KC.none; m.modifiers = 0; m.hasShortcut = false;
    if (m.recording) renderModal(); else setModalRecording(true);
    rec.focus();
  });
  const chips = { space: [KC.space, 0], shift: [KC.none, MOD.SHIFT], option: [KC.none, MOD.OPTION], command: [KC.none, MOD.COMMAND], tab: [KC.tab, 0], esc: [KC.escape, 0] };
  for (const chip of document.querySelectorAll('#qk-modal .chip')) chip.addEventListener('click', () => {
    const m = state.modal;
    if (!m) return;
    [m.keyCode, m.modifiers] = chips[chip.dataset.chip];
    m.hasShortcut = true;
    if (m.recording) setModalRecording(false); else renderModal();
  });
  $('qk-icon-grid').addEventListener('click', (e) => {
    const b = e.target.closest('.icon-choice');
    if (b && state.modal) { state.modal.symbolName = b.dataset.icon; renderModal(); }
  });
}

// ---------- Gestures pane ----------
function renderGestures() {
  const g = workspace().magicGestures;
  renderIfChanged('gestures', [g], () => {
    $('panzoom-toggle').checked = g.twoFingerPanZoomEnabled !== false;
    for (const sel of document.querySelectorAll('#pane-gestures select[data-gesture]')) {
      const v = g[sel.dataset.gesture];
      sel.value = isString(v) ? v : 'disabled';
      if (sel.selectedIndex < 0) sel.value = 'disabled';
      sel.dispatchEvent(new Event('options-changed'));
    }
  });
}

// ---------- General pane ----------
function renderUpdate() {
  const s = snap();
  const u = s?.updateState;
  return renderIfChanged('update', [u, s?.appInfo], () => {
    const supported = !!u && u.supported === true;
    $('update-section').hidden = !supported;
    const pill = $('update-pill');
    if (!supported) { pill.hidden = true; return; }
    const status = u.status;
    const actionable = ['available', 'downloading', 'readyToInstall'].includes(status);
    pill.hidden = !actionable;
    const pillLabel = status === 'readyToInstall' ? t('update.restart') : status === 'downloading' ? t('update.updating') : t('update.short');
    setText($('update-pill-label'), pillLabel);
    const tip = status === 'available' && u.availableVersion ? t('update.tooltip', { version: u.availableVersion })
      : u.availableVersion ? `${pillLabel} v${u.availableVersion}` : pillLabel;
    pill.title = tip; pill.setAttribute('aria-label', tip);
    const app = s.appInfo || {};
    setText($('update-version'), `${app.name || 'Slatewing Orlen'}${app.version ? ` v${app.version}` : ''}`);
    let line;
    if (status === 'available' && !u.availableVersion) line = t('update.availableGeneric');
    else if (status === 'error' && u.errorMessage) line = u.errorMessage;
    else line = t('update.' + status, { version: u.availableVersion ?? '' });
    if (status === 'downloading' && isFiniteNumber(u.downloadProgress)) line += ` ${Math.round(Math.min(1, Math.max(0, u.downloadProgress)) * 100)}%`;
    const st = $('update-status');
    setText(st, line);
    st.classList.toggle('error', status === 'error');
    const btn = $('update-action');
    setText(btn, status === 'readyToInstall' ? t('update.restartAction') : status === 'downloading' ? t('update.updating') : actionable ? t('update.install') : t('update.check'));
    btn.classList.toggle('btn-primary', actionable);
    btn.disabled = status === 'checking' || status === 'downloading' || (!actionable && !u.canCheckForUpdates);
    $('update-row').dataset.search = `software update upgrade ${t('update.check')} ${btn.textContent}`;
    $('autocheck-toggle').checked = !!u.automaticallyChecks;
  });
}
function renderGeneral() {
  const s = snap();
  renderIfChanged('general', [s.launchAtLogin, s.launchAtLoginNote, settings().autoStartSession, workspace().showPerformanceOverlay, s.appInfo], () => {
    $('launch-toggle').checked = !!s.launchAtLogin;
    const note = $('launch-note');
    note.hidden = !s.launchAtLoginNote;
    setText(note, s.launchAtLoginNote || '');
    $('autostart-toggle').checked = !!settings().autoStartSession;
    $('overlay-toggle').checked = !!workspace().showPerformanceOverlay;
    const app = s.appInfo || {};
    setText($('about-name'), app.name || 'Slatewing Orlen');
    setText($('about-version'), app.version ? (app.build ? t('general.about.version_build', { version: app.version, build: app.build }) : t('general.about.version', { version: app.version })) : '');
    setText($('about-developer'), app.developer || '');
    setText($('about-copyright'), app.copyright || '');
    $('about-developer').hidden = !app.developer;
    $('about-copyright').hidden = !app.copyright;
  });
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
  for (const card of document.querySelectorAll('.mode-card')) card.addEventListener('click', () => sendSetting({ displayMode: card.dataset.mode }));
  for (const seg of document.querySelectorAll('.segmented[data-key]')) {
    seg.addEventListener('click', (e) => {
      const b = e.target.closest('button[data-value]');
      if (!b || !state.snapshot) return;
      sendSetting({ [seg.dataset.key]: b.dataset.value });
    });
  }
  $('arrangement-btn').addEventListener('click', () => postNative('openSystemSettings', { target: 'displays' }));
  $('mirror-source').addEventListener('change', (e) => sendSetting({ selectedDisplayUUID: e.target.value }));
  $('reset-zoom-btn').addEventListener('click', () => postNative('resetMoveAndZoom'));
  $('quality-select').addEventListener('change', (e) => sendSetting({ qualityMode: e.target.value }));
  $('color-select').addEventListener('change', (e) => sendSetting({ colorProfile: e.target.value }));
  $('smoothing-range').addEventListener('input', (e) => { setText($('smoothing-value'), `${e.target.value} %`); sendSetting({ strokeSmoothing: Number(e.target.value) / 100, coalesce: true }); });
  $('hide-cursor-toggle').addEventListener('change', (e) => sendSetting({ hideCursorWhileDrawing: e.target.checked }));
  $('preview-toggle').addEventListener('change', (e) => sendSetting({ linePreviewEnabled: e.target.checked }));
  $('swatches').addEventListener('click', (e) => { const b = e.target.closest('.swatch'); if (b) sendSetting({ linePreviewColor: b.dataset.value }); });
  $('width-range').addEventListener('input', (e) => { setText($('width-value'), `${Number(e.target.value).toFixed(1)} pt`); sendSetting({ linePreviewWidthPt: Number(e.target.value), coalesce: true }); });
  $('fade-range').addEventListener('input', (e) => { setText($('fade-value'), `${e.target.value} ms`); sendSetting({ linePreviewFadeMs: Number(e.target.value), coalesce: true }); });
  for (const input of document.querySelectorAll('#pane-sidebar input[data-key]')) input.addEventListener('change', () => sendSetting({ [input.dataset.key]: input.checked }));
  $('profile-select').addEventListener('change', (e) => { cancelQuickKeyDrag(); state.selectedProfileID = e.target.value; renderQuickKeys(true); });
  $('qk-reset').addEventListener('click', () => { const p = shownProfile(); if (p) postNative('resetQuickKeys', { profileID: p.id }); });
  $('qk-custom').addEventListener('click', (e) => openModal('add', null, e.currentTarget));
  $('panzoom-toggle').addEventListener('change', (e) => sendSetting({ twoFingerPanZoomEnabled: e.target.checked }));
  for (const sel of document.querySelectorAll('#pane-gestures select[data-gesture]')) sel.addEventListener('change', () => sendSetting({ [sel.dataset.gesture]: sel.value }));
  $('launch-toggle').addEventListener('change', (e) => sendSetting({ launchAtLogin: e.target.checked }));
  $('autostart-toggle').addEventListener('change', (e) => sendSetting({ autoStartSession: e.target.checked }));
  $('autocheck-toggle').addEventListener('change', (e) => postNative('setAutoCheckUpdates', { enabled: e.target.checked }));
  $('overlay-toggle').addEventListener('change', (e) => sendSetting({ showPerformanceOverlay: e.target.checked }));
  const installOrCheck = () => {
    const st = snap()?.updateState?.status;
    postNative(st === 'available' || st === 'readyToInstall' ? 'installUpdate' : 'checkForUpdates');
  };
  $('update-action').addEventListener('click', installOrCheck);
  $('update-pill').addEventListener('click', () => postNative('installUpdate'));
  $('troubleshooting').addEventListener('toggle', () => syncTelemetrySubscription(false));
  let copiedTimer = 0;
  $('copy-diag').addEventListener('click', () => {
    postNative('copyDiagnostics');
    const b = $('copy-diag');
    b.dataset.i18n = 'general.diag.copied'; setText(b, t('general.diag.copied'));
    clearTimeout(copiedTimer);
    copiedTimer = setTimeout(() => { b.dataset.i18n = 'general.diag.copy'; setText(b, t('general.diag.copy')); }, 1800);
  });
  window.addEventListener('resize', () => { drawCurve(); scheduleRelayout(); updateRailFades(); });
  window.matchMedia?.('(prefers-color-scheme: dark)').addEventListener?.('change', drawCurve);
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
  setSymbol($('qk-modal-close'), 'xmark');
  fillIconGrid();
  fillLocalizedSelects();
  for (const s of document.querySelectorAll('select')) enhanceSelect(s);
  bindSelectClosing();
  bindControls();
  bindCurveDrag();
  bindQuickKeyDrag();
  bindModal();
  bindSearch();
  bindKeyboard();
  bindTitlebar();
  initNavLayout();
  updateSidebarToggleTooltip();
  switchPane('display');
  postNative('ready');
}
start();
