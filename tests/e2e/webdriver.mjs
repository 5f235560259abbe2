// A small WebDriver client over plain fetch, and a harness that starts WebKitWebDriver and
// opens a session on the real application (started by the driver with --automation).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const here = new URL('.', import.meta.url).pathname;

export function programPath() {
  const build = process.env.BUILD_DIR ?? resolve(here, '../../build');
  return join(build, 'bin', 'murlowen');
}

export function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Removes a run's home. The application's web and network processes outlive it for a moment and
// may still be writing their caches, so the removal is retried for a while; a tree that still
// cannot go is left behind with a warning rather than failing the run.
export async function removeTree(path) {
  const deadline = Date.now() + 10_000;
  for (;;) {
    try {
      rmSync(path, { recursive: true, force: true });
      return;
    } catch (e) {
      if (Date.now() > deadline) {
        console.warn(`could not remove ${path}: ${e.message}`);
        return;
      }
      await sleep(200);
    }
  }
}

// The processes WebKitWebDriver started (the application it drives).
export function childPids(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

// Alive and not yet a zombie waiting for its parent.
export function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

// Polls `check` until it gives a truthy value; `what` names the condition in the failure.
export async function waitFor(check, timeoutMs = 30_000, what = 'a condition') {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(50);
  }
}

// The address of the inspector server through which WebKitWebDriver drives the program `pid`
// it started, for a second driver to attach to once the first has lost its session (WebKitWebDriver
// ends a session whose page crashed).
export function inspectorAddress(pid) {
  const vars = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
  return vars.find((v) => v.startsWith('WEBKIT_INSPECTOR_SERVER='))?.split('=')[1];
}

export function newHome() {
  return mkdtempSync(join(tmpdir(), 'murlowen-e2e-'));
}

export class Driver {
  // `home`: an existing home to run in (kept by stop()); otherwise a fresh one, removed by stop().
  // `env`: more variables for the application (for example the relay and site addresses).
  // `target`: the inspector address of a program already running (see inspectorAddress), which
  // the driver drives instead of starting one.
  static async start({ home, env = {}, target } = {}) {
    const port = await freePort();
    const ownHome = home === undefined;
    home ??= newHome();
    const args = [`--port=${port}`, '--host=127.0.0.1', ...(target ? [`--target=${target}`] : [])];
    const child = spawn('WebKitWebDriver', args, {
      // The application inherits this environment: its data, logs and caches stay in `home`.
      env: {
        // tests/services/session has fenced outside addresses behind a closed loopback proxy.
        ...process.env,
        HOME: home,
        XDG_DATA_HOME: join(home, 'data'),
        XDG_CACHE_HOME: join(home, 'cache'),
        // State (the debug log) goes to its default place under `home`.
        XDG_STATE_HOME: undefined,
        ...env,
      },
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    const driver = new Driver(`http://127.0.0.1:${port}`, child, home, ownHome);
    driver.target = target;
    const deadline = Date.now() + 30_000;
    for (;;) {
      try {
        const status = await driver.request('GET', '/status');
        if (status.ready) break;
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) throw new Error('WebKitWebDriver did not start');
      await sleep(100);
    }
    return driver;
  }

  constructor(base, child, home, ownHome = true) {
    this.base = base;
    this.child = child;
    this.home = home;
    this.ownHome = ownHome;
    this.session = null;
  }

  // A request that gets no answer within `timeoutMs` fails instead of holding the suite.
  async request(method, path, body, timeoutMs = 600_000) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const json = await response.json();
    if (!response.ok) {
      throw new Error(`${method} ${path}: ${response.status} ${JSON.stringify(json.value ?? json)}`);
    }
    return json.value;
  }

  async newSession() {
    const browser = this.target ? {} : { 'webkitgtk:browserOptions': { binary: programPath(), args: ['--automation'] } };
    const value = await this.request('POST', '/session', { capabilities: { alwaysMatch: browser } }, 60_000);
    this.session = value.sessionId;
    return value;
  }

  // Session time-outs in milliseconds, for example { script: 600_000 }.
  setTimeouts(timeouts) {
    return this.request('POST', this.sessionPath('/timeouts'), timeouts);
  }

  sessionPath(path) {
    return `/session/${this.session}${path}`;
  }

  execute(script, args = []) {
    return this.request('POST', this.sessionPath('/execute/sync'), { script, args });
  }

  executeAsync(script, args = []) {
    return this.request('POST', this.sessionPath('/execute/async'), { script, args });
  }

  async find(css) {
    const value = await this.request('POST', this.sessionPath('/element'), { using: 'css selector', value: css });
    return Object.values(value)[0];
  }

  // The first button whose text (trimmed) is `label`, or null.
  async button(label) {
    const ref = await this.execute(
      `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]) ?? null;`,
      [label],
    );
    return ref ? Object.values(ref)[0] : null;
  }

  // A PNG of the window, as bytes. The window's last presented frame can lag behind the
  // document, so the page's fonts and two frames are awaited first. WebKit takes the shot after
  // the next presentation of the page, and an idle page painted in software presents nothing
  // more: a one-pixel, all but transparent mark changes on every frame while the shot is taken.
  async screenshot() {
    await this.executeAsync(`
      const done = arguments[arguments.length - 1];
      const mark = document.createElement('div');
      mark.id = 'webdriver-frame-mark';
      mark.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
      document.documentElement.append(mark);
      let n = 0;
      const tick = () => {
        if (!mark.isConnected) return;
        mark.style.opacity = n++ % 2 ? '0.01' : '0.02';
        requestAnimationFrame(tick);
      };
      document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => { tick(); done(null); })));`);
    try {
      return Buffer.from(await this.request('GET', this.sessionPath('/screenshot')), 'base64');
    } finally {
      await this.execute(`document.getElementById('webdriver-frame-mark')?.remove();`);
    }
  }

  click(element) {
    return this.request('POST', this.sessionPath(`/element/${element}/click`), {});
  }

  // Presses and releases each key in turn on the focused element ('\uE004' is Tab, '\uE00C'
  // Escape).
  async press(...keys) {
    const actions = keys.flatMap((value) => [
      { type: 'keyDown', value },
      { type: 'keyUp', value },
    ]);
    await this.request('POST', this.sessionPath('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.request('DELETE', this.sessionPath('/actions'));
  }

  // A left click `x`, `y` CSS pixels from the element's centre.
  async clickAt(element, x, y) {
    const pointer = [
      { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': element }, x, y },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ];
    await this.request('POST', this.sessionPath('/actions'), {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointer }],
    });
    await this.request('DELETE', this.sessionPath('/actions'));
  }

  // Resizes the window so that the page gets `width` × `height` CSS pixels.
  async setViewport(width, height) {
    for (let i = 0; i < 3; i++) {
      const [w, h] = await this.execute('return [innerWidth, innerHeight];');
      if (w === width && h === height) return;
      const rect = await this.request('GET', this.sessionPath('/window/rect'));
      await this.request('POST', this.sessionPath('/window/rect'), {
        width: rect.width + width - w,
        height: rect.height + height - h,
      });
      await this.waitFor(
        async () => {
          const [nw, nh] = await this.execute('return [innerWidth, innerHeight];');
          return nw !== w || nh !== h || (nw === width && nh === height);
        },
        10_000,
        `the page to be resized to ${width}×${height}`,
      );
    }
    const inner = await this.execute('return [innerWidth, innerHeight];');
    if (inner[0] !== width || inner[1] !== height) throw new Error(`the page is ${inner.join('×')}, not ${width}×${height}`);
  }

  text(element) {
    return this.request('GET', this.sessionPath(`/element/${element}/text`));
  }

  // Polls `check` until it gives a truthy value; `what` names the condition in the failure.
  waitFor(check, timeoutMs = 30_000, what = 'a condition') {
    return waitFor(check, timeoutMs, what);
  }

  // Where the application keeps its debug log in `home`.
  debugLogPath() {
    return join(this.home, '.local', 'state', 'murlowen', 'debug.log');
  }

  // The application's debug log of this run (empty when it wrote none).
  debugLog() {
    const file = this.debugLogPath();
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  }

  // The application's process id (the one program the driver started).
  appPid() {
    const [pid] = childPids(this.child.pid);
    if (!pid) throw new Error('the application is not running');
    return pid;
  }

  async stop() {
    const apps = childPids(this.child.pid);
    let lingering;
    if (this.session) {
      try {
        await this.request('DELETE', this.sessionPath(''));
      } catch {
        // the application may already be gone
      }
      // The application must end with its session: one left behind outlives the driver.
      try {
        await this.waitFor(
          async () => apps.every((pid) => !running(pid)),
          15_000,
          'the application to end with its session',
        );
      } catch (e) {
        lingering = e;
      }
    }
    this.child.kill('SIGTERM');
    // A driver may have ended already, by a signal too (as it does when its session bus goes).
    const ended = () => this.child.exitCode !== null || this.child.signalCode !== null;
    await new Promise((r) => (ended() ? r() : this.child.once('exit', r)));
    for (const pid of apps) if (running(pid)) process.kill(pid, 'SIGKILL');
    if (this.ownHome) await removeTree(this.home);
    if (lingering) throw lingering;
  }
}
