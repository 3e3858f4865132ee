// Pencil shortcuts editor: default gestures, per-app and per-site scenarios.
// Every edit builds a whole new document and asks the host to store it.
import { postNative, isRecord, isString, isStringList, isChord } from './bridge.js';
import { t, getLocale, IS_MAC } from './i18n.js';
import { renderIcon } from './icons.js';
import { formatShortcut, eventToKeyCode, eventModifiers, KC, MOD } from './presets.js';

const GESTURES = [['squeeze', 'gestures.squeeze'], ['doubleTap', 'gestures.double_tap']];
const ACTIONS = [
  ['toggleEraserBrush', 'gestures.opt.toggle_eraser'], ['toggleSidebar', 'gestures.opt.toggle_sidebar'],
  ['undo', 'gestures.opt.undo'], ['redo', 'gestures.opt.redo'], ['eyedropper', 'gestures.opt.eyedropper'],
  ['toggleMoveAndZoom', 'gestures.opt.toggle_move_zoom'],
];
const ACTION_NAMES = new Set([...ACTIONS.map(([a]) => a), 'disabled']);
const SAVE_TIMEOUT_MS = 5000;

const m = {
  catalog: null, config: null, revision: null, readOnly: false, locale: null, group: 'app',
  editor: null, recording: null, pending: null, saveGeneration: 0, drag: null, built: false, apps: [],
  saveError: null, // the card ("defaults" or "list") whose last save the host refused or never answered
};
let editorCounter = 0;
const $ = (id) => document.getElementById(id);
const clone = (v) => JSON.parse(JSON.stringify(v));
const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');

// ---------- checks ----------
export function validBinding(b) {
  if (!isRecord(b)) return false;
  if (b.type === 'builtin') return (b.keys === undefined || b.keys === null) && ACTION_NAMES.has(b.action);
  if (b.type === 'key' || b.type === 'alternate') {
    return (b.action === undefined || b.action === null) && Array.isArray(b.keys) && b.keys.length >= 1 && b.keys.length <= 2 && b.keys.every(isChord);
  }
  return false;
}
const optBinding = (b) => b === undefined || b === null || validBinding(b);
function validScenarioList(list) {
  if (!Array.isArray(list)) return false;
  const ids = new Set();
  for (const s of list) {
    if (!isRecord(s) || !isString(s.id) || !s.id || !isString(s.name) || (s.kind !== 'app' && s.kind !== 'web') || typeof s.enabled !== 'boolean') return false;
    if (!isStringList(s.patterns)) return false;
    if (!(s.winExe === undefined || s.winExe === null || isStringList(s.winExe))) return false;
    if (!optBinding(s.squeeze) || !optBinding(s.doubleTap)) return false;
    if (ids.has(s.id)) return false;
    ids.add(s.id);
  }
  return true;
}
export function validPencilSnapshot(snapshot) {
  if (!isRecord(snapshot) || !isRecord(snapshot.settings)) return false;
  const st = snapshot.settings;
  const parts = [st.pencilShortcuts, snapshot.pencilCatalog, st.pencilRevision, st.pencilLoadFailed];
  if (parts.every((p) => p === undefined)) return true;
  const doc = st.pencilShortcuts;
  if (!isRecord(doc) || !(doc.version === undefined || doc.version === 1) || !validBinding(doc.squeeze) || !validBinding(doc.doubleTap) || !validScenarioList(doc.scenarios)) return false;
  const cat = snapshot.pencilCatalog;
  if (!isRecord(cat) || !validScenarioList(cat.defaults) || !validScenarioList(cat.templates)) return false;
  return Number.isSafeInteger(st.pencilRevision) && st.pencilRevision >= 0 && typeof st.pencilLoadFailed === 'boolean';
}
function identities(s) {
  if (s.kind === 'web' || IS_MAC) return Array.isArray(s.patterns) ? s.patterns : [];
  return Array.isArray(s.winExe) ? s.winExe : [];
}
export function isScenarioAvailableOnPlatform(s) {
  return isRecord(s) && identities(s).some((x) => isString(x) && x.trim() !== '');
}

// ---------- labels ----------
function chordText(c) { return formatShortcut(c.keyCode, c.modifiers); }
function bindingLabel(b) {
  if (!b) return t('pencil.inherit');
  if ((b.type === 'key' || b.type === 'alternate') && Array.isArray(b.keys)) return b.keys.map(chordText).join(' ↔ ');
  if (b.type === 'builtin') {
    if (b.action === 'undo') return formatShortcut(KC.z, MOD.COMMAND);
    if (b.action === 'redo') return formatShortcut(KC.z, MOD.COMMAND | MOD.SHIFT);
    const hit = ACTIONS.find(([a]) => a === b.action);
    if (hit) return t(hit[1]);
  }
  return t('gestures.opt.disabled');
}
function bindingValue(b) {
  if (!b) return 'inherit';
  if (b.type === 'key' || b.type === 'alternate') return b.type;
  return ACTION_NAMES.has(b.action) ? b.action : 'disabled';
}
function optionsHtml(withInherit, inheritedLabel) {
  const opts = [];
  if (withInherit) opts.push(['inherit', `${t('pencil.inherit')} (${inheritedLabel})`]);
  for (const [a, k] of ACTIONS) opts.push([a, t(k)]);
  opts.push(['key', t('pencil.key')], ['alternate', t('pencil.alternate')], ['disabled', t('gestures.opt.disabled')]);
  return opts.map(([v, l]) => `<option value="${v}">${esc(l)}</option>`).join('');
}

// ---------- building ----------
function build() {
  const host = $('pencil-root');
  if (!host) return;
  host.innerHTML = `
    <div class="section-group">
      <h2 class="section-title">${esc(t('pencil.defaults'))}</h2>
      <div class="card rows pencil-defaults" id="pencil-defaults">
        ${GESTURES.map(([g, key]) => `
        <div class="row pencil-gesture-row" data-gesture="${g}">
          <div class="row-text"><div class="row-label" data-i18n="${key}">${esc(t(key))}</div></div>
          <div class="row-control pencil-gesture-control">
            <button type="button" class="keycap-btn" id="pencil-cap-${g}" hidden></button>
            <select id="pencil-default-${g}" data-i18n-aria-label="${key}" aria-label="${esc(t(key))}"></select>
          </div>
        </div>`).join('')}
      </div>
      <div class="pencil-error pencil-card-error" id="pencil-defaults-error" role="alert" hidden></div>
      <p class="section-note" data-i18n="pencil.defaultHint">${esc(t('pencil.defaultHint'))}</p>
    </div>
    <div class="section-group">
      <h2 class="section-title" data-i18n="pencil.scenarios">${esc(t('pencil.scenarios'))}</h2>
      <div class="card pencil-scenarios">
        <div class="pencil-toolbar">
          <div class="pencil-tabs" role="tablist">
            <button type="button" role="tab" class="pencil-tab" data-group="app"></button>
            <button type="button" role="tab" class="pencil-tab" data-group="web"></button>
          </div>
          <button type="button" class="btn" id="pencil-add"><span class="btn-icon">${renderIcon('plus.circle')}</span><span data-i18n="pencil.add">${esc(t('pencil.add'))}</span></button>
        </div>
        <p class="pencil-hint" data-i18n="pencil.hint">${esc(t('pencil.hint'))}</p>
        <div class="pencil-error" id="pencil-error" role="alert" hidden></div>
        <div class="scenario-viewport">
          <div class="scenario-head" aria-hidden="true"><span></span><span data-i18n="gestures.squeeze">${esc(t('gestures.squeeze'))}</span><span data-i18n="gestures.double_tap">${esc(t('gestures.double_tap'))}</span><span></span></div>
          <div class="scenario-list" id="scenario-list" role="list"></div>
        </div>
      </div>
    </div>`;
  const dialog = document.createElement('dialog');
  dialog.id = 'pencil-editor';
  dialog.className = 'pencil-editor';
  dialog.setAttribute('aria-labelledby', 'pencil-editor-title');
  document.body.append(dialog);
  for (const [g] of GESTURES) {
    $(`pencil-default-${g}`).addEventListener('change', (e) => onDefaultSelect(g, e.target.value));
    $(`pencil-cap-${g}`).addEventListener('click', () => openGestureEditor(g, null));
  }
  for (const tab of host.querySelectorAll('.pencil-tab')) tab.addEventListener('click', () => { m.group = tab.dataset.group; renderList(); });
  $('pencil-add').addEventListener('click', () => openScenarioEditor(null));
  bindList();
  dialog.addEventListener('cancel', (e) => { e.preventDefault(); if (!m.recording) closeEditor(); });
  dialog.addEventListener('pointerdown', (e) => {
    if (!e.target.closest('.recorder-btn')) stopRecording(false);
    const r = dialog.getBoundingClientRect();
    if (e.target === dialog && (e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom)) closeEditor();
  });
  dialog.addEventListener('keydown', onDialogKey, true);
  window.addEventListener('blur', () => { stopRecording(false); cancelScenarioDrag(); });
  window.addEventListener('pagehide', () => { stopRecording(false); cancelScenarioDrag(); });
  document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') { stopRecording(false); cancelScenarioDrag(); } });
  m.built = true;
}

function fillDefaultSelects() {
  for (const [g] of GESTURES) $(`pencil-default-${g}`).innerHTML = optionsHtml(false);
}

// ---------- rendering ----------
export function renderPencil(snapshot) {
  if (!validPencilSnapshot(snapshot) || !snapshot.settings.pencilShortcuts) return;
  if (!m.built) build();
  if (!m.built) return;
  const st = snapshot.settings;
  if (m.pending) m.pending.receivedSnapshot = true;
  if (m.editor?.awaitingRefresh) { m.editor.revision = st.pencilRevision; m.editor.awaitingRefresh = false; }
  if (m.revision === st.pencilRevision && m.locale === getLocale() && m.readOnly === st.pencilLoadFailed) {
    maybeFinishPending();
    return;
  }
  cancelScenarioDrag();
  m.catalog = clone(snapshot.pencilCatalog);
  const langChanged = m.locale !== getLocale();
  if (langChanged) { fillDefaultSelects(); relabelStatic(); }
  m.config = clone(st.pencilShortcuts);
  m.readOnly = st.pencilLoadFailed;
  m.revision = st.pencilRevision;
  m.locale = getLocale();
  drawControls();
  if (m.editor) refreshEditorState();
  maybeFinishPending();
}
function relabelStatic() {
  for (const el of $('pencil-root').querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of $('pencil-root').querySelectorAll('[data-i18n-aria-label]')) el.setAttribute('aria-label', t(el.dataset.i18nAriaLabel));
}
function drawControls() {
  if (!m.config) return;
  for (const [g] of GESTURES) {
    const b = m.config[g];
    const sel = $(`pencil-default-${g}`);
    sel.value = bindingValue(b);
    sel.disabled = m.readOnly || !!m.pending;
    sel.dispatchEvent(new Event('options-changed'));
    const cap = $(`pencil-cap-${g}`);
    cap.hidden = !b || b.type === 'builtin';
    cap.disabled = m.readOnly || !!m.pending;
    cap.innerHTML = cap.hidden ? '' : b.keys.map((c) => `<kbd>${esc(chordText(c))}</kbd>`).join('<span class="alt-sep">↔</span>');
  }
  $('pencil-add').disabled = m.readOnly;
  showCardError($('pencil-error'), m.readOnly ? 'pencil.loadError' : m.saveError === 'list' ? 'pencil.saveError' : null);
  showCardError($('pencil-defaults-error'), m.saveError === 'defaults' ? 'pencil.saveError' : null);
  renderList();
}
function showCardError(el, key) {
  el.hidden = !key;
  el.textContent = key ? t(key) : '';
}
function available(kind) { return (m.config?.scenarios || []).filter((s) => s.kind === kind && isScenarioAvailableOnPlatform(s)); }
function renderList() {
  if (!m.config) return;
  for (const tab of $('pencil-root').querySelectorAll('.pencil-tab')) {
    const g = tab.dataset.group;
    tab.textContent = `${t(g === 'app' ? 'pencil.apps' : 'pencil.web')} (${available(g).length})`;
    tab.classList.toggle('selected', g === m.group);
    tab.setAttribute('aria-selected', String(g === m.group));
  }
  const list = $('scenario-list');
  const shown = available(m.group);
  const keep = new Map([...list.children].map((el) => [el.dataset.id, el]));
  const wanted = new Set(shown.map((s) => s.id));
  for (const [id, el] of keep) if (!wanted.has(id)) el.remove();
  let prev = null;
  for (const s of shown) {
    let row = keep.get(s.id);
    if (!row) {
      row = document.createElement('div');
      row.className = 'scenario-row';
      row.dataset.id = s.id;
      row.setAttribute('role', 'listitem');
      row.innerHTML = `<button type="button" class="scenario-edit" draggable="true"><span class="scenario-icon">${renderIcon(s.kind === 'web' ? 'globe' : 'app')}</span><span class="scenario-name"></span></button>
        <button type="button" class="keycap-cell" data-gesture="squeeze"></button>
        <button type="button" class="keycap-cell" data-gesture="doubleTap"></button>
        <label class="switch switch-small"><input type="checkbox" role="switch"><span class="switch-track"></span></label>`;
    }
    row.classList.toggle('disabled-scenario', !s.enabled);
    row.querySelector('.scenario-name').textContent = s.name;
    const edit = row.querySelector('.scenario-edit');
    edit.title = `${s.name} · ${identities(s).join(', ')} · ${t('pencil.reorder', { shortcut: 'Alt+↑/↓' })}`;
    edit.disabled = false;
    edit.draggable = !m.readOnly && !m.pending;
    for (const [g] of GESTURES) {
      const cell = row.querySelector(`.keycap-cell[data-gesture="${g}"]`);
      const own = s[g];
      cell.textContent = bindingLabel(own || null);
      cell.classList.toggle('inherited', !own);
      cell.title = own ? bindingLabel(own) : `${t('pencil.inherit')} (${bindingLabel(m.config[g])})`;
      cell.disabled = m.readOnly;
    }
    const sw = row.querySelector('input');
    sw.checked = !!s.enabled;
    sw.disabled = m.readOnly || !!m.pending;
    sw.setAttribute('aria-label', t('pencil.enable', { name: s.name }));
    const anchor = prev ? prev.nextSibling : list.firstChild;
    if (anchor !== row) list.insertBefore(row, anchor);
    prev = row;
  }
}

// ---------- list interactions ----------
function bindList() {
  const list = $('scenario-list');
  list.addEventListener('change', (e) => {
    const row = e.target.closest('.scenario-row');
    if (!row || e.target.type !== 'checkbox') return;
    const doc = clone(m.config);
    const s = doc.scenarios.find((x) => x.id === row.dataset.id);
    if (!s) return;
    s.enabled = e.target.checked;
    save(doc, 'list');
  });
  list.addEventListener('click', (e) => {
    const row = e.target.closest('.scenario-row');
    if (!row || e.target.closest('.switch')) return;
    const cell = e.target.closest('.keycap-cell');
    const s = m.config.scenarios.find((x) => x.id === row.dataset.id);
    if (s) openScenarioEditor(s, cell?.dataset.gesture || null);
  });
  list.addEventListener('keydown', (e) => {
    const edit = e.target.closest('.scenario-edit');
    if (!edit || !e.altKey || (e.key !== 'ArrowUp' && e.key !== 'ArrowDown')) return;
    e.preventDefault();
    const ids = available(m.group).map((s) => s.id);
    const id = edit.closest('.scenario-row').dataset.id;
    const i = ids.indexOf(id), j = i + (e.key === 'ArrowUp' ? -1 : 1);
    if (j < 0 || j >= ids.length) return;
    [ids[i], ids[j]] = [ids[j], ids[i]];
    reorder(ids);
    requestAnimationFrame(() => list.querySelector(`.scenario-row[data-id="${CSS.escape(id)}"] .scenario-edit`)?.focus());
  });
  list.addEventListener('dragstart', (e) => {
    const row = e.target.closest('.scenario-row');
    if (!row || m.readOnly || m.pending) { e.preventDefault(); return; }
    m.drag = { id: row.dataset.id, order: available(m.group).map((s) => s.id) };
    row.classList.add('dragging');
    e.dataTransfer.effectAllowed = 'move';
    e.dataTransfer.setData('text/plain', row.dataset.id);
  });
  list.addEventListener('dragover', (e) => {
    if (!m.drag) return;
    e.preventDefault();
    const rows = [...list.querySelectorAll('.scenario-row')];
    const dragged = rows.find((r) => r.dataset.id === m.drag.id);
    const others = rows.filter((r) => r !== dragged);
    const after = others.find((r) => { const b = r.getBoundingClientRect(); return e.clientY < b.top + b.height / 2; });
    if ((after || null) === dragged.nextElementSibling) return;
    const before = new Map(rows.map((r) => [r, r.getBoundingClientRect().top]));
    list.insertBefore(dragged, after || null);
    if (!window.matchMedia?.('(prefers-reduced-motion: reduce)').matches) {
      for (const r of rows) { const dy = before.get(r) - r.getBoundingClientRect().top; if (r !== dragged && Math.abs(dy) > 1) r.animate([{ transform: `translateY(${dy}px)` }, { transform: 'none' }], { duration: 145, easing: 'ease-out' }); }
    }
  });
  list.addEventListener('drop', (e) => {
    if (!m.drag) return;
    e.preventDefault();
    const ids = [...list.querySelectorAll('.scenario-row')].map((r) => r.dataset.id);
    m.drag = null;
    for (const r of list.querySelectorAll('.dragging')) r.classList.remove('dragging');
    reorder(ids);
  });
  list.addEventListener('dragend', () => { if (m.drag) cancelScenarioDrag(); });
}
function reorder(ids) {
  if (m.readOnly || m.pending || m.drag) return;
  const shown = available(m.group).map((s) => s.id);
  if (ids.length !== shown.length || new Set(ids).size !== ids.length || !ids.every((id) => shown.includes(id))) return;
  const doc = clone(m.config);
  const positions = doc.scenarios.map((s, i) => (shown.includes(s.id) ? i : -1)).filter((i) => i >= 0);
  const byId = new Map(doc.scenarios.map((s) => [s.id, s]));
  let changed = false;
  positions.forEach((pos, k) => { if (doc.scenarios[pos].id !== ids[k]) changed = true; doc.scenarios[pos] = byId.get(ids[k]); });
  if (changed) save(doc, 'list'); else renderList();
}
export function cancelScenarioDrag() {
  if (!m.drag) return;
  m.drag = null;
  const list = $('scenario-list');
  if (!list) return;
  for (const r of list.querySelectorAll('.dragging')) r.classList.remove('dragging');
  const order = available(m.group).map((s) => s.id);
  for (const id of order) { const r = list.querySelector(`.scenario-row[data-id="${CSS.escape(id)}"]`); if (r) list.append(r); }
}
export function revealScenario(id) {
  const s = m.config?.scenarios.find((x) => x.id === id);
  if (!s) return null;
  if (m.group !== s.kind) { m.group = s.kind; renderList(); }
  return $('scenario-list').querySelector(`.scenario-row[data-id="${CSS.escape(id)}"]`);
}

function onDefaultSelect(g, value) {
  if (m.readOnly) { drawControls(); return; }
  if (value === 'key' || value === 'alternate') { openGestureEditor(g, value); return; }
  const doc = clone(m.config);
  doc[g] = { type: 'builtin', action: value };
  save(doc, 'defaults');
}

// ---------- editor dialog ----------
export function pencilEditorOpen() { return !!m.editor; }
function announce() { document.dispatchEvent(new Event('pencilEditorChanged')); }
function shapeBinding(form, old) {
  if (form === 'key' || form === 'alternate') {
    const n = form === 'key' ? 1 : 2;
    const keys = [];
    for (let i = 0; i < n; i++) keys.push(old?.keys?.[i] && isChord(old.keys[i]) ? { ...old.keys[i] } : null);
    return { type: form, keys };
  }
  if (form === 'inherit') return null;
  return { type: 'builtin', action: form };
}
function canOpen(s) {
  if (m.readOnly || m.pending) return false;
  return !s || isScenarioAvailableOnPlatform(s);
}
function openGestureEditor(g, form) {
  if (!canOpen(null)) { drawControls(); return; }
  const current = m.config[g];
  const draft = form ? shapeBinding(form, current) : clone(current);
  m.editor = { gesture: g, draft, id: String(++editorCounter), revision: m.revision, awaitingRefresh: false };
  showEditor();
}
function randomId() {
  const a = new Uint32Array(4);
  crypto.getRandomValues(a);
  return [...a].join('-');
}
function openScenarioEditor(s, focusGesture = null) {
  if (!canOpen(s)) return;
  const draft = s ? clone(s) : { id: randomId(), name: '', kind: m.group, enabled: true, patterns: [], winExe: [] };
  m.editor = { gesture: null, draft, isNew: !s, id: String(++editorCounter), revision: m.revision, awaitingRefresh: false, focusGesture, runningName: null };
  m.apps = [];
  showEditor();
  if (draft.kind === 'app' && !isBuiltinDefault(draft.id)) postNative('runningApps', { id: m.editor.id });
}
function isBuiltinDefault(id) {
  return (m.catalog?.defaults || []).some((d) => d.id === id && isScenarioAvailableOnPlatform(d));
}
function bindingBlock(g, labelKey, binding, withInherit) {
  const value = bindingValue(binding);
  const recorders = binding && (binding.type === 'key' || binding.type === 'alternate')
    ? `<div class="recorders">${binding.keys.map((c, i) => `${i ? '<span class="alt-sep">↔</span>' : ''}<button type="button" class="recorder-btn" data-gesture="${g}" data-index="${i}">${c ? `<kbd>${esc(chordText(c))}</kbd>` : esc(t('pencil.record'))}</button>`).join('')}</div>` : '';
  return `<div class="binding-block" data-gesture="${g}">
      <label class="field-label" for="pe-select-${g}">${esc(t(labelKey))}</label>
      <select id="pe-select-${g}" data-gesture="${g}">${optionsHtml(withInherit, bindingLabel(m.config[g]))}</select>
      ${recorders}
      <input type="hidden" value="${esc(value)}">
    </div>`;
}
function showEditor() {
  const dialog = $('pencil-editor');
  const e = m.editor;
  const d = e.draft;
  let title, fields = '', blocks = '', tools = '';
  if (e.gesture) {
    const key = GESTURES.find(([g]) => g === e.gesture)[1];
    title = t(key);
    blocks = bindingBlock(e.gesture, 'pencil.action', d, false);
  } else {
    const builtin = isBuiltinDefault(d.id);
    title = builtin ? d.name : t(e.isNew ? 'pencil.add' : 'pencil.edit');
    if (!builtin) {
      fields += `<label class="field"><span class="field-label">${esc(t('pencil.name'))}</span><input type="text" id="pe-name" maxlength="256" value="${esc(d.name)}"></label>`;
      if (d.kind === 'web') {
        fields += `<label class="field"><span class="field-label">${esc(t('pencil.keyword'))}</span><input type="text" id="pe-keywords" maxlength="256" placeholder="Excalidraw" value="${esc((d.patterns || []).join(', '))}"></label>`;
      } else {
        const idList = IS_MAC ? d.patterns : d.winExe;
        fields += `<div class="field"><span class="field-label">${esc(t('pencil.choose'))}</span><div class="app-chooser-row"><select id="pe-app">${appChooserOptions()}</select><button type="button" class="btn" id="pe-browse">${esc(t('pencil.browse'))}</button></div></div>
          <label class="field"><span class="field-label">${esc(t('pencil.identity'))}</span><input type="text" id="pe-identity" value="${esc((idList || []).join(', '))}"></label>`;
      }
    } else {
      tools += `<button type="button" class="btn btn-ghost" id="pe-restore">${esc(t('pencil.restore'))}</button>`;
    }
    if (!e.isNew && !builtin) tools += `<button type="button" class="btn btn-destructive-ghost" id="pe-delete">${esc(t('pencil.delete'))}</button>`;
    blocks = GESTURES.map(([g, key]) => bindingBlock(g, key, d[g] || null, true)).join('');
  }
  dialog.innerHTML = `<form method="dialog" class="pe-form">
      <h2 class="modal-title" id="pencil-editor-title">${esc(title)}</h2>
      <div class="pe-body">
        ${fields ? `<div class="pe-fields">${fields}</div>` : ''}
        <div class="pe-blocks">${blocks}</div>
        <div class="pencil-error pe-error" id="pe-error" role="alert" hidden></div>
      </div>
      <div class="modal-foot"><div class="pe-tools">${tools}</div><span class="spacer"></span>
        <button type="button" class="btn" id="pe-cancel">${esc(t('modal.cancel'))}</button>
        <button type="submit" class="btn btn-primary" id="pe-save">${esc(t('pencil.save'))}</button></div>
    </form>`;
  for (const sel of dialog.querySelectorAll('.binding-block select')) {
    const g = sel.dataset.gesture;
    sel.value = bindingValue(e.gesture ? d : d[g] || null);
    sel.addEventListener('change', () => onBlockSelect(g, sel.value));
  }
  for (const rec of dialog.querySelectorAll('.recorder-btn')) {
    rec.addEventListener('click', () => toggleRecording(rec));
    rec.addEventListener('blur', () => { if (m.recording?.button === rec) stopRecording(false); });
  }
  dialog.querySelector('form').addEventListener('submit', (ev) => { ev.preventDefault(); submit(); });
  $('pe-cancel').addEventListener('click', closeEditor);
  $('pe-name')?.addEventListener('input', (ev) => { d.name = ev.target.value; refreshEditorState(); });
  $('pe-keywords')?.addEventListener('input', (ev) => { d.patterns = splitList(ev.target.value); refreshEditorState(); });
  $('pe-identity')?.addEventListener('input', (ev) => { if (IS_MAC) d.patterns = splitList(ev.target.value); else d.winExe = splitList(ev.target.value); refreshEditorState(); });
  $('pe-browse')?.addEventListener('click', () => postNative('pickApp', { id: e.id }));
  $('pe-app')?.addEventListener('change', (ev) => onAppChoice(ev.target.value));
  $('pe-restore')?.addEventListener('click', () => {
    const original = m.catalog.defaults.find((x) => x.id === d.id);
    if (original) { e.draft = clone(original); showEditor(); }
  });
  $('pe-delete')?.addEventListener('click', () => {
    const doc = clone(m.config);
    doc.scenarios = doc.scenarios.filter((x) => x.id !== d.id);
    save(doc, 'list');
  });
  if (!dialog.open) dialog.showModal();
  announce();
  refreshEditorState();
  const focusSel = e.focusGesture ? $(`pe-select-${e.focusGesture}`) : null;
  const target = focusSel?._button || focusSel || $('pe-name') || dialog.querySelector('.binding-block select')?._button;
  requestAnimationFrame(() => target?.focus());
}
function splitList(text) { return text.split(',').map((x) => x.trim()).filter(Boolean); }
function appChooserOptions() {
  const d = m.editor.draft;
  const first = `<option value="" disabled selected>${esc(m.editor.runningName || d.name || t('pencil.choose'))}</option>`;
  const templates = (m.catalog?.templates || []).filter((x) => x.kind === 'app' && isScenarioAvailableOnPlatform(x));
  const tpl = templates.length ? `<optgroup label="${esc(t('pencil.templates'))}">${templates.map((x, i) => `<option value="tpl:${i}">${esc(x.name)}</option>`).join('')}</optgroup>` : '';
  const run = m.apps.length ? `<optgroup label="${esc(t('pencil.running'))}">${m.apps.map((x, i) => `<option value="run:${i}">${esc(x.name)}</option>`).join('')}</optgroup>` : '';
  return first + tpl + run;
}
function validApp(a) {
  if (!isRecord(a) || !isString(a.name) || !a.name.trim()) return false;
  if (!optBinding(a.squeeze) || !optBinding(a.doubleTap)) return false;
  if (a.macBundle !== undefined && !isString(a.macBundle)) return false;
  if (a.patterns !== undefined && !isStringList(a.patterns)) return false;
  if (a.winExe !== undefined && !isString(a.winExe) && !isStringList(a.winExe)) return false;
  if (!IS_MAC) { const w = isString(a.winExe) ? [a.winExe] : a.winExe; if (!Array.isArray(w) || !w.some((x) => x.trim())) return false; }
  return true;
}
function applyApp(app, isTemplate) {
  const e = m.editor;
  if (!e || e.gesture) return;
  if (!validApp(app)) { showError('pencil.appError'); return; }
  const d = e.draft;
  d.patterns = Array.isArray(app.patterns) ? [...app.patterns] : isString(app.macBundle) ? [app.macBundle] : [];
  delete d.legacyPrefix;
  d.winExe = isString(app.winExe) ? [app.winExe] : Array.isArray(app.winExe) ? [...app.winExe] : [];
  d.name = app.name;
  if (isTemplate) {
    if (app.squeeze) d.squeeze = clone(app.squeeze); else delete d.squeeze;
    if (app.doubleTap) d.doubleTap = clone(app.doubleTap); else delete d.doubleTap;
    e.runningName = null;
  } else e.runningName = app.name;
  showEditor();
}
function onAppChoice(value) {
  const [kind, idx] = value.split(':');
  if (kind === 'tpl') { const list = (m.catalog?.templates || []).filter((x) => x.kind === 'app' && isScenarioAvailableOnPlatform(x)); applyApp(list[Number(idx)], true); }
  else if (kind === 'run') applyApp(m.apps[Number(idx)], false);
}
function onBlockSelect(g, value) {
  const e = m.editor;
  if (!e) return;
  stopRecording(false);
  if (e.gesture) e.draft = shapeBinding(value, e.draft);
  else { const b = shapeBinding(value, e.draft[g]); if (b) e.draft[g] = b; else delete e.draft[g]; }
  showEditor();
}
function showError(key) {
  const el = $('pe-error');
  if (!el) return;
  el.hidden = !key;
  el.textContent = key ? t(key) : '';
}
function draftComplete() {
  const e = m.editor;
  const d = e.draft;
  const bindings = e.gesture ? [d] : GESTURES.map(([g]) => d[g]);
  if (bindings.some((b) => b && Array.isArray(b.keys) && b.keys.some((c) => !c))) return false;
  if (!e.gesture && (!d.name.trim() || !isScenarioAvailableOnPlatform(d))) return false;
  return true;
}
function refreshEditorState() {
  const btn = $('pe-save');
  if (!btn || !m.editor) return;
  btn.disabled = m.readOnly || !!m.pending || !!m.recording || !draftComplete();
}
export function closeEditor() {
  if (!m.editor) return;
  stopRecording(false);
  m.editor = null;
  const dialog = $('pencil-editor');
  if (dialog?.open) dialog.close();
  if (dialog) dialog.innerHTML = '';
  announce();
}
function submit() {
  const e = m.editor;
  if (!e || $('pe-save').disabled) return;
  const doc = clone(m.config);
  if (e.gesture) doc[e.gesture] = clone(e.draft);
  else {
    const s = clone(e.draft);
    s.name = s.name.trim();
    const i = doc.scenarios.findIndex((x) => x.id === s.id);
    if (i >= 0) doc.scenarios[i] = s; else doc.scenarios.unshift(s);
  }
  save(doc, e.gesture ? 'defaults' : 'list');
}

// ---------- key recording ----------
function toggleRecording(button) {
  if (m.recording?.button === button) { stopRecording(false); return; }
  stopRecording(false);
  m.recording = { gesture: button.dataset.gesture, index: Number(button.dataset.index), button, text: button.innerHTML, label: button.getAttribute('aria-label') };
  button.classList.add('listening');
  button.textContent = t('pencil.listening');
  postNative('setKeyRecording', { active: true, owner: 'pencil' });
  refreshEditorState();
}
function stopRecording(keepFocus) {
  const r = m.recording;
  if (!r) return;
  m.recording = null;
  postNative('setKeyRecording', { active: false, owner: 'pencil' });
  if (r.button.isConnected) {
    r.button.classList.remove('listening');
    r.button.innerHTML = r.text;
    if (keepFocus) r.button.focus();
  }
  refreshEditorState();
}
function takeChord(chord) {
  const r = m.recording;
  if (!r || !isChord(chord)) return;
  const { gesture, index } = r;
  stopRecording(false);
  if (chord.keyCode === KC.escape && chord.modifiers === 0) { r.button.focus(); return; }
  const e = m.editor;
  const binding = e.gesture ? e.draft : e.draft[gesture];
  if (!binding || !Array.isArray(binding.keys)) return;
  binding.keys[index] = { keyCode: chord.keyCode, modifiers: chord.modifiers };
  showEditor();
  requestAnimationFrame(() => $('pencil-editor').querySelector(`.recorder-btn[data-gesture="${gesture}"][data-index="${index}"]`)?.focus());
}
function onDialogKey(e) {
  if (m.recording) {
    e.preventDefault(); e.stopPropagation();
    const mods = eventModifiers(e);
    if (e.key === 'Escape' && mods === 0) { stopRecording(true); return; }
    if (e.repeat) return;
    const code = eventToKeyCode(e);
    if (code !== null && code !== undefined) takeChord({ keyCode: code, modifiers: mods & 15 });
    return;
  }
  if (e.key === 'Escape' && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey) {
    if (document.querySelector('.select-list')) return;
    e.preventDefault(); e.stopPropagation();
    closeEditor();
  }
}

// ---------- saving ----------
// `card` is where a failure shows when no editor is open: "defaults" or "list".
function save(doc, card) {
  if (m.pending || m.readOnly) { drawControls(); return false; }
  const generation = ++m.saveGeneration;
  const revision = m.editor ? m.editor.revision : m.revision;
  const unchanged = JSON.stringify(doc) === JSON.stringify(m.config);
  const pending = { generation, editorId: m.editor?.id ?? null, card, revision, unchanged, receivedSnapshot: false, timer: 0, answer: null };
  m.saveError = null;
  if (!postNative('savePencilShortcuts', { generation, revision, config: clone(doc) })) { m.pending = pending; finish(false); return false; }
  m.pending = pending;
  pending.timer = setTimeout(() => {
    if (m.pending !== pending) return;
    if (m.editor) m.editor.awaitingRefresh = true;
    finish(false);
    postNative('ready');
  }, SAVE_TIMEOUT_MS);
  drawControls();
  refreshEditorState();
  return true;
}
function maybeFinishPending() {
  const p = m.pending;
  if (!p || !p.answer) return;
  if (p.answer.generation === undefined) {
    if (!p.receivedSnapshot) return;
    if (p.answer.saved && !p.unchanged && !(m.revision > p.revision)) return;
  }
  finish(p.answer.saved);
}
function finish(saved) {
  const p = m.pending;
  if (!p) return;
  clearTimeout(p.timer);
  m.pending = null;
  // A failure shows in the open editor, else on the card where the change was made.
  m.saveError = !saved && !m.editor ? p.card : null;
  drawControls();
  if (saved) {
    if (m.editor && m.editor.id === p.editorId) closeEditor();
  } else if (m.editor) {
    if (!m.editor.awaitingRefresh) m.editor.revision = m.revision;
    showError('pencil.saveError');
    refreshEditorState();
  }
}

// ---------- host events ----------
export function pencilEvent(event, data) {
  switch (event) {
    case 'pencilSaved': {
      const p = m.pending;
      if (!p || !isRecord(data) || typeof data.saved !== 'boolean') return;
      if (data.generation !== undefined && data.generation !== null) {
        if (data.generation !== p.generation) return;
        p.answer = { saved: data.saved, generation: data.generation };
      } else p.answer = { saved: data.saved };
      maybeFinishPending();
      break;
    }
    case 'pencilKey':
      takeChord(data);
      break;
    case 'pickedApp':
      if (!isRecord(data) || !m.editor || data.id !== m.editor.id || data.name === undefined) return;
      applyApp({ name: data.name, winExe: data.winExe }, false);
      break;
    case 'runningApps':
      if (!isRecord(data) || !m.editor || data.id !== m.editor.id || !Array.isArray(data.apps)) return;
      m.apps = data.apps.filter((a) => isRecord(a) && isString(a.name));
      { const sel = $('pe-app'); if (sel) sel.innerHTML = appChooserOptions(); }
      break;
    default:
      break;
  }
}
