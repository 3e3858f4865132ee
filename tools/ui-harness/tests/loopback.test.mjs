// The settings page in Chromium against the real loopback web view: the
// host's own server, token, Host and Origin checks and event stream, with the
// real bridge behind it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loopbackSuite, rawRequest } from '../lib/loopback.mjs';

const { hostAndPage } = loopbackSuite();

const rendered = (page) => page.waitForFunction(() => !document.getElementById('conn-title').hasAttribute('data-i18n'));

test('the page loads from the host, posts ready and renders the real snapshot; events reach it', async (t) => {
  const s = await hostAndPage(t);
  if (!s) return;
  const { host, page, consoleErrors } = s;
  await page.goto(host.url);
  await host.waitLine((l) => l === 'message {"action":"ready","payload":{}}');
  await host.waitLine((l) => l.startsWith('event stateSnapshot '));
  await rendered(page);
  // The real bridge's snapshot: no tablet yet.
  assert.match(await page.locator('#conn-title').innerText(), /iPad/);
  // A host event carried as name + JSON.
  host.send('navigatePane', { pane: 'general' });
  await page.waitForFunction(() => document.querySelector('.nav-btn.active')?.dataset.pane === 'general');
  assert.deepEqual(consoleErrors, [], 'console errors (a CSP refusal would show here)');
  await page.screenshot({ path: 'artifacts/loopback-page.png' });
});

test('settings changed in the page are dispatched in order and answered with a snapshot', async (t) => {
  const s = await hostAndPage(t);
  if (!s) return;
  const { host, page } = s;
  await page.goto(host.url);
  await rendered(page);
  await page.evaluate(async () => {
    const { postNative } = await import('./bridge.js');
    for (let i = 0; i < 20; i++) postNative('updateSettings', { strokeSmoothing: i / 100 });
  });
  await host.waitLine((l) => l.includes('"strokeSmoothing":0.19'));
  const values = host.messages().filter((m) => m.action === 'updateSettings').map((m) => m.payload.strokeSmoothing);
  assert.deepEqual(values, Array.from({ length: 20 }, (_, i) => i / 100));
  // ready and each of the twenty changes are answered with a snapshot.
  const answered = () => host.events().filter((e) => e === 'stateSnapshot').length;
  await host.waitLine(() => answered() >= 21);
});

test('requests without the token, with a foreign Host or a foreign Origin are refused and dispatch nothing', async (t) => {
  const s = await hostAndPage(t);
  if (!s) return;
  const { host } = s;
  const good = { Host: `127.0.0.1:${host.port}` };
  const bridge = `/${host.token}/bridge`;
  const ready = JSON.stringify({ action: 'ready', payload: {} });
  const wrongToken = host.token.replace(/^./, (c) => (c === '0' ? '1' : '0'));
  const cases = [
    ['file without the token', { path: '/index.html', headers: good }, 403],
    ['file with a wrong token', { path: `/${wrongToken}/index.html`, headers: good }, 403],
    ['file with localhost as Host', { path: `/${host.token}/index.html`, headers: { Host: `localhost:${host.port}` } }, 403],
    ['file with a rebinding name as Host', { path: `/${host.token}/index.html`, headers: { Host: `attacker.example:${host.port}` } }, 403],
    ['file without Host', { path: `/${host.token}/index.html`, headers: {} }, 403],
    ['a path outside the table', { path: `/${host.token}/../../etc/passwd`, headers: good }, 404],
    ['no listing', { path: `/${host.token}/locales/`, headers: good }, 404],
    ['bridge without Origin', { method: 'POST', path: bridge, headers: good, body: ready }, 403],
    ['bridge from a foreign Origin', { method: 'POST', path: bridge, headers: { ...good, Origin: 'http://attacker.example' }, body: ready }, 403],
    ['bridge from another loopback port', { method: 'POST', path: bridge, headers: { ...good, Origin: `http://127.0.0.1:${host.port + 1}` }, body: ready }, 403],
    ['bridge without the token', { method: 'POST', path: '/bridge', headers: { ...good, Origin: host.origin }, body: ready }, 403],
    ['events from a foreign Origin', { path: `/${host.token}/events`, headers: { ...good, Origin: 'http://attacker.example', Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' } }, 403],
  ];
  for (const [name, req, status] of cases) {
    const res = await rawRequest(host.port, req);
    assert.equal(res.status, status, name);
  }
  assert.deepEqual(host.messages(), [], 'nothing reached the shell');
  // The same request with everything right is taken.
  const ok = await rawRequest(host.port, { method: 'POST', path: bridge, headers: { ...good, Origin: host.origin }, body: ready });
  assert.equal(ok.status, 204);
  await host.waitLine((l) => l.startsWith('message '));
  const file = await rawRequest(host.port, { path: `/${host.token}/app.js`, headers: good });
  assert.equal(file.status, 200);
  assert.equal(file.headers['content-type'], 'text/javascript; charset=utf-8');
  assert.match(file.headers['content-security-policy'], /^default-src 'self'; script-src 'self'/);
});

test('a page of another origin in the browser cannot drive the bridge, even with the token', async (t) => {
  const s = await hostAndPage(t);
  if (!s) return;
  const { host, context } = s;
  const evil = await context.newPage();
  await evil.route('http://attacker.example/**', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>x</title>' }));
  await evil.goto('http://attacker.example/');
  const bridgeUrl = `${host.origin}/${host.token}/bridge`;
  await evil.evaluate(async (url) => {
    try { await fetch(url, { method: 'POST', mode: 'no-cors', body: JSON.stringify({ action: 'startSession', payload: {} }) }); } catch { /* refused */ }
  }, bridgeUrl);
  const socketOpened = await evil.evaluate((url) => new Promise((resolve) => {
    const ws = new WebSocket(url);
    ws.onopen = () => resolve(true);
    ws.onerror = () => resolve(false);
  }), `ws://127.0.0.1:${host.port}/${host.token}/events`);
  assert.equal(socketOpened, false);
  await new Promise((r) => setTimeout(r, 200));
  assert.deepEqual(host.messages(), []);
});

test('events go to every tab that holds an event stream', async (t) => {
  const s = await hostAndPage(t);
  if (!s) return;
  const { host, context, page } = s;
  await page.goto(host.url);
  await rendered(page);
  const second = await context.newPage();
  await second.goto(host.url);
  await second.waitForFunction(() => !document.getElementById('conn-title').hasAttribute('data-i18n'));
  host.send('navigatePane', { pane: 'gestures' });
  for (const p of [page, second]) {
    await p.waitForFunction(() => document.querySelector('.nav-btn.active')?.dataset.pane === 'gestures');
  }
});

test('the event stream names the window the page\'s address names, and a reload by the user is back well within the host\'s bound', async (t) => {
  const s = await hostAndPage(t);
  if (!s) return;
  const { page } = s;
  const sockets = [];
  page.on('websocket', (ws) => sockets.push({ url: ws.url(), at: performance.now() }));
  await page.goto(`${s.host.url}?launch=7`);
  await rendered(page);
  assert.equal(sockets.length, 1);
  assert.match(sockets[0].url, /\/events\?launch=7$/);
  // The host takes a page whose stream is away for 3 s for a dead renderer.
  // From the reload's start to the new stream bounds the time it is away.
  const gaps = [];
  for (let i = 0; i < 5; ++i) {
    const from = performance.now();
    await page.reload();
    await rendered(page);
    assert.equal(sockets.length, i + 2);
    assert.match(sockets.at(-1).url, /\/events\?launch=7$/);
    gaps.push(Math.round(sockets.at(-1).at - from));
  }
  console.log(`event stream away during a reload: at most ${gaps.join(', ')} ms`);
  assert.ok(Math.max(...gaps) < 1000, `a reload's gap came near the 3 s bound: ${gaps}`);
  // Without a launch in its address the stream names none.
  await page.goto(s.host.url);
  await rendered(page);
  assert.match(sockets.at(-1).url, /\/events$/);
});

test('a chord recorded in the page with Ctrl+R is taken as a chord, reaches the host as a key press and does not reload', async (t) => {
  const s = await hostAndPage(t);
  if (!s) return;
  const { host, page } = s;
  await page.goto(host.url);
  await rendered(page);
  await page.evaluate(() => { window.__marker = 1; });
  await page.click('.nav-btn[data-pane="sidebar"]');
  await page.locator('#qk-custom').click();
  await page.locator('#qk-recorder').click();
  await host.waitLine((l) => l.includes('"setKeyRecording"') && l.includes('"active":true'));
  await page.keyboard.press('Control+KeyR');
  await page.waitForFunction(() => document.getElementById('qk-recorder').getAttribute('aria-pressed') === 'false');
  assert.equal(await page.evaluate(() => window.__marker), 1, 'the page was not reloaded');
  assert.match(await page.locator('#qk-recorder').innerText(), /R/);
  await host.waitLine((l) => l.includes('"setKeyRecording"') && l.includes('"active":false'));
  // The key press went to the host with its Windows key code, the modifier alone did not.
  const keys = host.messages().filter((m) => m.action === 'keyDown');
  assert.deepEqual(keys, [{ action: 'keyDown', payload: { keyCode: 82, ctrlKey: true, shiftKey: false, altKey: false, metaKey: false } }]);
  // Not recording: nothing is forwarded.
  await page.keyboard.press('KeyA');
  await page.evaluate(async () => { const { postNative } = await import('./bridge.js'); postNative('ready'); });
  await host.waitLine((l) => l.startsWith('message {"action":"ready"') && host.messages().filter((m) => m.action === 'ready').length >= 2);
  assert.equal(host.messages().filter((m) => m.action === 'keyDown').length, 1);
});
