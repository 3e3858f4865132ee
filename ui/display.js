// Display pane: Extend or Mirror, the mode's own rows, picture quality and
// colour profile. The connection card at its top is the shell's (status.js).
import { postNative } from './bridge.js';
import { t } from './i18n.js';
import { renderIfChanged, snap, settings, sendSetting } from './state.js';
import { $, setText, setSegmented, fillSelect } from './dom.js';
import { bindSegmented } from './controls.js';
import { isFiniteNumber } from './checks.js';

export function fillDisplayOptions() {
  fillSelect($('quality-select'), [['lowLatency', t('display.quality.low_latency')], ['balanced', t('display.quality.balanced')], ['highDetail', t('display.quality.high_detail')]]);
  fillSelect($('color-select'), [['displayP3', t('display.color.p3')], ['sRGB', t('display.color.srgb')]]);
}

export function renderDisplay() {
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

export function bindDisplay() {
  for (const card of document.querySelectorAll('.mode-card')) card.addEventListener('click', () => sendSetting({ displayMode: card.dataset.mode }));
  bindSegmented($('seg-orientation'));
  bindSegmented($('seg-scaling'));
  $('arrangement-btn').addEventListener('click', () => postNative('openSystemSettings', { target: 'displays' }));
  $('mirror-source').addEventListener('change', (e) => sendSetting({ selectedDisplayUUID: e.target.value }));
  $('reset-zoom-btn').addEventListener('click', () => postNative('resetMoveAndZoom'));
  $('quality-select').addEventListener('change', (e) => sendSetting({ qualityMode: e.target.value }));
  $('color-select').addEventListener('change', (e) => sendSetting({ colorProfile: e.target.value }));
}
