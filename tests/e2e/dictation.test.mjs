// Push-to-talk dictation in the real application: the settings show dictation ready only while a
// key is bound to XF86Fn (and say what to do otherwise), and holding that key while speech-like
// sound plays into the test microphone shows the overlay window; on release the (fake) relay's
// text is committed and kept in the dictation list. Screenshots go to the build folder.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before } from 'node:test';

import { pageHelpers, runRecord, startAppWithRelay } from './page.mjs';
import { writeWav } from './wav.mjs';
import { removeTree } from './webdriver.mjs';

let relay; // { child, info, next, report }
let home;
let driver;
const run = runRecord();
const { step } = run;
const players = [];
const { pageText, waitForText, click, throughOnboarding, screenshot } = pageHelpers(() => driver);

// ---- sound for the microphone ----------------------------------------------------------------

// A mono 48 kHz 16-bit WAV of a voice-like sound: a 180 Hz buzz with harmonics whose loudness
// rises and falls four times a second, well above the speech threshold.
function speechWav(path, seconds) {
  writeWav(path, { channels: 1, seconds }, (t) => {
    const envelope = 0.5 + 0.5 * Math.sin(2 * Math.PI * 4 * t);
    let v = 0;
    for (let h = 1; h <= 5; h++) v += Math.sin(2 * Math.PI * 180 * h * t) / h;
    return 0.25 * envelope * v;
  });
}

// A child that runs until the run ends (or stops it).
function background(program, args) {
  const child = spawn(program, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  child.once('error', (e) => console.error(`${program}: ${e.message}`));
  players.push(child);
  return child;
}

function stopChild(child) {
  return new Promise((r) => {
    if (child.exitCode !== null || child.signalCode !== null) return r();
    child.once('exit', r);
    child.kill('SIGTERM');
  });
}

// ---- the key ---------------------------------------------------------------------------------

// The highest keycode the display's keymap leaves without a symbol.
function spareKeycode() {
  const table = execFileSync('xmodmap', ['-pke'], { encoding: 'utf8' });
  const spare = table
    .split('\n')
    .map((line) => line.match(/^keycode\s+(\d+)\s*=\s*$/))
    .filter(Boolean)
    .map((m) => Number(m[1]));
  assert.ok(spare.length > 0, 'the keymap has no spare keycode');
  return Math.max(...spare);
}

function xdotool(...args) {
  execFileSync('xdotool', args, { stdio: ['ignore', 'ignore', 'inherit'] });
}

// Whether a window titled exactly `title` is mapped and viewable on the display.
function windowShown(title) {
  return spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { stdio: 'ignore' }).status === 0;
}

// ---- the road ---------------------------------------------------------------------------------

const started = {};
before(() => startAppWithRelay(started, run).finally(() => ({ relay, home, driver } = started)));

after(async () => {
  await run.report(driver, relay);
  await Promise.all(players.map(stopChild));
  await driver?.stop();
  relay?.child.stdin.end();
  if (home) await removeTree(home);
});

step('the settings say dictation is ready only while a key is bound to XF86Fn', async () => {
  await driver.waitFor(async () => (await relay.report()).registrations >= 1, 30_000, 'the registration request');
  await driver.waitFor(() => driver.execute(`return !!document.querySelector('.onboarding-sheet');`), 30_000,
    'the onboarding sheet');
  await throughOnboarding();
  await waitForText('.sidebar', 'Hosted token ready', 'the relay token');

  await click('⚙ Settings');
  await click('Recording');
  // No key can start a dictation yet: the row says what to do, and offers no settings pane.
  let row = await waitForText('.settings-sheet', '키보드 접근 · 필요함', 'the accessibility row to say not ready');
  assert.ok(row.includes('XF86Fn'), row);
  assert.ok(!row.includes('설정 열기'), 'the row offers a settings pane that has no such switch');
  await screenshot('dictation-00-settings-not-ready');

  // Bound while the sheet is open: the row follows within the listener's poll.
  const keycode = spareKeycode();
  execFileSync('xmodmap', ['-e', `keycode ${keycode} = XF86Fn`]);
  const bound = Date.now();
  row = await waitForText('.settings-sheet', '키보드 접근 · 허용됨 ✓', 'the accessibility row to say allowed');
  console.log(`# the row said allowed ${((Date.now() - bound) / 1000).toFixed(2)} s after the key was bound`);
  assert.ok(!row.includes('확인 중…'), row);
  assert.ok(!row.includes('XF86Fn에 연결'), 'the row still says what to do although dictation is ready');
  execFileSync('xmodmap', ['-e', `keycode ${keycode} =`]);
  await waitForText('.settings-sheet', '키보드 접근 · 필요함', 'the accessibility row to say not ready again');
  execFileSync('xmodmap', ['-e', `keycode ${keycode} = XF86Fn`]);
  await waitForText('.settings-sheet', '키보드 접근 · 허용됨 ✓', 'the accessibility row to say allowed again');
  await driver.execute(`[...document.querySelectorAll('.settings-sheet .row-title')]
    .find((e) => e.textContent.startsWith('키보드 접근'))?.scrollIntoView({ block: 'nearest' });`);
  // Only the tab's own area scrolls: the sheet keeps its heading and tabs in view.
  assert.equal(await driver.execute(`return document.querySelector('.settings-sheet').scrollTop;`), 0,
    'the whole settings sheet scrolled with its tab');
  await screenshot('dictation-01-settings');
  await driver.press('\uE00C');
  await driver.waitFor(() => driver.execute(`return !document.querySelector('.settings-sheet');`), 10_000,
    'Escape to close the settings');
  // The dictated text is typed into the focused window, this one: the focus, back on the settings
  // button, must not take it as a press of that button.
  await driver.execute(`document.activeElement?.blur();`);
});

step('holding the key shows the overlay and the release commits the text to the dictation list', async () => {
  // The key bound to XF86Fn in the step before, while the application runs; the display keeps
  // the binding as long as the application stays connected.
  assert.ok(!windowShown('Dictation'), 'the overlay shows before the key is pressed');

  // A reader keeps the microphone's null sink at low latency, so a new capture loses nothing.
  background('parec', ['--device=mic_src', '--latency-msec=20']);
  const wav = join(home, 'speech.wav');
  speechWav(wav, 60);
  background('paplay', ['--device=mic_in', wav]);
  const connectionsBefore = (await relay.report()).speech.length;

  xdotool('keydown', 'XF86Fn');
  let released = false;
  try {
    await driver.waitFor(() => windowShown('Dictation'), 30_000, 'the overlay window to show while the key is held');
    // Held until the service has heard a whole sentence of the dictation.
    await driver.waitFor(
      async () => (await relay.report()).speech.slice(connectionsBefore).some((c) => c.finals >= 1),
      60_000,
      'the relay to answer the dictation with a sentence',
    );
    assert.ok(windowShown('Dictation'), 'the overlay went away while the key is still held');
    xdotool('keyup', 'XF86Fn');
    released = true;
  } finally {
    if (!released) xdotool('keyup', 'XF86Fn');
  }

  const [sentence] = relay.info.sentences;
  await driver.waitFor(() => !windowShown('Dictation'), 30_000, 'the overlay window to hide after the release');
  // The sidebar's entry counts the new dictation and opens the list.
  const entry = `[...document.querySelectorAll('.sidebar .nav-entry')].find((b) => b.querySelector('.nav-label')?.textContent === '받아쓰기 기록')`;
  await driver.waitFor(() => driver.execute(`return ${entry}?.querySelector('.nav-count')?.textContent === '1';`),
    30_000, 'the dictation count in the sidebar');
  await driver.click(Object.values(await driver.execute(`return ${entry};`))[0]);
  await waitForText('.dictation-view .view-subtitle', '1 dictation', 'one dictation in the list');
  const text = await pageText('.dictation-view .dictation-text');
  assert.ok(text.startsWith(sentence), text);
  assert.match(await pageText('.dictation-view .dictation-when'), /\d\d:\d\d/);
  await screenshot('dictation-02-list');

  const report = await relay.report();
  const dictation = report.speech.slice(connectionsBefore);
  assert.equal(dictation.length, 1, JSON.stringify(report.speech));
  assert.equal(dictation[0].authorized, true);
  assert.equal(dictation[0].end_of_audio, true);
});
