// The main window on a 1366×768 screen, under openbox on X11 and in a headless Weston session
// (the program through XWayland): the window with its frame lies inside the screen, and every
// control of onboarding's steps and of the library lies inside the window's page, so none is
// off the screen.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';

import { pageHelpers, runRecord } from './page.mjs';
import { Driver, removeTree, waitFor as until } from './webdriver.mjs';

const WIDTH = 1366;
const HEIGHT = 768;
function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const gone = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  return gone;
}

// Xvfb at 1366×768 with openbox managing its windows.
async function openboxSession() {
  const server = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', `${WIDTH}x${HEIGHT}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let out = '';
  server.stdout.on('data', (d) => (out += d));
  const display = ':' + (await until(() => out.match(/^(\d+)\n/)?.[1], 30_000, 'Xvfb to start'));
  const wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  // Ready once it publishes its desktops on the root window.
  await until(
    () => spawnSync('xdotool', ['get_num_desktops'], { env: { ...process.env, DISPLAY: display } }).status === 0,
    30_000,
    'openbox to start',
  );
  return {
    env: { DISPLAY: display },
    async stop() {
      await stopChild(wm);
      await stopChild(server);
    },
  };
}

// Weston's headless back end at 1366×768 with XWayland, in a private runtime folder.
async function westonSession() {
  const runtime = mkdtempSync(join(tmpdir(), 'murlowen-weston-'));
  chmodSync(runtime, 0o700);
  mkdirSync('/tmp/.X11-unix', { recursive: true, mode: 0o1777 });
  const socket = 'murlowen-' + runtime.split('-').pop();
  const log = join(runtime, 'weston.log');
  const weston = spawn(
    'weston',
    ['--backend=headless-backend.so', '--xwayland', `--socket=${socket}`, '--idle-time=0',
      `--width=${WIDTH}`, `--height=${HEIGHT}`, `--log=${log}`],
    { env: { ...process.env, XDG_RUNTIME_DIR: runtime, DISPLAY: '', WAYLAND_DISPLAY: '' }, stdio: 'ignore' },
  );
  const display = await until(
    () => existsSync(log) && readFileSync(log, 'utf8').match(/xserver listening on display (:\d+)/)?.[1],
    30_000,
    'Weston to offer XWayland',
  );
  return {
    env: { DISPLAY: display, WAYLAND_DISPLAY: socket, XDG_RUNTIME_DIR: runtime },
    async stop() {
      await stopChild(weston);
      await removeTree(runtime);
    },
  };
}

// Where the page's window and controls lie: the frame against the screen, each control against
// the page. A control inside a list that scrolls is reached by scrolling it, so only the list
// itself is held to the page.
function placement(driver) {
  return driver.execute(`
    const name = (e) => e.tagName.toLowerCase() + [...e.classList].map((c) => '.' + c).join('') +
      (e.textContent.trim() ? ' "' + e.textContent.trim().slice(0, 30) + '"' : '');
    const scroller = (e) => {
      for (let p = e.parentElement; p; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (/auto|scroll/.test(s.overflowY) && p.scrollHeight > p.clientHeight) return p;
      }
      return null;
    };
    const outside = [];
    const seen = new Set();
    const controls = document.querySelectorAll('button, a[href], input, select, textarea, [role="button"], [role="tab"], [tabindex]:not([tabindex="-1"])');
    for (const c of controls) {
      const box = c.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || getComputedStyle(c).visibility === 'hidden') continue;
      const held = scroller(c) ?? c;
      if (seen.has(held)) continue;
      seen.add(held);
      const r = held.getBoundingClientRect();
      if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)
        outside.push(name(held) + ' at ' + [r.left, r.top, r.right, r.bottom].map(Math.round).join(','));
    }
    return {
      screen: [screen.width, screen.height],
      frame: [screenX, screenY, outerWidth, outerHeight],
      page: [innerWidth, innerHeight],
      controls: seen.size,
      outside,
    };`);
}

async function assertInsideTheScreen(driver, what) {
  const p = await placement(driver);
  const [x, y, w, h] = p.frame;
  assert.deepEqual(p.screen, [WIDTH, HEIGHT], `${what}: the screen`);
  assert.ok(x >= 0 && y >= 0 && x + w <= WIDTH && y + h <= HEIGHT, `${what}: the window's frame ${p.frame} on ${p.screen}`);
  assert.ok(p.page[0] <= w && p.page[1] <= h, `${what}: the page ${p.page} inside the frame ${p.frame}`);
  assert.ok(p.controls > 0, `${what}: no controls found`);
  assert.deepEqual(p.outside, [], `${what}: controls outside the ${p.page.join('×')} page`);
}

const sessions = { openbox: openboxSession, weston: westonSession };
let current;
after(async () => {
  await current?.driver?.stop().catch(() => {});
  await current?.session?.stop();
});

for (const [kind, start] of Object.entries(sessions)) {
  const run = runRecord();
  const { click, clickWhenEnabled, screenshot } = pageHelpers(() => current.driver);
  run.step(`${kind} at ${WIDTH}×${HEIGHT}: onboarding and the library fit the screen`, async () => {
    current = { session: await start() };
    try {
      current.driver = await Driver.start({ env: current.session.env });
      await current.driver.newSession();
      const driver = current.driver;
      await driver.waitFor(() => driver.execute(`return !!document.querySelector('.onboarding-sheet');`), 60_000,
        'the onboarding sheet');
      // The window manager may settle the window's place after the page has loaded.
      await driver.waitFor(async () => {
        const [x, y, w, h] = (await placement(driver)).frame;
        return x >= 0 && y >= 0 && x + w <= WIDTH && y + h <= HEIGHT;
      }, 30_000, 'the window inside the screen').catch(() => {});
      for (let step = 1; step <= 4; step++) {
        await assertInsideTheScreen(driver, `onboarding step ${step}`);
        if (step < 4) await click('계속');
      }
      await screenshot(`screen-fit-${kind}-onboarding`);
      await clickWhenEnabled('Murlowen 시작하기');
      await driver.waitFor(() => driver.execute(`return !document.querySelector('.onboarding-sheet');`), 10_000,
        'the onboarding sheet to close');
      await driver.waitFor(() => driver.execute(`return !!document.querySelector('.library-view');`), 10_000,
        'the library');
      await assertInsideTheScreen(driver, 'the library');
      await screenshot(`screen-fit-${kind}-library`);
    } finally {
      await run.report(current.driver);
      await current.driver?.stop();
      await current.session.stop();
      current = undefined;
    }
  });
}
