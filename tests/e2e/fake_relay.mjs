// The loopback fake of the maker's relay and site (tests/programs/fake_relay): its first line
// gives the addresses, the token and what it will say; `report()` asks what it has seen so far.
import { spawn } from 'node:child_process';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

import { Driver } from './webdriver.mjs';

const here = new URL('.', import.meta.url).pathname;

export function startRelay() {
  const buildDir = process.env.BUILD_DIR ?? resolve(here, '../../build');
  const child = spawn(join(buildDir, 'bin', 'fake_relay'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    const parsed = JSON.parse(line);
    const waiter = waiters.shift();
    if (waiter) waiter(parsed);
    else lines.push(parsed);
  });
  const next = () =>
    new Promise((ok, fail) => {
      if (lines.length) return ok(lines.shift());
      const timer = setTimeout(() => fail(new Error('the fake relay did not answer')), 10_000);
      waiters.push((v) => {
        clearTimeout(timer);
        ok(v);
      });
    });
  const report = () => {
    child.stdin.write('report\n');
    return next();
  };
  const relay = { child, next, report };
  // The application in `home` with a WebDriver session, its site and relay this fake (once
  // `relay.info` holds the first line); `env` adds variables of its own.
  relay.startApp = async (home, env = {}) => {
    const driver = await Driver.start({
      home,
      env: { MURLOWEN_RELAY_URL: relay.info.relay, MURLOWEN_SITE_URL: relay.info.site, ...env },
    });
    await driver.newSession();
    return driver;
  };
  return relay;
}
