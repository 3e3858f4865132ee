// Sidebar pane: which parts of the tablet's sidebar show, the button style,
// and per application profile the quick keys on the sidebar, edited by
// dragging between the library and a life-size preview, with the add/edit
// button dialog.
import { postNative, isChord } from './bridge.js';
import { t, getLocale, applyStaticTranslations } from './i18n.js';
import { renderIcon, AVAILABLE_SYMBOLS } from './icons.js';
import { presetsFor, formatShortcut, shortcutToKeycaps, eventToKeyCode, eventModifiers, KC, MOD } from './presets.js';
import { state, renderIfChanged, snap, settings, workspace, pageVisible, reducedMotion, sendSetting } from './state.js';
import { $, setText, escapeHtml, setSymbol, setSegmented, fillSelect } from './dom.js';
import { bindSegmented } from './controls.js';
import { syncDragExclusions } from './titlebar.js';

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

export function renderSidebarPane() {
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
export function updateRailFades() {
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
export function cancelQuickKeyDrag() {
  const d = state.drag;
  if (!d) return;
  state.drag = null;
  endDragVisuals(d);
  if (d.active) renderQuickKeys(true);
}

// ---------- sidebar-button dialog ----------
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
export function renderModal() {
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
export function setModalRecording(on) {
  const m = state.modal;
  if (!m || m.recording === on) return;
  m.recording = on;
  postNative('setKeyRecording', { active: on, owner: 'quickKey' });
  renderModal();
}
export function takeRecordedChord(data) {
  const m = state.modal;
  if (!m || !m.recording || !isChord(data)) return;
  m.keyCode = data.keyCode; m.modifiers = data.modifiers; m.hasShortcut = true;
  setModalRecording(false);
  $('qk-recorder').focus();
}
export function closeModal() {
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

export function fillIconGrid() {
  $('qk-icon-grid').innerHTML = AVAILABLE_SYMBOLS.map((name) =>
    `<button type="button" class="icon-choice" role="radio" aria-checked="false" data-icon="${escapeHtml(name, true)}" title="${escapeHtml(name, true)}" aria-label="${escapeHtml(name, true)}">${renderIcon(name)}</button>`).join('');
}

export function bindSidebar() {
  for (const input of document.querySelectorAll('#pane-sidebar input[data-key]')) input.addEventListener('change', () => sendSetting({ [input.dataset.key]: input.checked }));
  bindSegmented($('seg-style'));
  $('profile-select').addEventListener('change', (e) => { cancelQuickKeyDrag(); state.selectedProfileID = e.target.value; renderQuickKeys(true); });
  $('qk-reset').addEventListener('click', () => { const p = shownProfile(); if (p) postNative('resetQuickKeys', { profileID: p.id }); });
  $('qk-custom').addEventListener('click', (e) => openModal('add', null, e.currentTarget));
  bindQuickKeyDrag();
  bindModal();
  window.addEventListener('resize', updateRailFades);
}
