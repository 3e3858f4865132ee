// The Windows title bar drawn by the page: caption buttons, the drag strips,
// and the interactive rectangles the host must not treat as caption area.
import { postNative, isRecord } from './bridge.js';
import { t, IS_MAC } from './i18n.js';
import * as pencil from './pencil.js';
import { state, frame } from './state.js';
import { $, setSymbol } from './dom.js';

export function syncDragExclusions() {
  const rects = [];
  const push = (el) => {
    if (!el || el.hidden || el.offsetParent === null && getComputedStyle(el).position !== 'fixed') return;
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) rects.push({ x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) });
  };
  if (state.modal || pencil.pencilEditorOpen()) rects.push({ x: 0, y: 0, w: window.innerWidth, h: window.innerHeight });
  for (const id of ['sidebar-toggle', 'perm-btn', 'update-pill', 'search-btn', 'nav', 'footer-btn', 'search-popover']) push($(id));
  push(document.querySelector('.select-list'));
  const side = document.body.classList.contains('side-nav');
  postNative('syncDragExclusions', {
    rects,
    sidebarNavBottomY: side ? Math.round($('nav').getBoundingClientRect().bottom) : 300,
    sidebarWidth: side ? Math.round($('sidebar').getBoundingClientRect().width) : 0,
    isSidebarVisible: side,
  });
}

export function setMaximized(on) {
  frame.maximized = on;
  const b = $('caption-max');
  const key = on ? 'window.restore' : 'window.maximize';
  b.dataset.i18nAriaLabel = key; b.dataset.i18nTitle = key;
  b.setAttribute('aria-label', t(key)); b.title = t(key);
  setSymbol(b, on ? 'window.restore' : 'window.maximize');
}

export function enableWinCustomTitlebar(opts = {}) {
  if (IS_MAC) return;
  frame.customTitlebar = true;
  document.documentElement.classList.add('win-titlebar');
  setMaximized(!!(isRecord(opts) && opts.maximized));
  window.__applyMacWindowMetrics(26, 16);
}

const NO_DRAG = 'button, a, input, select, textarea, [contenteditable=""], [contenteditable="true"], [role="button"], .caption-buttons';
export function bindTitlebar() {
  for (const strip of [$('tl-strip'), $('header')]) {
    strip.addEventListener('mousedown', (e) => {
      if (!frame.customTitlebar || e.button !== 0 || e.target.closest(NO_DRAG)) return;
      if (e.detail === 2) postNative('windowControl', { command: 'toggleMaximize' });
      else if (e.detail === 1) postNative('dragWindow', {});
    });
  }
  for (const b of document.querySelectorAll('.caption-btn')) {
    b.addEventListener('click', () => { if (frame.customTitlebar) postNative('windowControl', { command: b.dataset.command }); });
  }
}
