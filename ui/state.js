// What the page holds: the last accepted snapshot and the page's own state,
// the render signatures that skip unchanged renders, and the accessors every
// pane reads the snapshot through. The host owns every value; the page keeps
// none of its own.
import { postNative } from './bridge.js';
import { getLocale } from './i18n.js';

export const state = {
  activePane: 'display',
  selectedProfileID: 'krita',
  snapshot: null,
  telemetry: null,
  customCatalog: new Map(),
  lastLandedId: null,
  drag: null,
  settlingDrag: null,
  draggingPointIndex: null,
  modal: null,
};

// The host window's frame: set once the host turns on the custom title bar.
export const frame = { customTitlebar: false, maximized: false };

// A render routine runs only when the locale or the values it shows changed.
const signatures = new Map();
export function renderIfChanged(name, deps, fn) {
  const sig = JSON.stringify([getLocale(), deps]);
  if (signatures.get(name) === sig) return false;
  signatures.set(name, sig);
  fn();
  return true;
}
// Every routine runs at its next call, whatever it showed last.
export function forgetRenders() { signatures.clear(); }

export const snap = () => state.snapshot;
export const settings = () => state.snapshot?.settings;
export const workspace = () => state.snapshot?.settings?.workspaceConfig;
export const isStreaming = () => snap()?.connectionState === 'connected' && snap()?.sessionPhase === 'streaming';
export const pageVisible = () => document.visibilityState !== 'hidden';
export const reducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;

// A control the user moved shows a value the host has not confirmed; should the
// host refuse or ignore it, its next snapshot may equal the last rendered one,
// and the render it skipped would leave the control showing the user's value.
export function sendChange(action, payload) {
  forgetRenders();
  return postNative(action, payload);
}
export function sendSetting(payload) { return sendChange('updateSettings', payload); }
