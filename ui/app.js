// Settings page shell: the entry module. It receives the host's events,
// renders every part from the last accepted snapshot, and wires the panes,
// navigation, search and title bar together.
import { postNative, isRecord, isString } from './bridge.js';
import { setPreferredLanguages, applyStaticTranslations, IS_MAC } from './i18n.js';
import * as pencil from './pencil.js';
import { state, frame, forgetRenders } from './state.js';
import { $, drawSymbols } from './dom.js';
import { enhanceSelect, closeSelectList, bindSelectClosing } from './controls.js';
import { setMaximized, enableWinCustomTitlebar, bindTitlebar } from './titlebar.js';
import { validStatus, validUpdate, validSnapshot, STATUS_KEYS, isBool } from './checks.js';
import { syncTelemetrySubscription, acceptTelemetry } from './telemetry.js';
import { switchPane, toggleNavLayout, initNavLayout, setNavHooks, updateSidebarToggleTooltip, scheduleRelayout, applyMacWindowMetrics } from './nav.js';
import { openSearch, closeSearch, bindSearch } from './search.js';
import { renderStatus, bindStatus } from './status.js';
import { renderDisplay, fillDisplayOptions, bindDisplay } from './display.js';
import { renderPen, drawCurve, bindPen } from './pen.js';
import { renderSidebarPane, cancelQuickKeyDrag, closeModal, renderModal, setModalRecording, takeRecordedChord, updateRailFades, fillIconGrid, bindSidebar } from './sidebar.js';
import { renderGestures, fillGestureOptions, bindGestures } from './gestures.js';
import { renderUpdate, renderGeneral, renderDiagnostics, bindGeneral } from './general.js';

const root = document.documentElement;
let readyRequested = false;

function fillLocalizedSelects() {
  fillDisplayOptions();
  fillGestureOptions();
  forgetRenders();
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
  setNavHooks({
    beforeSwitch: closeSearch,
    leavePane() {
      cancelQuickKeyDrag();
      pencil.cancelScenarioDrag();
      pencil.closeEditor();
      closeModal();
    },
    paneShown(pane) {
      if (pane === 'pencil') drawCurve();
      if (pane === 'sidebar') updateRailFades();
      syncTelemetrySubscription(false);
    },
  });
  for (const b of document.querySelectorAll('.nav-btn')) b.addEventListener('click', () => switchPane(b.dataset.pane));
  $('sidebar-toggle').addEventListener('click', toggleNavLayout);
  window.addEventListener('resize', scheduleRelayout);
  bindStatus();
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
