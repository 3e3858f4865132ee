// Page ↔ host messages and the value checks every module shares.
//
// The channel: an embedded web view's own (WKWebView's message handler,
// WebView2's window.chrome.webview) when the page runs inside one; else,
// when the host serves the page on 127.0.0.1, the loopback channel: each
// message is a POST to ./bridge, in order, and the host's events arrive on
// one WebSocket, ./events, as { event, data }. Both addresses sit under the
// page's own path, which carries the host's per-run token. Events are data:
// nothing the host sends is evaluated as script (a dev-preview instance's
// script is a file beside the page's own, loaded under the same policy).
// A browser window has no
// accelerator hook, so while an editor records a chord this channel also
// forwards each key press (its Windows key code and modifiers) as keyDown;
// the host maps it and answers with recordedChord.

function deliver(event, data) {
  switch (event) {
    case 'enableWinCustomTitlebar':
      window.__enableWinCustomTitlebar?.(data);
      break;
    case 'recordedChord': {
      // The recorded chord goes to the editor's callback, or else as its event.
      const bridge = window.__slatewing;
      const pencil = data?.owner === 'pencil';
      const record = (pencil ? bridge?.onPencilKeyRecorded : bridge?.onQuickKeyRecorded) ?? bridge?.onKeyRecorded;
      if (record) record.call(bridge, data);
      else window.__slatewingReceive?.(pencil ? 'pencilKey' : 'quickKey', data);
      break;
    }
    case 'reloadPage':
      location.reload();
      break;
    case 'devPreviewNext':
      window.__devPreviewNext?.();
      break;
    case 'runDevPreviewScript': {
      // A dev-preview instance's script, served beside the page: a file of
      // the page's own origin, so the page's script policy holds. It reaches
      // the host as the page does, through this module
      // (import('./bridge.js') gives it postNative).
      const script = document.createElement('script');
      script.src = new URL('dev-preview.js', location.href).href;
      document.head.append(script);
      break;
    }
    default:
      window.__slatewingReceive?.(event, data);
  }
}

function loopbackChannel() {
  if (typeof location === 'undefined' || location.protocol !== 'http:' || location.hostname !== '127.0.0.1') return null;
  if (typeof WebSocket !== 'function' || typeof fetch !== 'function') return null;
  const base = new URL('.', location.href);
  const queue = [];
  let open = false;
  let sending = false;

  // Messages wait until the event stream is open, so the answer to the first
  // one (ready → stateSnapshot) always has somewhere to go.
  async function flush() {
    if (sending || !open) return;
    sending = true;
    while (queue.length && open) {
      const body = queue.shift();
      try {
        await fetch(new URL('bridge', base), {
          method: 'POST',
          body,
          headers: { 'Content-Type': 'application/json' },
          cache: 'no-store',
          credentials: 'omit',
          redirect: 'error',
        });
      } catch {
        // The host is gone or refused it; the message is lost, as a web view's would be.
      }
    }
    sending = false;
  }

  // The page's address names the window it was opened in; its event stream
  // says so, so the host counts this page as that window's.
  const launch = new URLSearchParams(location.search).get('launch');
  const events = launch ? `events?launch=${encodeURIComponent(launch)}` : 'events';
  const socket = new WebSocket(`ws://${base.host}${base.pathname}${events}`);
  socket.addEventListener('open', () => { open = true; flush(); });
  socket.addEventListener('close', () => { open = false; });
  socket.addEventListener('message', (e) => {
    let message;
    try { message = JSON.parse(e.data); } catch { return; }
    if (message === null || typeof message !== 'object' || typeof message.event !== 'string') return;
    try { deliver(message.event, message.data); } catch (err) { console.warn('host event failed', err); }
  });

  const send = (message) => { queue.push(JSON.stringify(message)); flush(); };
  // Modifiers alone are not a chord; the host sees them with the next key.
  const MODIFIER_KEYS = new Set([16, 17, 18, 20, 91, 92, 93, 144, 145]);
  let recording = false;
  window.addEventListener('keydown', (e) => {
    if (!recording || e.repeat || MODIFIER_KEYS.has(e.keyCode) || !e.keyCode) return;
    send({ action: 'keyDown', payload: { keyCode: e.keyCode, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey } });
  }, true);

  return {
    post(message) {
      if (message.action === 'setKeyRecording' || message.action === 'setPencilKeyRecording') recording = message.payload?.active === true;
      send(message);
    },
  };
}

const loopback = loopbackChannel();

export function postNative(action, payload = {}) {
  const message = { action, payload };
  try {
    const mac = window.webkit?.messageHandlers?.slatewing;
    if (mac && typeof mac.postMessage === 'function') {
      mac.postMessage(message);
      return true;
    }
    const webview = window.chrome?.webview;
    if (webview && typeof webview.postMessage === 'function') {
      webview.postMessage(message);
      return true;
    }
    if (loopback) {
      loopback.post(message);
      return true;
    }
  } catch {
    return false;
  }
  return false;
}

export const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
export const isString = (v) => typeof v === 'string';
export const isStringList = (v) => Array.isArray(v) && v.every(isString);
export const isChord = (v) =>
  isRecord(v) &&
  Number.isInteger(v.keyCode) && v.keyCode >= 0 && v.keyCode <= 127 &&
  Number.isInteger(v.modifiers) && v.modifiers >= 0 && v.modifiers <= 15;
