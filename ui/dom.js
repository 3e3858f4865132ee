// Small document helpers shared by the shell and the panes.
import { renderIcon } from './icons.js';

export const $ = (id) => document.getElementById(id);

export function setText(el, text) { if (el && el.textContent !== text) el.textContent = text; }

// Host-provided text that enters markup.
export function escapeHtml(text, attr = false) {
  let out = String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  if (attr) out = out.replace(/'/g, '&#39;');
  return out;
}

export function drawSymbols(scope = document) {
  for (const el of scope.querySelectorAll('[data-symbol]')) {
    if (el.dataset.drawn === el.dataset.symbol) continue;
    el.insertAdjacentHTML('afterbegin', renderIcon(el.dataset.symbol));
    el.dataset.drawn = el.dataset.symbol;
  }
}
export function setSymbol(el, name) {
  el.dataset.symbol = name;
  el.querySelector('svg')?.remove();
  el.insertAdjacentHTML('afterbegin', renderIcon(name));
  el.dataset.drawn = name;
}

// Marks the button of a segmented control whose value is `value`.
export function setSegmented(el, value) {
  for (const b of el.querySelectorAll('button[data-value]')) {
    const on = b.dataset.value === value;
    b.classList.toggle('selected', on);
    b.setAttribute('aria-pressed', String(on));
  }
}

// Replaces a select's options, keeping its value when it is still offered.
export function fillSelect(select, options) {
  const value = select.value;
  select.replaceChildren(...options.map(([v, label]) => { const o = document.createElement('option'); o.value = v; o.textContent = label; return o; }));
  if (options.some(([v]) => v === value)) select.value = value;
  select.dispatchEvent(new Event('options-changed'));
}
