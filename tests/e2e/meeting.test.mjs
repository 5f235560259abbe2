// A whole meeting through the real application: first start and registration with the (fake)
// site, onboarding, a recording of sound played into the system output, the live transcript from
// the (fake) relay's speech service, the note from its finalize endpoint, playback of the
// recording, and the meeting found again after a restart. Screenshots go to the build folder.
import assert from 'node:assert/strict';
import { existsSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before } from 'node:test';

import { startRelay } from './fake_relay.mjs';
import { pageHelpers, runRecord } from './page.mjs';
import { newHome, removeTree } from './webdriver.mjs';

let relay; // { child, info, lines }
let home;
let driver;
const run = runRecord();
const { step } = run;
const { pageText, waitForText, click, throughOnboarding, screenshot, recordTone } = pageHelpers(() => driver);

// ---- page helpers ----------------------------------------------------------------------------

async function startApp() {
  driver = await relay.startApp(home);
}

async function stopApp() {
  await driver?.stop();
  driver = undefined;
}

// ---- the road ---------------------------------------------------------------------------------

before(async () => {
  try {
    relay = startRelay();
    relay.info = await relay.next();
    home = newHome();
    await startApp();
  } catch (e) {
    run.failed = true;
    throw e;
  }
});

after(async () => {
  await run.report(driver, relay);
  await stopApp();
  relay?.child.stdin.end();
  if (home) await removeTree(home);
});

step('first start registers with the site and the user gets through onboarding', async () => {
  await driver.waitFor(async () => (await relay.report()).registrations >= 1, 30_000, 'the registration request');
  await driver.waitFor(() => driver.execute(`return !!document.querySelector('.onboarding-sheet');`), 30_000,
    'the onboarding sheet');
  await screenshot('01-onboarding');
  await throughOnboarding();
  await waitForText('.library-view', 'no meetings yet', 'the empty library');
  await screenshot('02-library-empty');
});

step('a recording shows the live transcript of what the system output played', async () => {
  // Both transcription sessions reach the relay with the token the site handed out.
  await recordTone(relay, home);
  // Whole sentences come only as final pieces (the service's partial guess is the first word),
  // and they are read from the utterance rows without any partial tail.
  const utterances = () =>
    driver.execute(`return [...document.querySelectorAll('.live-transcript .live-row:not(.partial-row) .live-text')]
      .map((e) => { const c = e.cloneNode(true); c.querySelectorAll('.partial-tail').forEach((t) => t.remove()); return c.textContent; })
      .join('\\n');`);
  const [first, second] = relay.info.sentences;
  await driver.waitFor(async () => (await utterances()).includes(first), 30_000, 'the first sentence as an utterance');
  await driver.waitFor(async () => (await utterances()).includes(second), 30_000, 'the second sentence as an utterance');
  const speakers = await pageText('.live-transcript .pill');
  assert.match(speakers, /SYSTEM/);
  await screenshot('03-recording');

  const report = await relay.report();
  for (const connection of report.speech) {
    assert.equal(connection.target, '/v1/stt/realtime');
    assert.equal(connection.authorized, true);
  }
  assert.equal(report.refused, 0);
  assert.ok(report.speech.some((c) => c.finals >= 2), JSON.stringify(report.speech));
});

step('stop lands in the detail view with the note from the relay', async () => {
  await click('Stop');
  const { note } = relay.info;
  await waitForText('.detail-view .note-tldr', note.tldr, 'the tldr of the note', 60_000);
  await waitForText('.detail-view .note-quote', note.quote, 'the quote of the note');
  const outline = await pageText('.detail-view .outline');
  for (const topic of note.outline) {
    assert.ok(outline.includes(topic.topic_title), outline);
    for (const bullet of topic.bullets) assert.ok(outline.includes(bullet), outline);
  }
  const header = await pageText('.detail-header');
  assert.match(header, /Meeting · \d\d:\d\d/);

  const report = await relay.report();
  assert.equal(report.finalize.length, 1);
  const [finalize] = report.finalize;
  assert.equal(finalize.authorized, true);
  const spoken = finalize.body.transcript.map((u) => u.enText).join(' ');
  assert.ok(spoken.includes(relay.info.sentences[0]), spoken);
  assert.ok(finalize.body.transcript.every((u) => u.speaker === 'system'), JSON.stringify(finalize.body));
  // Every transcription session ended its audio properly at the stop.
  assert.ok(report.speech.every((c) => c.end_of_audio), JSON.stringify(report.speech));
  // The stop reported the recording's length to the site.
  await driver.waitFor(async () => (await relay.report()).usage >= 1, 10_000, 'the usage report');
});

step('the system recording plays', async () => {
  await driver.waitFor(() => driver.execute(`return document.querySelectorAll('.audio-players audio').length === 2;`),
    30_000, 'the two players');
  const audioState = `
      const a = document.querySelector('.audio-players audio');
      return {ready: a.readyState, network: a.networkState, error: a.error && a.error.code,
        duration: a.duration, src: a.currentSrc, time: a.currentTime};`;
  const describe = async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await driver.execute(audioState))}`);
  };
  // The file's metadata loads without an error.
  await driver
    .waitFor(async () => {
      const a = await driver.execute(audioState);
      return a.ready >= 1 && a.error === null ? a : null;
    }, 30_000, 'the system recording to load')
    .catch(describe);
  // The player's length comes from the capture's statistics: the seconds the tone played.
  const total = await pageText('.audio-players .player:first-child .player-time:last-of-type');
  assert.match(total, /^0:0[4-9]$|^0:[1-5]\d$/, total);
  await driver.click(await driver.find('.audio-players .player:first-child button[aria-label="Play"]'));
  await driver
    .waitFor(
      () => driver.execute(`return document.querySelector('.audio-players audio').currentTime > 0.3;`),
      30_000,
      'playback to advance',
    )
    .catch(describe);
  await screenshot('04-detail');
  await driver.click(await driver.find('.audio-players .player:first-child button[aria-label="Pause"]'));
});

step('after a restart the meeting is in the library and opens with its note', async () => {
  await stopApp();
  await startApp();
  const { note, sentences } = relay.info;
  await waitForText('.library-view', '1 meeting', 'the stored meeting in the library');
  assert.equal(await driver.execute(`return !!document.querySelector('.onboarding-sheet');`), false);
  const row = await pageText('.meeting-row');
  assert.match(row, /Meeting · \d\d:\d\d/);
  assert.ok(row.includes(sentences[0].slice(0, 10)), row);
  await waitForText('.sidebar', 'Hosted token ready', 'the relay token to be found');
  await screenshot('05-library');

  await driver.click(await driver.find('.meeting-row'));
  await waitForText('.detail-view .note-tldr', note.tldr, 'the stored note');
  await click(`▸ Full transcript (${(await pageText('.detail-header')).match(/(\d+) utterances/)[1]})`);
  await waitForText('.transcript-rows', sentences[1], 'the stored transcript');
  // The stored note is shown as it is: no second request for it.
  assert.equal((await relay.report()).finalize.length, 1);
});

step('the debug log of both runs is kept in the state folder, and no ~/Library was made', async () => {
  const log = driver.debugLogPath();
  assert.equal(statSync(log).mode & 0o777, 0o600);
  assert.equal(statSync(dirname(log)).mode & 0o777, 0o700);
  assert.equal(driver.debugLog().match(/=== Murlowen session @ unix_ts=/g)?.length, 2);
  assert.equal(existsSync(join(home, 'Library')), false);
});
