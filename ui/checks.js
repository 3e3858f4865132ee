// Checks of what the host sends: a payload that fails them is never shown.
import { isRecord, isString, isStringList } from './bridge.js';
import { validPencilSnapshot } from './pencil.js';
import { PRESSURE_PRESETS } from './pen.js';

const CONNECTION_STATES = ['disconnected', 'listening', 'connecting', 'connected'];
const SESSION_PHASES = ['no_ipad', 'ipad_usb_only', 'ipad_ready', 'starting', 'streaming', 'stopping'];
// The keys a status merge may carry.
export const STATUS_KEYS = ['connectionState', 'sessionPhase', 'canStart', 'canStop', 'extendDriverInstalled',
  'sessionIssue', 'hasScreenRecordingPermission', 'hasAccessibilityPermission', 'attachedDeviceCount',
  'connectedDeviceModel', 'connectedDeviceName', 'statusNote'];

export const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const optional = (v, check) => v === undefined || check(v);
const nullable = (v, check) => v === undefined || v === null || check(v);
export const isBool = (v) => typeof v === 'boolean';

function validIssue(v) {
  return v === null || (isRecord(v) && isString(v.code) && (v.severity === 'warning' || v.severity === 'error') && optional(v.detail, isString));
}

export function validStatus(s) {
  return isRecord(s) &&
    CONNECTION_STATES.includes(s.connectionState) && SESSION_PHASES.includes(s.sessionPhase) &&
    ['canStart', 'canStop', 'hasScreenRecordingPermission', 'hasAccessibilityPermission'].every((k) => isBool(s[k])) &&
    (s.extendDriverInstalled === null || isBool(s.extendDriverInstalled)) &&  // null: not known yet
    nullable(s.connectedDeviceModel, isString) && nullable(s.connectedDeviceName, isString) &&
    optional(s.attachedDeviceCount, Number.isSafeInteger) && optional(s.statusNote, isString) &&
    s.sessionIssue !== undefined && validIssue(s.sessionIssue);
}

export function validUpdate(u) {
  if (!isRecord(u) || !isBool(u.supported)) return false;
  if (!u.supported) return true;
  return isString(u.status) && isBool(u.automaticallyChecks) && isBool(u.canCheckForUpdates) &&
    nullable(u.availableVersion, isString) && nullable(u.errorMessage, isString) && nullable(u.lastCheckedAt, isString) &&
    nullable(u.downloadProgress, isFiniteNumber);
}

function validQuickKey(q) {
  return isRecord(q) && isString(q.id) && isString(q.label) && isString(q.symbolName) && Number.isInteger(q.keyCode) && Number.isInteger(q.modifiers);
}

export function validSnapshot(s) {
  if (!validStatus(s)) return false;
  const st = s.settings;
  if (!isRecord(st)) return false;
  const ws = st.workspaceConfig;
  if (!isRecord(ws) || !isRecord(ws.sidebarVisibility) || !isRecord(ws.magicGestures) || !Array.isArray(ws.profiles)) return false;
  if (!ws.profiles.every((p) => isRecord(p) && isString(p.id) && isString(p.name) && Array.isArray(p.quickKeys) && p.quickKeys.every(validQuickKey))) return false;
  if (st.displayMode !== 'mirror' && st.displayMode !== 'extend') return false;
  if (!isString(st.qualityMode) || !isString(st.colorProfile)) return false;
  if (![st.selectedDisplayUUID, st.extendOrientation, st.mirrorFitMode, st.linePreviewColor, ws.sidebarButtonStyle,
    ws.magicGestures.twoFingerTap, ws.magicGestures.threeFingerTap, ws.magicGestures.oneFingerHoldPencil,
    ws.magicGestures.twoFingerHoldPencil, s.launchAtLoginNote, s.matchedProfileID].every((v) => optional(v, isString))) return false;
  if (![st.hideCursorWhileDrawing, st.linePreviewEnabled, st.autoStartSession, ws.showPerformanceOverlay,
    ws.magicGestures.twoFingerPanZoomEnabled, s.launchAtLogin, s.isReconfiguringPipeline].every((v) => optional(v, isBool))) return false;
  if (!Object.values(ws.sidebarVisibility).every(isBool)) return false;
  if (![st.strokeSmoothing, st.linePreviewWidthPt, st.linePreviewFadeMs, s.activeBitrateMbps, s.mirrorZoomFactor].every((v) => optional(v, isFiniteNumber))) return false;
  if (!(st.pressurePreset === undefined || st.pressurePreset === 'custom' || Object.hasOwn(PRESSURE_PRESETS, st.pressurePreset))) return false;
  if (st.customPressurePoints === undefined) {
    if (st.pressurePreset === 'custom') return false;
  } else if (!Array.isArray(st.customPressurePoints) || !st.customPressurePoints.every((p) => isRecord(p) && isFiniteNumber(p.x) && isFiniteNumber(p.y))) return false;
  if (!optional(s.displays, (d) => Array.isArray(d) && d.every((x) => isRecord(x) && isString(x.uuid) && isBool(x.isMain) && isFiniteNumber(x.pixelWidth) && isFiniteNumber(x.pixelHeight)))) return false;
  if (!optional(s.preferredLanguages, isStringList)) return false;
  if (!optional(s.appInfo, (a) => isRecord(a) && Object.values(a).every(isString))) return false;
  if (!optional(s.updateState, validUpdate)) return false;
  return validPencilSnapshot(s);
}
