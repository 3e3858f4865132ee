// A small scripted desktop host: it answers page actions the way the real bridge
// does (snapshot after settings changes, revision-checked pencil saves, status
// merges) and records every message for the tests.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { UI_DIR, eventScript } from './browser.mjs';

const catalog = JSON.parse(readFileSync(path.join(UI_DIR, 'pencil-scenarios.json'), 'utf8'));
const clone = (v) => structuredClone(v);
const qk = (id, label, symbolName, keyCode, modifiers = 0) => ({ id, label, symbolName, keyCode, modifiers });

export const PRESET_POINTS = {
  linear: [[0, 0], [0.33, 0.33], [0.67, 0.67], [1, 1]],
  light: [[0, 0], [0.25, 0.45], [0.6, 0.82], [1, 1]],
  standard: [[0, 0], [0.3, 0.36], [0.65, 0.72], [1, 1]],
  firm: [[0, 0], [0.4, 0.18], [0.75, 0.55], [1, 1]],
};
const points = (name) => PRESET_POINTS[name].map(([x, y]) => ({ x, y }));

export function defaultProfiles() {
  return [
    { id: 'krita', name: 'Krita', quickKeys: [qk('krita.undo', 'Undo', 'arrow.uturn.backward', 6, 1), qk('krita.redo', 'Redo', 'arrow.uturn.forward', 6, 3), qk('krita.brush', 'Brush', 'paintbrush.pointed', 11), qk('krita.eraser', 'Eraser', 'eraser', 14), qk('krita.picker', 'Picker', 'eyedropper', 34)] },
    { id: 'blender', name: 'Blender', quickKeys: [qk('blender.undo', 'Undo', 'arrow.uturn.backward', 6, 1), qk('blender.grab', 'Grab', 'hand.draw', 5)] },
    { id: 'photoshop', name: 'Adobe Photoshop', quickKeys: [qk('ps.undo', 'Undo', 'arrow.uturn.backward', 6, 1), qk('ps.brush', 'Brush', 'paintbrush.pointed', 11)] },
    { id: 'csp', name: 'Clip Studio Paint', quickKeys: [qk('csp.undo', 'Undo', 'arrow.uturn.backward', 6, 1), qk('csp.pen', 'Pen', 'pencil.tip', 35)] },
    { id: 'general', name: 'General', quickKeys: [qk('gen.undo', 'Undo', 'arrow.uturn.backward', 6, 1), qk('gen.copy', 'Copy', 'doc.on.doc', 8, 1), qk('gen.paste', 'Paste', 'doc.on.clipboard', 9, 1)] },
  ];
}

export function defaultPencilShortcuts() {
  return { version: 1, squeeze: { type: 'builtin', action: 'toggleSidebar' }, doubleTap: { type: 'builtin', action: 'toggleEraserBrush' }, scenarios: clone(catalog.defaults) };
}

export function statusObject(over = {}) {
  return {
    connectionState: 'disconnected', sessionPhase: 'ipad_ready', canStart: true, canStop: false, extendDriverInstalled: true,
    sessionIssue: null, hasScreenRecordingPermission: true, hasAccessibilityPermission: true, attachedDeviceCount: 1,
    connectedDeviceModel: 'iPad Pro 13-inch (M4)', connectedDeviceName: 'iPad Pro 13-inch (M4) · USB-C', statusNote: 'iPad Pro 13-inch (M4) detected over USB-C',
    ...over,
  };
}

export function defaultSnapshot(over = {}) {
  return {
    ...statusObject(),
    preferredLanguages: ['en-US'],
    pencilCatalog: clone(catalog),
    appInfo: { name: 'Slatewing Orlen', version: '1.0.1', build: '5', developer: 'Vantor Studio LLC', copyright: '© 2026 Vantor Studio LLC. All rights reserved.' },
    isReconfiguringPipeline: false,
    activeBitrateMbps: 42,
    mirrorZoomFactor: 1,
    matchedProfileID: 'krita',
    launchAtLogin: false,
    launchAtLoginNote: '',
    updateState: { status: 'upToDate', availableVersion: null, downloadProgress: null, lastCheckedAt: '2026-12-30T09:12:44Z', errorMessage: null, automaticallyChecks: true, canCheckForUpdates: true, supported: true },
    displays: [
      { uuid: 'win-display-primary', isMain: true, pixelWidth: 2560, pixelHeight: 1440 },
      { uuid: 'win-display-2', isMain: false, pixelWidth: 1920, pixelHeight: 1080 },
    ],
    settings: {
      displayMode: 'mirror', extendOrientation: 'auto', mirrorFitMode: 'fit', selectedDisplayUUID: 'win-display-primary',
      qualityMode: 'balanced', colorProfile: 'displayP3', hideCursorWhileDrawing: true, linePreviewEnabled: true, autoStartSession: false,
      pressurePreset: 'standard', customPressurePoints: points('standard'), strokeSmoothing: 0.35, linePreviewWidthPt: 2, linePreviewColor: 'subtleGraphite',
      linePreviewFadeMs: 90, pencilShortcuts: defaultPencilShortcuts(), pencilLoadFailed: false, pencilRevision: 0,
      workspaceConfig: {
        sidebarButtonStyle: 'iconOnly',
        sidebarVisibility: { showSidebar: true, showHoldModifiers: true, showQuickKeys: true, showSoftKeyboard: true },
        pencilDoubleTap: 'toggleEraserBrush', pencilSqueeze: 'toggleSidebar',
        magicGestures: { twoFingerPanZoomEnabled: true, twoFingerTap: 'undo', threeFingerTap: 'redo', oneFingerHoldPencil: 'option', twoFingerHoldPencil: 'shift' },
        showPerformanceOverlay: false,
        profiles: defaultProfiles(),
      },
    },
    ...over,
  };
}

const FLAT_WS = ['showSidebar', 'showHoldModifiers', 'showQuickKeys', 'showSoftKeyboard'];
const GESTURE_KEYS = ['twoFingerPanZoomEnabled', 'twoFingerTap', 'threeFingerTap', 'oneFingerHoldPencil', 'twoFingerHoldPencil'];

export class ScriptedHost {
  constructor(snapshot = defaultSnapshot()) {
    this.snapshot = snapshot;
    this.messages = [];
    this.page = null;
    this.silent = new Set(); // actions the host receives but does not answer
    this.refused = new Set(); // setting keys the host keeps as they are, answering with its unchanged snapshot
    this.waiters = [];
  }
  attach(page) { this.page = page; }
  async send(name, payload) { await this.page.evaluate(eventScript(name, payload)); }
  async sendSnapshot() { await this.send('stateSnapshot', this.snapshot); }
  actions(name) { return this.messages.filter((m) => m.action === name); }
  last(name) { return this.actions(name).at(-1); }
  clear() { this.messages.length = 0; }
  waitFor(action, pred = () => true, timeout = 4000) {
    const hit = this.messages.find((m) => m.action === action && pred(m.payload));
    if (hit) return Promise.resolve(hit);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${action} message within ${timeout} ms; saw ${this.messages.map((m) => m.action).join(', ')}`)), timeout);
      this.waiters.push({ action, pred, resolve: (m) => { clearTimeout(timer); resolve(m); } });
    });
  }

  async onMessage(message) {
    this.messages.push(message);
    for (const w of [...this.waiters]) {
      if (w.action === message.action && w.pred(message.payload)) { this.waiters.splice(this.waiters.indexOf(w), 1); w.resolve(message); }
    }
    if (this.silent.has(message.action) || !this.page) return;
    const p = message.payload || {};
    const s = this.snapshot;
    const st = s.settings;
    const ws = st.workspaceConfig;
    switch (message.action) {
      case 'ready': await this.sendSnapshot(); break;
      case 'updateSettings': {
        for (const [k, v] of Object.entries(p)) {
          if (k === 'coalesce' || this.refused.has(k)) continue;
          if (FLAT_WS.includes(k)) ws.sidebarVisibility[k] = v;
          else if (GESTURE_KEYS.includes(k)) ws.magicGestures[k] = v;
          else if (k === 'sidebarButtonStyle' || k === 'showPerformanceOverlay') ws[k] = v;
          else if (k === 'launchAtLogin') s.launchAtLogin = v;
          else if (k === 'pressurePreset') { st.pressurePreset = v; if (PRESET_POINTS[v]) st.customPressurePoints = points(v); }
          else if (k === 'customPressurePoints') { if (v.length >= 2) st.customPressurePoints = v; }
          else if (k === 'displayMode') {
            st.displayMode = v === 'extend' ? 'extend' : 'mirror';
            if (s.sessionIssue?.code === 'extend_driver_missing' && st.displayMode === 'mirror') s.sessionIssue = null;
            s.canStart = s.sessionPhase === 'ipad_ready' && (st.displayMode === 'mirror' || s.extendDriverInstalled);
          } else st[k] = v;
        }
        await this.sendSnapshot();
        break;
      }
      case 'startSession':
        if (s.canStart) Object.assign(s, { connectionState: 'connecting', sessionPhase: 'starting', canStart: false, canStop: true, statusNote: 'Connecting to USB-C iPad…' });
        await this.send('connectionChanged', statusObject(Object.fromEntries(Object.keys(statusObject()).map((k) => [k, s[k]]))));
        break;
      case 'stopSession':
        if (s.canStop) Object.assign(s, { connectionState: 'disconnected', sessionPhase: 'stopping', canStart: false, canStop: false, statusNote: 'Stopping session…' });
        await this.send('connectionChanged', statusObject(Object.fromEntries(Object.keys(statusObject()).map((k) => [k, s[k]]))));
        break;
      case 'updateQuickKeys': {
        const prof = ws.profiles.find((x) => x.id === p.profileID);
        if (prof && Array.isArray(p.quickKeys)) prof.quickKeys = p.quickKeys;
        await this.sendSnapshot();
        break;
      }
      case 'resetQuickKeys': {
        const def = defaultProfiles().find((x) => x.id === p.profileID);
        if (!def) break;
        const i = ws.profiles.findIndex((x) => x.id === p.profileID);
        if (i >= 0) ws.profiles[i] = def;
        await this.sendSnapshot();
        break;
      }
      case 'savePencilShortcuts': {
        const ok = !st.pencilLoadFailed && p.revision === st.pencilRevision && p.config && p.config.version === 1 &&
          catalog.defaults.every((d) => p.config.scenarios.some((x) => x.id === d.id));
        if (ok) { st.pencilShortcuts = p.config; st.pencilRevision += 1; }
        await this.sendSnapshot();
        const answer = { saved: ok };
        if (p.generation !== undefined && p.generation !== null) answer.generation = p.generation;
        await this.send('pencilSaved', answer);
        break;
      }
      case 'runningApps':
        await this.send('runningApps', { id: p.id, apps: [{ name: 'Rebelle 7', winExe: ['Rebelle 7.exe'] }, { name: 'Notepad', winExe: ['notepad.exe'] }] });
        break;
      case 'setTelemetryActive':
        if (p.active === true && !this.telemetryOn) { this.telemetryOn = true; await this.send('telemetryTick', this.telemetry()); }
        else if (p.active !== true) this.telemetryOn = false;
        break;
      case 'setAutoCheckUpdates':
        if (typeof p.enabled === 'boolean') { if (!this.refused.has('automaticallyChecks')) s.updateState.automaticallyChecks = p.enabled; await this.send('updateStateChanged', s.updateState); await this.sendSnapshot(); }
        break;
      case 'dismissSessionIssue':
        if (s.sessionIssue && s.sessionIssue.code === p.code && s.sessionIssue.detail === p.detail) {
          if (s.sessionIssue.detail) s.statusNote = s.sessionIssue.detail;
          s.sessionIssue = null;
          await this.send('connectionChanged', statusObject(Object.fromEntries(Object.keys(statusObject()).map((k) => [k, s[k]]))));
        }
        break;
      default: break;
    }
  }
  telemetry(over = {}) {
    return { encodedFrameCount: 1840, droppedVideoFrames: 3, penPacketCount: 5120, lastPressure: 0.62, lastMappedPressure: 0.7, lastRollDeg: 12.5, hasPostEventAccess: true, isAXTrusted: true, ...over };
  }
}

export async function startPage(browser, openPage, options = {}) {
  const host = new ScriptedHost(options.snapshot || defaultSnapshot());
  const { context, page, consoleErrors } = await openPage(browser, { ...options, onMessage: (m) => host.onMessage(m) });
  host.attach(page);
  await host.waitFor('ready');
  // The first ready may have arrived before the page object was attached.
  if (!(await page.evaluate(() => !document.getElementById('conn-title').hasAttribute('data-i18n')))) await host.sendSnapshot();
  await page.waitForFunction(() => !document.getElementById('conn-title').hasAttribute('data-i18n'));
  return { host, context, page, consoleErrors };
}
