// Shared controls. Segmented choices send the setting they name. The custom
// select: every native single-choice select in the document gets a button that
// shows the chosen option and opens a floating list; the native select keeps
// the value and its change handlers.
import { renderIcon } from './icons.js';
import { state, sendSetting } from './state.js';
import { syncDragExclusions } from './titlebar.js';

// A click on a segment sends the setting named by the control's data-key; the
// next snapshot marks the chosen segment.
export function bindSegmented(seg) {
  seg.addEventListener('click', (e) => {
    const b = e.target.closest('button[data-value]');
    if (!b || !state.snapshot) return;
    sendSetting({ [seg.dataset.key]: b.dataset.value });
  });
}

let openList = null;
function selectLabel(select) {
  if (select.getAttribute('aria-label')) return select.getAttribute('aria-label');
  const id = select.id && document.querySelector(`label[for="${select.id}"]`);
  return id?.textContent || select.selectedOptions[0]?.textContent || '';
}
export function enhanceSelect(select) {
  if (select.dataset.enhanced || select.multiple) return;
  select.dataset.enhanced = '1';
  select.classList.add('native-select');
  select.tabIndex = -1;
  select.setAttribute('aria-hidden', 'true');
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = 'select-button';
  btn.setAttribute('role', 'combobox');
  btn.setAttribute('aria-haspopup', 'listbox');
  btn.setAttribute('aria-expanded', 'false');
  btn.innerHTML = `<span class="select-value"></span>${renderIcon('chevron.down', 'icon select-chevron')}`;
  select.after(btn);
  select._button = btn;
  btn._select = select;
  const sync = () => {
    const opt = select.selectedOptions[0];
    const text = opt ? opt.textContent : '';
    btn.querySelector('.select-value').textContent = text;
    btn.title = text;
    btn.disabled = select.disabled;
    btn.hidden = select.hidden;
    btn.setAttribute('aria-label', selectLabel(select));
  };
  select._sync = sync;
  sync();
  select.addEventListener('change', sync);
  select.addEventListener('options-changed', sync);
  new MutationObserver(sync).observe(select, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled', 'hidden', 'aria-label'] });
  for (const prop of ['value', 'selectedIndex']) {
    const desc = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, prop);
    Object.defineProperty(select, prop, { configurable: true, get() { return desc.get.call(this); }, set(v) { desc.set.call(this, v); sync(); } });
  }
  btn.addEventListener('click', () => (openList?.select === select ? closeSelectList() : openSelectList(select)));
  btn.addEventListener('keydown', (e) => {
    const list = openList?.select === select ? openList : null;
    if (['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(e.key)) {
      e.preventDefault();
      const l = list || openSelectList(select);
      moveHighlight(l, e.key);
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      if (list) chooseRow(list, list.highlight); else openSelectList(select);
    } else if (e.key === 'Escape' && list) { e.preventDefault(); e.stopPropagation(); closeSelectList(); }
  });
}
function openSelectList(select) {
  closeSelectList();
  const btn = select._button;
  const host = btn.closest('dialog') || document.body;
  const el = document.createElement('div');
  el.className = 'select-list';
  el.setAttribute('role', 'listbox');
  const rows = [];
  const addOption = (opt) => {
    if (opt.hidden) return;
    const row = document.createElement('div');
    row.className = 'select-row';
    row.setAttribute('role', 'option');
    row.setAttribute('aria-selected', String(opt.selected));
    if (opt.disabled) { row.classList.add('disabled'); row.setAttribute('aria-disabled', 'true'); }
    row.innerHTML = `<span class="select-check">${opt.selected ? renderIcon('checkmark') : ''}</span><span class="select-row-label"></span>`;
    row.querySelector('.select-row-label').textContent = opt.textContent;
    row._option = opt;
    el.append(row);
    rows.push(row);
  };
  for (const child of select.children) {
    if (child.tagName === 'OPTGROUP') {
      const head = document.createElement('div');
      head.className = 'select-group';
      head.textContent = child.label;
      el.append(head);
      for (const opt of child.children) addOption(opt);
    } else addOption(child);
  }
  host.append(el);
  const r = btn.getBoundingClientRect();
  const vw = window.innerWidth, vh = window.innerHeight;
  el.style.minWidth = `${Math.min(r.width, vw - 16)}px`;
  const below = vh - r.bottom - 4, above = r.top - 4;
  const natural = Math.min(260, el.scrollHeight);
  const placeAbove = natural > below && above > below;
  const room = (placeAbove ? above : below) - 12;
  el.style.maxHeight = `${Math.max(60, Math.min(260, room))}px`;
  const h = el.getBoundingClientRect().height, w = el.getBoundingClientRect().width;
  let left = Math.max(8, Math.min(r.right - w, vw - 8 - w));
  const top = placeAbove ? r.top - 4 - h : r.bottom + 4;
  const hostRect = host === document.body ? { left: 0, top: 0 } : host.getBoundingClientRect();
  el.style.left = `${left - hostRect.left}px`;
  el.style.top = `${Math.max(8, top) - hostRect.top}px`;
  const enabled = rows.filter((x) => !x._option.disabled);
  const list = { select, el, rows, highlight: enabled.find((x) => x._option.selected) || enabled[0] || null, openedAt: performance.now() };
  openList = list;
  btn.setAttribute('aria-expanded', 'true');
  setHighlight(list, list.highlight);
  el.addEventListener('pointermove', (e) => { const row = e.target.closest('.select-row'); if (row && !row.classList.contains('disabled')) setHighlight(list, row); });
  el.addEventListener('click', (e) => { const row = e.target.closest('.select-row'); if (row && !row.classList.contains('disabled')) chooseRow(list, row); });
  el.addEventListener('pointerdown', (e) => e.preventDefault());
  syncDragExclusions();
  return list;
}
function setHighlight(list, row) {
  for (const r of list.rows) r.classList.toggle('highlight', r === row);
  list.highlight = row;
  if (!row) return;
  // Scroll inside the list only; scrolling the page would close it.
  const el = list.el;
  if (row.offsetTop < el.scrollTop) el.scrollTop = row.offsetTop - 4;
  else if (row.offsetTop + row.offsetHeight > el.scrollTop + el.clientHeight) el.scrollTop = row.offsetTop + row.offsetHeight - el.clientHeight + 4;
}
function moveHighlight(list, key) {
  const enabled = list.rows.filter((r) => !r._option.disabled);
  if (!enabled.length) return;
  let i = enabled.indexOf(list.highlight);
  if (key === 'Home') i = 0; else if (key === 'End') i = enabled.length - 1;
  else if (key === 'ArrowDown') i = Math.min(enabled.length - 1, i + 1); else i = Math.max(0, i - 1);
  setHighlight(list, enabled[i]);
}
function chooseRow(list, row) {
  const select = list.select;
  closeSelectList();
  select._button.focus();
  if (!row || select.disabled || row._option.selected) return;
  select.value = row._option.value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
}
export function closeSelectList() {
  if (!openList) return;
  openList.select._button.setAttribute('aria-expanded', 'false');
  openList.el.remove();
  openList = null;
  syncDragExclusions();
}
export function bindSelectClosing() {
  document.addEventListener('pointerdown', (e) => { if (openList && !openList.el.contains(e.target) && e.target.closest('.select-button') !== openList.select._button) closeSelectList(); }, true);
  document.addEventListener('focusin', (e) => { if (openList && !openList.el.contains(e.target) && e.target !== openList.select._button) closeSelectList(); });
  // A scroll event can arrive a frame late for a scroll that happened before opening.
  document.addEventListener('scroll', (e) => { if (openList && !openList.el.contains(e.target) && performance.now() - openList.openedAt > 120) closeSelectList(); }, true);
  window.addEventListener('resize', closeSelectList);
  window.addEventListener('blur', closeSelectList);
  document.addEventListener('pencilEditorChanged', () => { closeSelectList(); syncDragExclusions(); });
  new MutationObserver(() => {
    for (const s of document.querySelectorAll('select:not([data-enhanced])')) enhanceSelect(s);
    if (openList && !openList.select._button.isConnected) closeSelectList();
  }).observe(document.body, { childList: true, subtree: true });
}

