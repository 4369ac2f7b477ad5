'use strict';
// Browser participants for tests: Debian's Chromium driven through playwright-core
// (never a downloaded browser), fake camera and microphone, loopback-only WebRTC, a
// fresh profile per participant, and the service's own CA not needed (certificate
// errors ignored for this context only). Every participant is closed by its test.

const fs = require('fs');
const os = require('os');
const path = require('path');

const CHROMIUM = '/usr/bin/chromium';

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--use-fake-device-for-media-stream',
  '--use-fake-ui-for-media-stream',
  '--allow-loopback-in-peer-connection',
  // Name resolution for anything but the loopback literal fails at once.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

function chromiumMissing() {
  return fs.existsSync(CHROMIUM) ? false : `${CHROMIUM} is not installed (scripts/install-deps.sh installs the chromium package)`;
}

// Returns { page, close(), logs } for one participant whose page is already loaded.
async function openParticipant(svc, { name = 'participant', timeoutMs = 30000 } = {}) {
  // Loaded here so that a machine without playwright-core can still run the other tests.
  // eslint-disable-next-line global-require
  const { chromium } = require('playwright-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `orvane-chromium-${name}-`));
  let context = null;
  const logs = [];
  const close = async () => {
    if (context) {
      const c = context;
      context = null;
      await Promise.race([c.close().catch(() => {}), new Promise((r) => setTimeout(r, 10000))]);
      const proc = c.browser && c.browser() && c.browser().process ? c.browser().process() : null;
      if (proc && proc.exitCode === null) proc.kill('SIGKILL');
    }
    fs.rmSync(profile, { recursive: true, force: true });
  };
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: FLAGS,
      ignoreHTTPSErrors: true,
      timeout: timeoutMs,
      viewport: { width: 800, height: 600 },
    });
    const page = context.pages()[0] || await context.newPage();
    page.setDefaultTimeout(timeoutMs);
    page.on('console', (m) => logs.push(`[${name} console.${m.type()}] ${m.text()}`));
    page.on('pageerror', (e) => logs.push(`[${name} pageerror] ${e.message}`));
    await page.goto(`https://${svc.host}/participant/`, { timeout: timeoutMs });
    return { page, close, logs, profile };
  } catch (e) {
    await close();
    throw e;
  }
}

module.exports = { CHROMIUM, FLAGS, chromiumMissing, openParticipant };
