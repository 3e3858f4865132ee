// scripts/run's live part: the simulated tablet(s), the program under
// Wine pointed at them, the page in Chromium (a window when there is a
// display, else headless), and one line for every change of the connection
// status and the session figures, until Ctrl+C or --seconds N. Then the
// program is quit from its tray and everything started here is stopped.
//   node tools/e2e/run.mjs [--tablets 2] [--extend or --mirror (default)] [--seconds N] [--headless]
import { EXE_NAME, launchChromium, openPage, startApp, startSim, stopAll } from './lib/rig.mjs';

function usage(text) {
  if (text) console.error(`run: ${text}`);
  console.error('usage: scripts/run [--tablets N] [--extend|--mirror] [--seconds N]   (Mirror by default)');
  process.exit(2);
}

const opts = { tablets: 1, mode: 'mirror', seconds: 0, headless: !process.env.SLATEWING_RUN_DISPLAY };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; ++i) {
  const a = argv[i];
  if (a === '--tablets') {
    opts.tablets = Number(argv[++i]);
    if (!Number.isInteger(opts.tablets) || opts.tablets < 1 || opts.tablets > 8) usage('--tablets takes 1 to 8');
  } else if (a === '--extend' || a === '--mirror') {
    opts.mode = a.slice(2);
  } else if (a === '--seconds') {
    opts.seconds = Number(argv[++i]);
    if (!Number.isFinite(opts.seconds) || opts.seconds <= 0) usage('--seconds takes a positive number');
  } else if (a === '--headless') {
    // no window even with a display
    opts.headless = true;
  } else {
    usage(`unknown argument ${a}`);
  }
}

const t0 = Date.now();
const say = (text) => console.log(`[${((Date.now() - t0) / 1000).toFixed(1).padStart(6)}s] ${text}`);

let stopping = false;
let browser = null;
let sim = null;
let app = null;

async function finish(code) {
  if (stopping) return;
  stopping = true;
  try {
    if (app && app.child.exitCode === null) {
      say(`quitting ${EXE_NAME} from its tray`);
      const r = await app.quit(30000);
      say(`${EXE_NAME} exited with ${r.code}`);
      if (r.code !== 0) code = 1;
    }
  } catch (err) {
    say(`quit failed: ${err.message}`);
    code = 1;
  }
  if (browser) await browser.close().catch(() => {});
  await stopAll();
  if (sim) await sim.stop();
  say('stopped');
  process.exit(code);
}

process.on('SIGINT', () => { say('Ctrl+C'); finish(0); });
process.on('SIGTERM', () => finish(0));

function statusLine(s) {
  const parts = [
    `tablets ${s.attachedDeviceCount}`,
    s.connectedDeviceModel ? `device ${JSON.stringify(s.connectedDeviceModel)}` : null,
    `connection ${s.connectionState}`,
    `session ${s.sessionPhase}`,
    s.statusNote ? `"${s.statusNote}"` : null,
    s.sessionIssue ? `issue ${s.sessionIssue.code}${s.sessionIssue.detail ? `: ${s.sessionIssue.detail}` : ''}` : null,
  ];
  return parts.filter(Boolean).join(' · ');
}

try {
  sim = await startSim({ tablets: opts.tablets });
  say(`usbmux_sim on ${sim.address} with ${opts.tablets} tablet(s) attached`);
  sim.waitFor((l) => {
    if (l.event === 'video') say(`tablet ${l.device}: ${l.frames} video frames (${l.bytes} bytes)`);
    else if (l.event === 'control') say(`tablet ${l.device} <- ${l.message.kind}`);
    else if (l.event === 'error') say(`usbmux_sim: ${l.text}`);
    return false;
  }, 1e9).catch(() => {});

  app = await startApp({ sim, clean: false });
  say(`${EXE_NAME} is serving its page at ${app.url}`);
  browser = await launchChromium({ headless: opts.headless });
  const page = await openPage(browser, app.url);
  say(opts.headless ? 'page loaded in headless Chromium (no display)' : 'page opened in Chromium');

  let last = '';
  let lastFigures = '';
  page.waitEvent((m, s) => {
    if (s) {
      const line = `${statusLine(s)} · video frames at the tablet ${sim.videoFrames()}`;
      if (line !== last) { last = line; say(line); }
    }
    const t = page.telemetry();
    if (t) {
      const figures = `frames sent ${t.encodedFrameCount} · dropped ${t.droppedVideoFrames} · pen packets ${t.penPacketCount}`;
      if (figures !== lastFigures) { lastFigures = figures; say(figures); }
    }
    return false;
  }, 1e9).catch(() => {});

  await page.waitStatus((s) => !!s.settings, 30000, 'settings');
  if (page.status().settings.displayMode !== opts.mode) {
    await page.post('updateSettings', { displayMode: opts.mode });
    say(`display mode set to ${opts.mode}`);
  }
  // With automatic start off, the session is started once the tablet is
  // ready, as a user would start it from the page.
  if (!page.status().settings.autoStartSession) {
    page.waitStatus((s) => s.canStart, 120000, 'ready').then(async () => {
      say('starting the session from the page');
      await page.post('startSession');
    }).catch(() => {});
  }

  app.done.then((r) => {
    if (!stopping) { say(`${EXE_NAME} ended on its own with ${r.code}\n${r.output}`); finish(1); }
  });
  if (opts.seconds) setTimeout(() => { say(`${opts.seconds} s are up`); finish(0); }, opts.seconds * 1000);
  else say('Ctrl+C quits');
} catch (err) {
  say(`error: ${err.message}`);
  await finish(1);
}

