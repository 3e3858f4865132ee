// Page → host messages and the value checks every module shares.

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
