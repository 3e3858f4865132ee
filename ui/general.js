// General pane: start-up options, software update (with the header's update
// pill), troubleshooting with the diagnostics grid, and the About card.
// The permission rows are drawn with the permission banner (status.js).
import { postNative } from './bridge.js';
import { t } from './i18n.js';
import { state, renderIfChanged, snap, settings, workspace, sendSetting, sendChange } from './state.js';
import { $, setText } from './dom.js';
import { isFiniteNumber } from './checks.js';
import { syncTelemetrySubscription } from './telemetry.js';

const UPDATE_STATUSES = ['idle', 'checking', 'upToDate', 'available', 'downloading', 'readyToInstall', 'error'];

// Answers whether the update parts were drawn again (the pill takes room in the top bar).
export function renderUpdate() {
  const s = snap();
  const u = s?.updateState;
  return renderIfChanged('update', [u, s?.appInfo], () => {
    const supported = !!u && u.supported === true;
    $('update-section').hidden = !supported;
    const pill = $('update-pill');
    if (!supported) { pill.hidden = true; return; }
    // A status this page does not know reads as idle.
    const status = UPDATE_STATUSES.includes(u.status) ? u.status : 'idle';
    const actionable = ['available', 'downloading', 'readyToInstall'].includes(status);
    pill.hidden = !actionable;
    const pillLabel = status === 'readyToInstall' ? t('update.restart') : status === 'downloading' ? t('update.updating') : t('update.short');
    setText($('update-pill-label'), pillLabel);
    const tip = status === 'available' && u.availableVersion ? t('update.tooltip', { version: u.availableVersion })
      : u.availableVersion ? `${pillLabel} v${u.availableVersion}` : pillLabel;
    pill.title = tip; pill.setAttribute('aria-label', tip);
    const app = s.appInfo || {};
    setText($('update-version'), `${app.name || 'Slatewing Orlen'}${app.version ? ` v${app.version}` : ''}`);
    let line;
    if (status === 'available' && !u.availableVersion) line = t('update.availableGeneric');
    else if (status === 'error' && u.errorMessage) line = u.errorMessage;
    else line = t('update.' + status, { version: u.availableVersion ?? '' });
    if (status === 'downloading' && isFiniteNumber(u.downloadProgress)) line += ` ${Math.round(Math.min(1, Math.max(0, u.downloadProgress)) * 100)}%`;
    const st = $('update-status');
    setText(st, line);
    st.classList.toggle('error', status === 'error');
    const btn = $('update-action');
    setText(btn, status === 'readyToInstall' ? t('update.restartAction') : status === 'downloading' ? t('update.updating') : actionable ? t('update.install') : t('update.check'));
    btn.classList.toggle('btn-primary', actionable);
    btn.disabled = status === 'checking' || status === 'downloading' || (!actionable && !u.canCheckForUpdates);
    $('update-row').dataset.search = `software update upgrade ${t('update.check')} ${btn.textContent}`;
    $('autocheck-toggle').checked = !!u.automaticallyChecks;
  });
}
export function renderGeneral() {
  const s = snap();
  renderIfChanged('general', [s.launchAtLogin, s.launchAtLoginNote, settings().autoStartSession, workspace().showPerformanceOverlay, s.appInfo], () => {
    $('launch-toggle').checked = !!s.launchAtLogin;
    const note = $('launch-note');
    note.hidden = !s.launchAtLoginNote;
    setText(note, s.launchAtLoginNote || '');
    $('autostart-toggle').checked = !!settings().autoStartSession;
    $('overlay-toggle').checked = !!workspace().showPerformanceOverlay;
    const app = s.appInfo || {};
    setText($('about-name'), app.name || 'Slatewing Orlen');
    setText($('about-version'), app.version ? (app.build ? t('general.about.version_build', { version: app.version, build: app.build }) : t('general.about.version', { version: app.version })) : '');
    setText($('about-developer'), app.developer || '');
    setText($('about-copyright'), app.copyright || '');
    $('about-developer').hidden = !app.developer;
    $('about-copyright').hidden = !app.copyright;
  });
}


export function renderDiagnostics() {
  const s = snap();
  if (!s) return;
  const tel = state.telemetry;
  renderIfChanged('diag', [s.connectionState, s.sessionPhase, s.activeBitrateMbps, settings().colorProfile,
    s.hasScreenRecordingPermission, s.hasAccessibilityPermission, s.sessionIssue, s.statusNote, tel], () => {
    setText($('diag-connection'), `${s.connectionState} · 24360/24361`);
    setText($('diag-stream'), `${s.activeBitrateMbps ?? 0} Mbps · ${settings().colorProfile === 'displayP3' ? 'Display P3' : 'sRGB'}`);
    setText($('diag-frames'), tel ? `${tel.encodedFrameCount} enc · ${tel.droppedVideoFrames} drop` : '0 enc · 0 drop');
    setText($('diag-pen'), tel ? `${tel.penPacketCount} pkts · ${tel.lastPressure.toFixed(2)}→${tel.lastMappedPressure.toFixed(2)} · ${tel.lastRollDeg.toFixed(1)}°` : '0 pkts');
    setText($('diag-permissions'), tel
      ? `SR=${s.hasScreenRecordingPermission} PE=${tel.hasPostEventAccess} AX=${tel.isAXTrusted}`
      : `SR=${s.hasScreenRecordingPermission} AX=${s.hasAccessibilityPermission}`);
    setText($('diag-status'), s.sessionIssue?.detail || s.statusNote || '—');
  });
}


export function bindGeneral() {
  $('launch-toggle').addEventListener('change', (e) => sendSetting({ launchAtLogin: e.target.checked }));
  $('autostart-toggle').addEventListener('change', (e) => sendSetting({ autoStartSession: e.target.checked }));
  $('autocheck-toggle').addEventListener('change', (e) => sendChange('setAutoCheckUpdates', { enabled: e.target.checked }));
  $('overlay-toggle').addEventListener('change', (e) => sendSetting({ showPerformanceOverlay: e.target.checked }));
  const installOrCheck = () => {
    const st = snap()?.updateState?.status;
    postNative(st === 'available' || st === 'readyToInstall' ? 'installUpdate' : 'checkForUpdates');
  };
  $('update-action').addEventListener('click', installOrCheck);
  $('update-pill').addEventListener('click', () => postNative('installUpdate'));
  $('troubleshooting').addEventListener('toggle', () => syncTelemetrySubscription(false));
  let copiedTimer = 0;
  $('copy-diag').addEventListener('click', () => {
    postNative('copyDiagnostics');
    const b = $('copy-diag');
    b.dataset.i18n = 'general.diag.copied'; setText(b, t('general.diag.copied'));
    clearTimeout(copiedTimer);
    copiedTimer = setTimeout(() => { b.dataset.i18n = 'general.diag.copy'; setText(b, t('general.diag.copy')); }, 1800);
  });
}
