// Connection status in the shell: the sidebar footer (or its place in the top
// bar), the Display pane's connection card and session button, the session
// issue banner, and the permission banner with the General pane's rows.
import { postNative } from './bridge.js';
import { t } from './i18n.js';
import { renderIcon } from './icons.js';
import { state, renderIfChanged, snap, settings, isStreaming, sendSetting } from './state.js';
import { $, setText } from './dom.js';
import { syncTelemetrySubscription } from './telemetry.js';
import { switchPane, scheduleRelayout } from './nav.js';
import { drawCurve } from './pen.js';
import { renderDiagnostics } from './general.js';

function deviceName() {
  const model = (snap()?.connectedDeviceModel || '').trim();
  return model || 'iPad';
}
function modeTitle() {
  return t(settings()?.displayMode === 'extend' ? 'display.mode.extend.title' : 'display.mode.mirror.title');
}
export function permissionsOk() {
  return snap()?.hasScreenRecordingPermission !== false && snap()?.hasAccessibilityPermission !== false;
}

export function renderStatus() {
  const s = snap();
  if (!s) return;
  const deps = [settings().displayMode, s.connectionState, s.sessionPhase, s.canStart, s.canStop, s.connectedDeviceModel,
    s.sessionIssue, s.extendDriverInstalled, s.hasScreenRecordingPermission, s.hasAccessibilityPermission];
  renderIfChanged('status', deps, () => {
    const device = deviceName();
    const mode = modeTitle();
    let footer, dot, breathing = false, title, line;
    switch (s.sessionPhase) {
      case 'streaming':
        footer = t('footer.connected', { device }); dot = 'connected'; breathing = true; title = footer; line = t('display.conn.connected_sub', { mode }); break;
      case 'starting':
        footer = t('footer.connecting'); dot = 'ready'; breathing = true; title = t('display.conn.starting'); line = t('display.conn.connecting_sub', { mode }); break;
      case 'stopping':
        footer = t('display.conn.stopping'); dot = 'plain'; title = footer; line = ''; break;
      case 'ipad_ready':
        title = t('display.conn.ready', { device });
        footer = permissionsOk() ? title : t('footer.setup_needed');
        dot = 'ready'; breathing = true;
        line = !permissionsOk() ? t('display.conn.perm_sub') : s.canStart ? t('display.conn.detected_sub', { mode }) : `${mode} · USB-C`;
        break;
      case 'ipad_usb_only':
        footer = t('footer.open_ipad'); dot = 'waiting'; breathing = true; title = t('footer.detected', { device }); line = t('display.issue.ipad_app_not_open'); break;
      default:
        footer = t('footer.no_ipad'); dot = 'plain'; title = t('display.conn.waiting_title'); line = t('display.conn.no_ipad_sub'); break;
    }
    const label = $('footer-label');
    label.removeAttribute('data-i18n');
    setText(label, footer);
    $('footer-btn').title = permissionsOk() ? footer : t('footer.perm_tooltip');
    $('footer-btn').dataset.state = dot;
    const dotEl = $('status-dot');
    dotEl.className = `status-dot ${dot}${breathing ? ' breathing' : ''}`;
    const ct = $('conn-title'); ct.removeAttribute('data-i18n'); setText(ct, title);
    const cs = $('conn-sub'); cs.removeAttribute('data-i18n'); setText(cs, line);
    $('conn-card').dataset.state = dot;

    const running = s.sessionPhase === 'starting' || s.sessionPhase === 'streaming';
    const btn = $('session-btn');
    btn.removeAttribute('data-i18n');
    setText(btn, t(running ? 'display.btn.stop_session' : 'display.btn.start_session'));
    btn.classList.toggle('btn-destructive', running);
    btn.classList.toggle('btn-primary', !running);
    btn.disabled = running ? !s.canStop : !s.canStart;

    renderIssue();
    $('perm-btn').hidden = permissionsOk();
    scheduleRelayout();
  });
  renderIfChanged('perm', [s.hasScreenRecordingPermission, s.hasAccessibilityPermission], renderPermissions);
  renderDiagnostics();
  if (!isStreaming() && state.telemetry) { state.telemetry = null; drawCurve(); }
  syncTelemetrySubscription(false);
}

function renderIssue() {
  const s = snap();
  const mode = settings().displayMode;
  const driverMissing = (mode === 'extend' && s.extendDriverInstalled === false) || s.sessionIssue?.code === 'extend_driver_missing';
  const code = driverMissing ? 'extend_driver_missing' : s.sessionIssue?.code;
  const banner = $('issue-banner');
  if (!code) { banner.hidden = true; return; }
  banner.hidden = false;
  banner.classList.toggle('warning', !driverMissing && s.sessionIssue?.severity === 'warning');
  const key = 'display.issue.' + code;
  setText($('issue-text'), t(key) === key ? t('display.issue.generic_error') : t(key));
  $('issue-switch-mirror').hidden = !driverMissing;
  $('issue-close').hidden = driverMissing;
}

function renderPermissions() {
  const s = snap();
  const screen = s.hasScreenRecordingPermission !== false;
  const ax = s.hasAccessibilityPermission !== false;
  const banner = $('perm-banner');
  banner.hidden = screen && ax;
  if (!banner.hidden) {
    setText($('perm-banner-text'), t(!screen && !ax ? 'perm.banner.both' : !screen ? 'perm.banner.screen' : 'perm.banner.ax'));
    $('perm-banner-screen').hidden = screen;
    $('perm-banner-ax').hidden = ax;
  }
  $('perm-section').hidden = screen && ax;
  const fill = (el, ok, target) => {
    el.replaceChildren();
    if (ok) { el.className = 'perm-state granted'; el.innerHTML = renderIcon('checkmark'); el.append(t('perm.granted')); }
    else {
      el.className = 'perm-state';
      const b = document.createElement('button');
      b.type = 'button'; b.className = 'btn btn-small'; b.textContent = t('perm.grant_access');
      b.addEventListener('click', () => postNative('openSystemSettings', { target }));
      el.append(b);
    }
  };
  fill($('perm-screen-state'), screen, 'screenRecording');
  fill($('perm-ax-state'), ax, 'accessibility');
}

export function bindStatus() {
  $('footer-btn').addEventListener('click', () => switchPane(permissionsOk() ? 'display' : 'general'));
  $('perm-btn').addEventListener('click', () => switchPane('general'));
  $('perm-banner-screen').addEventListener('click', () => postNative('openSystemSettings', { target: 'screenRecording' }));
  $('perm-banner-ax').addEventListener('click', () => postNative('openSystemSettings', { target: 'accessibility' }));
  $('session-btn').addEventListener('click', () => {
    const s = snap();
    if (!s) return;
    if (s.canStop) postNative('stopSession'); else if (s.canStart) postNative('startSession');
  });
  $('issue-switch-mirror').addEventListener('click', () => sendSetting({ displayMode: 'mirror' }));
  $('issue-close').addEventListener('click', () => {
    const issue = snap()?.sessionIssue;
    if (!issue) return;
    const payload = { code: issue.code };
    if (issue.detail !== undefined) payload.detail = issue.detail;
    postNative('dismissSessionIssue', payload);
  });
}
