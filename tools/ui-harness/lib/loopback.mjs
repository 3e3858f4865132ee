// Starts the native page host (tools/web_host): the real loopback web view
// and bridge behind the page, with a stand-in worker.
import assert from 'node:assert/strict';
import { before, after } from 'node:test';
import { spawn } from 'node:child_process';
import { access, mkdtemp, rm } from 'node:fs/promises';
import { constants } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import http from 'node:http';
import { launchBrowser } from './browser.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export async function findWebHost() {
  for (const candidate of [process.env.SLATEWING_WEB_HOST, path.join(ROOT, 'build/native/tools/web_host/slatewing_web_host')]) {
    if (!candidate) continue;
    try { await access(candidate, constants.X_OK); return candidate; } catch { /* next */ }
  }
  return null;
}

// `programArgs`: the program's own command line (--dev-preview-window, ...).
export async function startWebHost(binary, { uiDir, programArgs = [] } = {}) {
  const data = await mkdtemp(path.join(tmpdir(), 'slatewing-web-host-'));
  const args = [data];
  if (uiDir) args.push(uiDir);
  if (programArgs.length) args.push('--', ...programArgs);
  const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = [];
  const rl = createInterface({ input: child.stdout });
  rl.on('line', (line) => {
    lines.push(line);
    // Predicates may look at every line so far, not just this one.
    for (const w of [...waiters]) if (w.pred(line)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(line); }
  });
  const waitLine = (pred, timeout = 5000) => {
    const hit = lines.find((l) => pred(l));
    if (hit !== undefined) return Promise.resolve(hit);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no such host line within ${timeout} ms; saw:\n${lines.join('\n')}`)), timeout);
      waiters.push({ pred, resolve: (l) => { clearTimeout(timer); resolve(l); } });
    });
  };
  const url = (await waitLine((l) => l.startsWith('url '))).slice(4);
  const u = new URL(url);
  return {
    url,
    port: Number(u.port),
    token: u.pathname.split('/')[1],
    origin: u.origin,
    lines,
    waitLine,
    data,
    messages: () => lines.filter((l) => l.startsWith('message ')).map((l) => JSON.parse(l.slice(8))),
    // Names of the events the window logic sent the page, in order.
    events: () => lines.filter((l) => l.startsWith('event ')).map((l) => l.split(' ')[1]),
    send(name, payload) { child.stdin.write(`event ${name} ${JSON.stringify(payload)}\n`); },
    // The dev-preview step message.
    step() { child.stdin.write('step\n'); },
    async stop() {
      child.stdin.end('quit\n');
      await new Promise((resolve) => { if (child.exitCode !== null) resolve(); else child.once('exit', resolve); });
      await rm(data, { recursive: true, force: true });
      return child.exitCode;
    },
  };
}

// The host with one page of its own in `browser`, both closed when the test
// ends (the host's exit status checked); console errors are collected.
// Skips the test when the host is not built.
async function hostAndPage(t, browser, binary, hostOptions = {}) {
  if (!binary) { t.skip('build the native preset first: tools/web_host is missing'); return null; }
  const host = await startWebHost(binary, hostOptions);
  const context = await browser.newContext({ viewport: { width: 1180, height: 820 }, locale: 'en-US' });
  const page = await context.newPage();
  const consoleErrors = [];
  page.on('console', (msg) => { if (msg.type() === 'error') consoleErrors.push(msg.text()); });
  page.on('pageerror', (err) => consoleErrors.push(String(err?.stack || err)));
  t.after(async () => {
    await context.close();
    assert.equal(await host.stop(), 0, 'host exit status');
  });
  return { host, context, page, consoleErrors };
}

// A test file's shared browser, started only when the host is built, and its
// `hostAndPage(t, hostOptions)` for each test.
export function loopbackSuite() {
  let browser;
  let binary;
  before(async () => {
    binary = await findWebHost();
    if (binary) browser = await launchBrowser();
  });
  after(async () => { await browser?.close(); });
  return {
    hostAndPage: (t, hostOptions) => hostAndPage(t, browser, binary, hostOptions),
    built: () => Boolean(binary),
  };
}

// One raw request with the headers exactly as given (no Host or Origin of node's own choosing).
export function rawRequest(port, { method = 'GET', path: p = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers, setHost: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve({ status: res.statusCode, headers: res.headers, body: '' }); });
    req.on('error', reject);
    if (body !== undefined) req.end(body); else req.end();
  });
}
