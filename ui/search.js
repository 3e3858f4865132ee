// Quick search: jumps to any pane, pencil scenario or setting row by its text.
import { isRecord } from './bridge.js';
import { t } from './i18n.js';
import { renderIcon } from './icons.js';
import * as pencil from './pencil.js';
import { state, settings, reducedMotion } from './state.js';
import { $, escapeHtml } from './dom.js';
import { syncDragExclusions } from './titlebar.js';
import { syncTelemetrySubscription } from './telemetry.js';
import { PANES, PANE_INFO, switchPane } from './nav.js';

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
export function openSearch() {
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
export function closeSearch() {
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
export function bindSearch() {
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
