// Launches Debian's Chromium through playwright-core and serves ui/ under the
// same virtual host the desktop host maps, with a scripted host behind the bridge.
import { chromium } from 'playwright-core';
import { readFile, access } from 'node:fs/promises';
import { constants } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';

export const UI_HOST = 'slatewing-orlen.example';
export const UI_ORIGIN = `https://${UI_HOST}`;
export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../ui');
export const ARTIFACTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../artifacts');

const TYPES = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png' };

async function findChromium() {
  for (const candidate of [process.env.CHROMIUM_PATH, '/usr/bin/chromium']) {
    if (!candidate) continue;
    try { await access(candidate, constants.X_OK); return candidate; } catch { /* try next */ }
  }
  try { return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim(); } catch { return null; }
}

export async function launchBrowser() {
  const executablePath = await findChromium();
  if (!executablePath) throw new Error('chromium not found (install the Debian package "chromium")');
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Opens the page with a recording bridge. `onMessage` receives every {action, payload}.
export async function openPage(browser, { onMessage, colorScheme = 'light', locale = 'en-US', query = '', viewport = { width: 1180, height: 820 }, reducedMotion = 'reduce' } = {}) {
  const context = await browser.newContext({ viewport, colorScheme, locale, reducedMotion, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const consoleErrors = [];
  page.on('console', (msg) => { if (msg.type() === 'error') consoleErrors.push(msg.text()); });
  page.on('pageerror', (err) => consoleErrors.push(String(err?.stack || err)));
  await page.route(`${UI_ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const rel = decodeURIComponent(url.pathname).replace(/^\/+/, '');
    const file = path.resolve(UI_DIR, rel);
    if (!file.startsWith(UI_DIR + path.sep)) return route.fulfill({ status: 403, body: '' });
    try {
      const body = await readFile(file);
      await route.fulfill({ status: 200, body, headers: { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' } });
    } catch {
      await route.fulfill({ status: 404, body: '' });
    }
  });
  await page.exposeBinding('__harnessPost', (_source, message) => onMessage?.(message));
  await page.addInitScript(() => {
    window.chrome = window.chrome || {};
    window.chrome.webview = {
      postMessage(message) {
        // WebView2 hands the host a JSON copy; do the same so nothing is shared by reference.
        window.__harnessPost(JSON.parse(JSON.stringify(message)));
      },
    };
  });
  await page.goto(`${UI_ORIGIN}/index.html${query}`);
  return { context, page, consoleErrors };
}

// The exact script form the host runs for every event.
export function eventScript(name, payload) {
  let data;
  try { data = JSON.stringify(payload); } catch { data = '{}'; }
  if (data === undefined) data = '{}';
  return `window.__slatewingReceive && window.__slatewingReceive(${JSON.stringify(name)}, ${data});`;
}
