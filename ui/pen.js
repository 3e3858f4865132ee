// Pencil pane, pen parts: the pressure curve with its presets and draggable
// points, stroke smoothing, the desktop cursor and the local line preview.
// The pencil shortcuts below them are pencil.js.
import { state, renderIfChanged, settings, isStreaming, pageVisible, sendSetting } from './state.js';
import { $, setText, setSegmented } from './dom.js';
import { bindSegmented } from './controls.js';

export const PRESSURE_PRESETS = {
  linear: [[0, 0], [0.33, 0.33], [0.67, 0.67], [1, 1]],
  light: [[0, 0], [0.25, 0.45], [0.6, 0.82], [1, 1]],
  standard: [[0, 0], [0.3, 0.36], [0.65, 0.72], [1, 1]],
  firm: [[0, 0], [0.4, 0.18], [0.75, 0.55], [1, 1]],
};

export function normalizePoints(points) {
  const list = points.map((p) => ({ x: Math.min(1, Math.max(0, p.x)), y: Math.min(1, Math.max(0, p.y)) }))
    .sort((a, b) => a.x - b.x);
  if (!list.length || list[0].x > 0) list.unshift({ x: 0, y: 0 });
  if (list[list.length - 1].x < 1) list.push({ x: 1, y: 1 });
  for (let i = 1; i < list.length; i++) if (list[i].y < list[i - 1].y) list[i].y = list[i - 1].y;
  return list;
}

export function evaluateCurve(points, pressure) {
  const n = points.length;
  const xs = points.map((p) => p.x), ys = points.map((p) => p.y);
  const secants = [];
  for (let i = 0; i < n - 1; i++) { const dx = xs[i + 1] - xs[i]; secants.push(dx <= 1e-9 ? 0 : (ys[i + 1] - ys[i]) / dx); }
  const tangents = new Array(n).fill(0);
  if (n >= 2) {
    tangents[0] = secants[0];
    tangents[n - 1] = secants[n - 2];
    for (let i = 1; i < n - 1; i++) tangents[i] = secants[i - 1] === 0 || secants[i] === 0 ? 0 : (secants[i - 1] + secants[i]) / 2;
    for (let i = 0; i < n - 1; i++) {
      if (Math.abs(secants[i]) <= 1e-9) { tangents[i] = 0; tangents[i + 1] = 0; continue; }
      const a = tangents[i] / secants[i], b = tangents[i + 1] / secants[i];
      const h = Math.hypot(a, b);
      if (h > 3) { const k = 3 / h; tangents[i] = k * a * secants[i]; tangents[i + 1] = k * b * secants[i]; }
    }
  }
  let p = Number.isFinite(pressure) ? Math.min(1, Math.max(0, pressure)) : 0;
  if (p <= xs[0]) return ys[0];
  if (p >= xs[n - 1]) return ys[n - 1];
  let i = 0;
  while (i < n - 2 && p > xs[i + 1]) i++;
  const w = xs[i + 1] - xs[i];
  if (w <= 1e-9) return ys[i + 1];
  if (n === 2) return ys[0] + (ys[1] - ys[0]) * ((p - xs[0]) / w);
  const tt = (p - xs[i]) / w, t2 = tt * tt, t3 = t2 * tt;
  const v = (2 * t3 - 3 * t2 + 1) * ys[i] + (t3 - 2 * t2 + tt) * w * tangents[i] + (-2 * t3 + 3 * t2) * ys[i + 1] + (t3 - t2) * w * tangents[i + 1];
  const lo = Math.min(ys[i], ys[i + 1]), hi = Math.max(ys[i], ys[i + 1]);
  return Math.min(hi, Math.max(lo, v));
}

function pointsInUse() {
  const st = settings();
  if (st?.pressurePreset === 'custom' && Array.isArray(st.customPressurePoints)) return normalizePoints(st.customPressurePoints);
  const preset = PRESSURE_PRESETS[st?.pressurePreset] || PRESSURE_PRESETS.linear;
  return preset.map(([x, y]) => ({ x, y }));
}

const PAD = 16;
function curveGeometry() {
  const canvas = $('curve-canvas');
  const rect = canvas.getBoundingClientRect();
  const w = rect.width || 200, h = rect.height || 120;
  return { canvas, rect, w, h, iw: w - 2 * PAD, ih: h - 2 * PAD };
}
export function drawCurve() {
  const { canvas, w, h, iw, ih } = curveGeometry();
  const dpr = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) { canvas.width = Math.round(w * dpr); canvas.height = Math.round(h * dpr); }
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const css = getComputedStyle(document.documentElement);
  const color = (name) => css.getPropertyValue(name).trim() || '#888';
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, h);
  const X = (x) => PAD + x * iw, Y = (y) => PAD + (1 - y) * ih;
  ctx.strokeStyle = color('--card-border'); ctx.lineWidth = 1;
  ctx.beginPath();
  for (const f of [0.25, 0.5, 0.75]) { ctx.moveTo(X(f), Y(0)); ctx.lineTo(X(f), Y(1)); ctx.moveTo(X(0), Y(f)); ctx.lineTo(X(1), Y(f)); }
  ctx.stroke();
  ctx.strokeRect(X(0), Y(1), iw, ih);
  ctx.setLineDash([4, 4]); ctx.strokeStyle = color('--text-tertiary');
  ctx.beginPath(); ctx.moveTo(X(0), Y(0)); ctx.lineTo(X(1), Y(1)); ctx.stroke(); ctx.setLineDash([]);
  const points = pointsInUse();
  ctx.strokeStyle = color('--accent'); ctx.lineWidth = 2.2; ctx.lineJoin = 'round'; ctx.lineCap = 'round';
  ctx.beginPath();
  for (let i = 0; i <= 64; i++) { const p = i / 64; const y = evaluateCurve(points, p); i ? ctx.lineTo(X(p), Y(y)) : ctx.moveTo(X(p), Y(y)); }
  ctx.stroke();
  points.forEach((pt, i) => {
    ctx.beginPath(); ctx.arc(X(pt.x), Y(pt.y), state.draggingPointIndex === i ? 6.5 : 5, 0, Math.PI * 2);
    ctx.fillStyle = color('--card'); ctx.fill(); ctx.lineWidth = 2; ctx.strokeStyle = color('--accent'); ctx.stroke();
  });
  const tel = state.telemetry;
  if (isStreaming() && pageVisible() && tel && tel.lastPressure > 0.01) {
    ctx.beginPath(); ctx.arc(X(tel.lastPressure), Y(tel.lastMappedPressure), 4.5, 0, Math.PI * 2);
    ctx.fillStyle = color('--success'); ctx.fill();
  }
}

function bindCurveDrag() {
  const canvas = $('curve-canvas');
  const toUnit = (e) => { const { rect, iw, ih } = curveGeometry(); return { x: (e.clientX - rect.left - PAD) / iw, y: 1 - (e.clientY - rect.top - PAD) / ih }; };
  canvas.addEventListener('pointerdown', (e) => {
    if (!state.snapshot || e.button !== 0) return;
    const points = pointsInUse();
    const u = toUnit(e);
    let best = -1, bestD = 0.09;
    for (let i = 1; i < points.length - 1; i++) { const d = Math.hypot(points[i].x - u.x, points[i].y - u.y); if (d < bestD) { bestD = d; best = i; } }
    if (best < 0) return;
    state.draggingPointIndex = best;
    state.dragPoints = points;
    canvas.setPointerCapture(e.pointerId);
    drawCurve();
  });
  canvas.addEventListener('pointermove', (e) => {
    if (state.draggingPointIndex === null) return;
    const i = state.draggingPointIndex;
    const pts = state.dragPoints.map((p) => ({ ...p }));
    const u = toUnit(e);
    pts[i] = { x: Math.min(pts[i + 1].x - 0.05, Math.max(pts[i - 1].x + 0.05, u.x)), y: Math.min(1, Math.max(0, u.y)) };
    const normalized = normalizePoints(pts);
    state.dragPoints = normalized;
    state.snapshot = { ...state.snapshot, settings: { ...settings(), pressurePreset: 'custom', customPressurePoints: normalized } };
    setSegmented($('seg-curve'), 'custom');
    drawCurve();
    sendSetting({ pressurePreset: 'custom', customPressurePoints: normalized, coalesce: true });
  });
  const end = () => { if (state.draggingPointIndex !== null) { state.draggingPointIndex = null; state.dragPoints = null; drawCurve(); } };
  canvas.addEventListener('pointerup', end);
  canvas.addEventListener('pointercancel', end);
  canvas.addEventListener('lostpointercapture', end);
}

export function renderPen() {
  const st = settings();
  renderIfChanged('pen', [st.pressurePreset, st.customPressurePoints, st.strokeSmoothing, st.hideCursorWhileDrawing,
    st.linePreviewEnabled, st.linePreviewColor, st.linePreviewWidthPt, st.linePreviewFadeMs], () => {
    setSegmented($('seg-curve'), st.pressurePreset || 'linear');
    const sm = $('smoothing-range');
    sm.value = String(Math.round((st.strokeSmoothing ?? 0) * 100));
    setText($('smoothing-value'), `${sm.value} %`);
    $('hide-cursor-toggle').checked = !!st.hideCursorWhileDrawing;
    $('preview-toggle').checked = !!st.linePreviewEnabled;
    for (const row of document.querySelectorAll('.preview-row')) row.hidden = !st.linePreviewEnabled;
    for (const b of document.querySelectorAll('#swatches .swatch')) {
      const on = b.dataset.value === (st.linePreviewColor || 'subtleGraphite');
      b.classList.toggle('selected', on); b.setAttribute('aria-pressed', String(on));
    }
    const wr = $('width-range'); wr.value = String(st.linePreviewWidthPt ?? 2);
    setText($('width-value'), `${Number(wr.value).toFixed(1)} pt`);
    const fr = $('fade-range'); fr.value = String(st.linePreviewFadeMs ?? 90);
    setText($('fade-value'), `${fr.value} ms`);
    if (state.activePane === 'pencil') drawCurve();
  });
}

export function bindPen() {
  bindCurveDrag();
  bindSegmented($('seg-curve'));
  $('smoothing-range').addEventListener('input', (e) => { setText($('smoothing-value'), `${e.target.value} %`); sendSetting({ strokeSmoothing: Number(e.target.value) / 100, coalesce: true }); });
  $('hide-cursor-toggle').addEventListener('change', (e) => sendSetting({ hideCursorWhileDrawing: e.target.checked }));
  $('preview-toggle').addEventListener('change', (e) => sendSetting({ linePreviewEnabled: e.target.checked }));
  $('swatches').addEventListener('click', (e) => { const b = e.target.closest('.swatch'); if (b) sendSetting({ linePreviewColor: b.dataset.value }); });
  $('width-range').addEventListener('input', (e) => { setText($('width-value'), `${Number(e.target.value).toFixed(1)} pt`); sendSetting({ linePreviewWidthPt: Number(e.target.value), coalesce: true }); });
  $('fade-range').addEventListener('input', (e) => { setText($('fade-value'), `${e.target.value} ms`); sendSetting({ linePreviewFadeMs: Number(e.target.value), coalesce: true }); });
  window.addEventListener('resize', drawCurve);
  window.matchMedia?.('(prefers-color-scheme: dark)').addEventListener?.('change', drawCurve);
}
