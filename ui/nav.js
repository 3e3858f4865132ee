// Navigation: the five pane buttons in the left sidebar or as a segmented bar
// in the header, the sliding highlight, and fitting that bar into the header.
import { t, IS_MAC } from './i18n.js';
import { state, frame, pageVisible, reducedMotion } from './state.js';
import { $, setText } from './dom.js';
import { closeSelectList } from './controls.js';
import { syncDragExclusions } from './titlebar.js';
import { isFiniteNumber } from './checks.js';

export const PANES = ['display', 'pencil', 'sidebar', 'gestures', 'general'];
export const PANE_INFO = {
  display: { key: 'nav.display', words: 'display, extend, mirror, virtual, arrangement, quality, low latency, balanced, retina, sharp, color, colorsync, p3, srgb, zoom, move, usb' },
  pencil: { key: 'nav.pencil', words: 'pen, pencil, scenario, web, squeeze, double-tap, double tap, eraser, brush, apple pencil pro, drawing, apple pencil, pressure, curve, linear, light, standard, firm, custom, smoothing, cursor, line preview, stroke, width, fade, color' },
  sidebar: { key: 'nav.sidebar', words: 'sidebar, shortcuts, quick keys, edge, left, right, icon, text, modifier, soft keyboard, krita, blender, photoshop, clip studio, csp, profile' },
  gestures: { key: 'nav.gestures', words: 'gestures, touch, finger, magic, two-finger, three-finger, pan, pinch, zoom, undo, redo, hold, eyedropper' },
  general: { key: 'nav.general', words: 'general, launch at login, startup, auto-start, permissions, screen recording, accessibility, input control, troubleshooting, diagnostics, performance, overlay, hud, rtt, fps' },
};
const NAV_LAYOUT_KEY = 'slatewingorlen.navLayout';
const NAV_SHORTCUT = IS_MAC ? '⌃⌘S' : 'Ctrl+Shift+S';
const root = document.documentElement;

// What a pane switch does to the rest of the page, set once by the shell:
// before every switch, on leaving the shown pane, and once the new one shows.
const hooks = { beforeSwitch() {}, leavePane() {}, paneShown() {} };
export function setNavHooks(h) { Object.assign(hooks, h); }

export function updateSidebarToggleTooltip() {
  const key = document.body.classList.contains('side-nav') ? 'nav.hide_sidebar' : 'nav.show_sidebar';
  const text = t(key, { shortcut: NAV_SHORTCUT });
  $('sidebar-toggle').title = text;
  $('sidebar-toggle').setAttribute('aria-label', text);
}

export function switchPane(pane) {
  if (!PANES.includes(pane)) return 0;
  const t0 = performance.now();
  closeSelectList();
  hooks.beforeSwitch();
  if (pane !== state.activePane) hooks.leavePane();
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
  // In the top bar the shown tab may be the one that keeps its label.
  if (document.body.classList.contains('top-nav')) fitTop();
  syncNavHighlight(true);
  $('pane-scroll').scrollTop = 0;
  hooks.paneShown(pane);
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
  header.classList.remove(...COMPACTION, 'dot-only', 'icon-tabs', 'icon-pill');
  if (!document.body.classList.contains('top-nav')) { labelIconTabs(false); return; }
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
  // Narrower still (long labels, the update pill): the status keeps only its
  // dot, the tabs other than the shown one keep only their icons, and last the
  // update pill keeps only its icon, so that every tab stays in reach.
  for (const step of ['dot-only', 'icon-tabs', 'icon-pill']) if (!fits()) header.classList.add(step);
  labelIconTabs(header.classList.contains('icon-tabs'));
}
// A tab drawn as an icon alone names its pane in a tooltip.
function labelIconTabs(iconic) {
  for (const b of document.querySelectorAll('.nav-btn')) {
    if (iconic && !b.classList.contains('active')) b.title = b.querySelector('.nav-text').textContent;
    else b.removeAttribute('title');
  }
}
let relayoutFrame = 0;
function relayoutHeader() { fitTop(); syncNavHighlight(false); syncDragExclusions(); }
export function scheduleRelayout() {
  if (relayoutFrame) return;
  relayoutFrame = requestAnimationFrame(() => { relayoutFrame = 0; relayoutHeader(); });
}

// The header's height and left inset follow the window frame.
export function applyMacWindowMetrics(centreY, left) {
  if (isFiniteNumber(centreY) && centreY > 0) root.style.setProperty('--mac-tl-center-y', `${centreY}px`);
  if (isFiniteNumber(left) && left > 0) root.style.setProperty('--mac-tl-left', `${left}px`);
  scheduleRelayout();
}
