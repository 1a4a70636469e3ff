// Page test harness: the real embedded page table served on loopback by
// zorvik-asset-server, Debian's Chromium driven headless by playwright-core
// (never a downloaded browser), and one page per test with the fake back end.
//
//   const h = await startHarness();           // in before()
//   const { page, backend, problems } = await h.open('/index.html', { setup(backend) {...} });
//   ...
//   await h.close();                          // in after()
//
// `problems` collects uncaught exceptions and content security policy
// violations of the page. ZORVIK_BUILD_DIR names the build folder that holds
// app/assets/zorvik-asset-server (default: build/linux-debug).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { FakeBackend } from './fake-backend.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoDir = path.resolve(here, '..', '..');
export const buildDir = path.resolve(process.env.ZORVIK_BUILD_DIR || path.join(repoDir, 'build', 'linux-debug'));
export const screenshotDir = path.join(buildDir, 'page-screenshots');

const chromiumPath = process.env.ZORVIK_CHROMIUM || '/usr/bin/chromium';
const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  // Only the loopback table is reachable: every other host name fails at once.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

export async function startAssetServer() {
  const binary = path.join(buildDir, 'app', 'assets', 'zorvik-asset-server');
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build the target zorvik-asset-server first`);
  const child = spawn(binary, ['--stop-on-stdin-eof'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const origin = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`zorvik-asset-server exited with ${code}`)));
    child.on('error', reject);
  });
  return {
    origin,
    stop() {
      child.stdin.end();
      child.kill('SIGTERM');
    },
  };
}

// Records what a page must never do: throw without catching, or break the
// content security policy.
function watchProblems() {
  window.__pageProblems = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__pageProblems.push(`policy violation: ${e.violatedDirective} ${e.blockedURI}`);
  });
}

function seedStorage(values) {
  if (sessionStorage.getItem('__seeded')) return;
  sessionStorage.setItem('__seeded', '1');
  localStorage.clear();
  for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
}

// Options: webgl: true gives the pages WebGL drawn in software (SwiftShader),
// as the GPU is off; microphone: true gives them Chromium's fake microphones
// (a beeping tone), allowed without asking.
export async function startHarness({ webgl = false, microphone = false } = {}) {
  const server = await startAssetServer();
  const profile = mkdtempSync(path.join(tmpdir(), 'zorvik-pages-'));
  // A fresh profile per run: the persistent context takes the folder.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: [
      ...chromiumFlags,
      ...(webgl ? ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'] : []),
      ...(microphone ? ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] : []),
    ],
    viewport: { width: 1200, height: 740 },
    locale: 'vi-VN',
    timezoneId: 'Asia/Ho_Chi_Minh',
  });
  const openPages = new Set();
  return {
    origin: server.origin,
    context,
    // Opens `pathname` of the table in a new page with a fresh fake back end.
    // Options: setup(backend) before the page loads; init: a function (and
    // initArg) run in the page before its scripts; storage: local storage
    // values at the first load; keepStorage: leave the shared store as it is;
    // viewport; reducedMotion; softwareDrawing: the bridge tells the page
    // it is drawn without a GPU, as the Linux shell does there;
    // clock: a time (ms or Date) installs Playwright's fake clock, paused
    // one second later.
    async open(pathname, options = {}) {
      const page = await context.newPage();
      openPages.add(page);
      if (options.viewport) await page.setViewportSize(options.viewport);
      if (options.reducedMotion) await page.emulateMedia({ reducedMotion: options.reducedMotion });
      const problems = [];
      page.on('pageerror', (e) => problems.push(`uncaught: ${e.message}`));
      // A request of the table that fails (not one the page or test called
      // off) leaves a script, module or picture missing: said in the log, so
      // that a wait that runs out afterwards shows its cause.
      page.on('requestfailed', (r) => {
        const error = r.failure()?.errorText ?? '';
        if (r.url().startsWith(server.origin) && error !== 'net::ERR_ABORTED')
          process.stderr.write(`page request failed: ${r.url().slice(server.origin.length)} ${error}\n`);
      });
      page.on('console', (m) => {
        if (m.type() === 'error' && /Content Security Policy/i.test(m.text())) problems.push(`console: ${m.text()}`);
      });
      await page.addInitScript(watchProblems);
      // Local storage is shared by the pages of the profile: each page starts
      // from `options.storage` (or an empty store) on its first load and keeps
      // what it writes across reloads. `keepStorage` opens a page on the store
      // as the pages already open left it (two windows of one origin).
      if (!options.keepStorage) await page.addInitScript(seedStorage, options.storage || {});
      if (options.clock !== undefined) {
        // Time stands still until the test moves it (runFor, fastForward).
        // The installed clock runs until it is paused, and no page has loaded
        // yet: start it a minute early, so that a slow machine never finds the
        // pause time already past.
        const start = new Date(options.clock).getTime();
        await page.clock.install({ time: start - 60000 });
        await page.clock.pauseAt(start + 1000);
      }
      const backend = new FakeBackend({ label: options.label || 'main', softwareDrawing: options.softwareDrawing === true });
      options.setup?.(backend);
      await backend.attach(page);
      if (options.init) await page.addInitScript(options.init, options.initArg);
      // A loaded machine may take minutes to load the main window's scripts.
      await page.goto(server.origin + pathname, { waitUntil: 'load', timeout: 240000 });
      return {
        page,
        backend,
        problems,
        async pageProblems() {
          return [...problems, ...(await page.evaluate(() => window.__pageProblems || []))];
        },
      };
    },
    async screenshot(page, name) {
      mkdirSync(screenshotDir, { recursive: true });
      const file = path.join(screenshotDir, `${name}.png`);
      await page.screenshot({ path: file });
      return file;
    },
    async closePage(page) {
      openPages.delete(page);
      await page.close();
    },
    async close() {
      await context.close();
      server.stop();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
