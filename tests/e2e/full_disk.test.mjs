// A full disk under the application's data folder (a small tmpfs filled to the brim): a meeting
// stopped then is said to be not saved yet instead of being listed, a start on the full disk logs
// that the recovered meeting could not be stored, the first start with room stores it with its
// transcript, once, and a nearly full disk keeps the user's settings (no onboarding).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync, mkdirSync, rmSync, statfsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';

import { startRelay } from './fake_relay.mjs';
import { pageHelpers, runRecord } from './page.mjs';
import { newHome, removeTree } from './webdriver.mjs';

let relay;
let driver;
let home;
let disk; // the tmpfs mounted on the data folder, while mounted
const run = runRecord();
const { step } = run;
const { pageText, waitForText, click, throughOnboarding, recordTone } = pageHelpers(() => driver);

async function startApp() {
  await stopApp(); // whatever an earlier, failed step left running
  driver = await relay.startApp(home);
}

async function stopApp() {
  await driver?.stop();
  driver = undefined;
}

// Fills the disk until only `room` bytes are free; a later call with more room frees some first.
function leaveRoom(room) {
  const filler = join(disk, 'filler');
  rmSync(filler, { force: true });
  const free = () => {
    const s = statfsSync(disk);
    return s.bavail * s.bsize;
  };
  const block = Buffer.alloc(64 * 1024);
  for (let left = free() - room; left > 0; left = free() - room) {
    try {
      appendFileSync(filler, block.subarray(0, Math.min(block.length, left)));
    } catch (e) {
      if (e.code === 'ENOSPC') break;
      throw e;
    }
  }
}

// Once the key check has answered and two frames have been drawn, the page has decided on
// onboarding.
async function onboardingShown() {
  await waitForText('.sidebar', 'Hosted token ready', 'the key check');
  await driver.executeAsync(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(null)));`);
  return driver.execute(`return !!document.querySelector('.onboarding-sheet');`);
}

before(() =>
  run.setUp(async () => {
    relay = startRelay();
    relay.info = await relay.next();
    home = newHome();
    disk = join(home, 'data');
    mkdirSync(disk);
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=32m,mode=0700', 'tmpfs', disk]);
  }));

after(async () => {
  await run.finish(driver, relay, stopApp);
  if (disk) execFileSync('umount', ['-l', disk]);
  if (home) await removeTree(home);
});

step('a meeting stopped on a full disk is not listed, and the page says it will be stored later', async () => {
  await startApp();
  await driver.waitFor(() => driver.execute(`return !!document.querySelector('.onboarding-sheet');`), 30_000,
    'the onboarding sheet');
  await throughOnboarding();
  await waitForText('.sidebar', 'Hosted token ready', 'the relay token');
  await recordTone(relay, home);
  await waitForText('.live-transcript', relay.info.sentences[1], 'the second sentence in the live transcript');

  leaveRoom(0);
  await click('Stop');
  const line = await waitForText('.error-line', 'Meeting not saved yet:', 'the line saying the meeting is not saved');
  assert.match(line, /database or disk is full.*stored at the next start once there is space/);
  assert.match(driver.debugLog(), /handleStop persistSessions rejected: database or disk is full/);
  await waitForText('.library-view', 'no meetings yet', 'the library without the meeting');
  assert.equal(await driver.execute(`return document.querySelectorAll('.meeting-row, .detail-view').length;`), 0);
  await stopApp();
});

step('a start with no room logs the recovered meeting it could not store', async () => {
  leaveRoom(0);
  await startApp();
  await driver.waitFor(
    () => /recovered meeting\(s\) not stored yet: database or disk is full/.test(driver.debugLog()),
    60_000, 'the log line of the recovered meeting not stored');
  await stopApp();
});

step('the first start with room stores the meeting with its transcript, once', async () => {
  leaveRoom(Infinity);
  for (let start = 0; start < 2; start++) {
    await startApp();
    await waitForText('.library-view', '1 meeting', 'the meeting stored once there is room');
    assert.ok((await pageText('.meeting-row')).includes(relay.info.sentences[0].slice(0, 10)));
    assert.equal(await driver.execute(`return document.querySelectorAll('.meeting-row').length;`), 1);
    await stopApp();
  }
});

// 24 KB is too little for WebKit to open the page's local storage after a clean exit.
step('a start with 24 KB free keeps the settings, and so does the next one with room', async () => {
  for (const room of [24 * 1024, Infinity]) {
    leaveRoom(room);
    await startApp();
    assert.equal(await onboardingShown(), false, 'a full disk read as a first start');
    await stopApp();
  }
});
