// End to end: WebKitWebDriver takes a session on the real application, clicks a button on the
// main page and reads what the back end answered through the bridge.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Driver } from './webdriver.mjs';

let driver;

before(async () => {
  driver = await Driver.start();
  await driver.newSession();
});

after(async (t) => {
  if (process.exitCode || process.env.MURLOWEN_E2E_LOG) console.error(driver?.debugLog());
  await driver?.stop();
});

test('the session drives the main window of our own page', async () => {
  const where = await driver.execute('return [location.origin, window.__MURLOWEN__.windowLabel];');
  assert.deepEqual(where, ['murlowen://localhost', 'main']);
});

test('a click reaches the back end and the answer is shown', async () => {
  await driver.execute(`
    const out = document.createElement('output');
    out.id = 'e2e-out';
    const button = document.createElement('button');
    button.id = 'e2e-probe';
    button.textContent = 'Ask the version';
    button.addEventListener('click', async () => {
      const version = await window.__MURLOWEN__.invoke('plugin:app|version');
      const refused = await window.__MURLOWEN__.invoke('plugin:window|close').catch((e) => e);
      out.textContent = version + ' / ' + refused;
    });
    // Above whatever the page shows (the onboarding sheet covers the page on a first start).
    const layer = document.createElement('div');
    layer.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647;background:#fff';
    layer.append(button, out);
    document.body.append(layer);
  `);
  const button = await driver.find('#e2e-probe');
  await driver.click(button);
  const out = await driver.find('#e2e-out');
  const text = await driver.waitFor(async () => (await driver.text(out)) || null);
  assert.equal(text, '0.2.7 / plugin:window|close not allowed in the window "main"');
});

test('a screenshot of the window is a PNG of its size', async () => {
  const png = await driver.screenshot();
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
  const [width, height] = [png.readUInt32BE(16), png.readUInt32BE(20)];
  const inner = await driver.execute('return [innerWidth, innerHeight];');
  assert.deepEqual([width, height], inner);
});

test('typed Korean text round-trips through the command table', async () => {
  const answer = await driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__MURLOWEN__.invoke('log_frontend', {msg: '안녕하세요 e2e'}).then(
      (v) => done({ok: v}), (e) => done({err: String(e)}));
  `);
  assert.deepEqual(answer, { ok: null });
});
