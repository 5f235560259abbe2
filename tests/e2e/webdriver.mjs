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

function freePort() {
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

export class Driver {
  static async start() {
    const port = await freePort();
    const home = mkdtempSync(join(tmpdir(), 'murlowen-e2e-'));
    const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      // The application inherits this environment: its data, logs and caches stay in `home`.
      env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache') },
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    const driver = new Driver(`http://127.0.0.1:${port}`, child, home);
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

  constructor(base, child, home) {
    this.base = base;
    this.child = child;
    this.home = home;
    this.session = null;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) {
      throw new Error(`${method} ${path}: ${response.status} ${JSON.stringify(json.value ?? json)}`);
    }
    return json.value;
  }

  async newSession() {
    const value = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: programPath(), args: ['--automation'] },
        },
      },
    });
    this.session = value.sessionId;
    return value;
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

  click(element) {
    return this.request('POST', this.sessionPath(`/element/${element}/click`), {});
  }

  text(element) {
    return this.request('GET', this.sessionPath(`/element/${element}/text`));
  }

  async waitFor(check, timeoutMs = 30_000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await check();
      if (value) return value;
      if (Date.now() > deadline) throw new Error('timed out waiting');
      await sleep(50);
    }
  }

  // The application's debug log of this run (empty when it wrote none).
  debugLog() {
    const file = join(this.home, 'Library', 'Logs', 'Murlowen', 'debug.log');
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  }

  async stop() {
    if (this.session) {
      try {
        await this.request('DELETE', this.sessionPath(''));
      } catch {
        // the application may already be gone
      }
    }
    this.child.kill('SIGTERM');
    await new Promise((r) => (this.child.exitCode !== null ? r() : this.child.once('exit', r)));
    rmSync(this.home, { recursive: true, force: true });
  }
}
