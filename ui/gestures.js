// Gestures pane: what the tablet's multi-touch gestures do.
import { isString } from './bridge.js';
import { t } from './i18n.js';
import { renderIfChanged, workspace, sendSetting } from './state.js';
import { $, fillSelect } from './dom.js';

export function fillGestureOptions() {
  const taps = [['undo', t('gestures.opt.undo')], ['redo', t('gestures.opt.redo')], ['toggleSidebar', t('gestures.opt.toggle_sidebar')], ['disabled', t('gestures.opt.disabled')]];
  const holds = [['option', t('gestures.hold.option')], ['shift', t('gestures.hold.shift')], ['space', t('gestures.hold.space')], ['command', t('gestures.hold.command')], ['control', t('gestures.hold.control')], ['disabled', t('gestures.opt.disabled')]];
  for (const s of document.querySelectorAll('select[data-localized="tap"]')) fillSelect(s, taps);
  for (const s of document.querySelectorAll('select[data-localized="hold"]')) fillSelect(s, holds);
}

export function renderGestures() {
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

export function bindGestures() {
  $('panzoom-toggle').addEventListener('change', (e) => sendSetting({ twoFingerPanZoomEnabled: e.target.checked }));
  for (const sel of document.querySelectorAll('#pane-gestures select[data-gesture]')) sel.addEventListener('change', () => sendSetting({ [sel.dataset.gesture]: sel.value }));
}
