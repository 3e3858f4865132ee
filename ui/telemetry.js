// Telemetry subscription: the host streams counters only while a pane shows
// them (the open Troubleshooting section, or the Pencil pane while streaming).
import { postNative, isRecord } from './bridge.js';
import { state, isStreaming, pageVisible } from './state.js';
import { $ } from './dom.js';
import { isFiniteNumber, isBool } from './checks.js';

let telemetrySent = null;

function telemetryWanted() {
  if (!pageVisible()) return false;
  if (state.activePane === 'general' && $('troubleshooting').open) return true;
  return state.activePane === 'pencil' && isStreaming();
}
export function syncTelemetrySubscription(force) {
  const want = telemetryWanted();
  if (!force && want === telemetrySent) return;
  if (postNative('setTelemetryActive', { active: want })) telemetrySent = want;
  else telemetrySent = null;
}

const TELEMETRY_NUMBERS = ['encodedFrameCount', 'droppedVideoFrames', 'penPacketCount', 'lastPressure', 'lastMappedPressure', 'lastRollDeg'];
// Stores a valid tick that differs from the last one; answers whether it did.
export function acceptTelemetry(data) {
  if (!pageVisible() || !isStreaming()) return false;
  if (!isRecord(data) || !TELEMETRY_NUMBERS.every((k) => isFiniteNumber(data[k])) || !isBool(data.hasPostEventAccess) || !isBool(data.isAXTrusted)) return false;
  const prev = state.telemetry;
  if (prev && [...TELEMETRY_NUMBERS, 'hasPostEventAccess', 'isAXTrusted'].every((k) => prev[k] === data[k])) return false;
  state.telemetry = { ...data };
  return true;
}
