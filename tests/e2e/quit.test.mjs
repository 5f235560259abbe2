// Nothing recorded is lost when the application ends during a meeting. The tray's Quit, chosen
// over D-Bus as the panel does, SIGTERM (the session's logout), SIGINT (Ctrl+C in a terminal) and
// SIGHUP (its terminal closed) let the page finish its stop road, so the next start finds the
// meeting with its transcript and its joined recording; a recording whose program was killed
// (kill -9), or whose session bus went away, is found at the next start and stored as a meeting
// with the transcript shown until then, once. A page whose web process is killed during a
// recording comes back to the recording, and its Stop stores the meeting once.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { after, before } from 'node:test';

import { startRelay } from './fake_relay.mjs';
import { pageHelpers, runRecord } from './page.mjs';
import { clickTrayItem } from './tray.mjs';
import { playInto, toneWav } from './wav.mjs';
import { childPids, Driver, inspectorAddress, newHome, removeTree, running } from './webdriver.mjs';

let relay;
let driver;
// The driver that started the program, while a second one drives it.
let starter;
const homes = [];
const run = runRecord();
const { step } = run;
const { pageText, waitForText, click, throughOnboarding, screenshot, recordTone } = pageHelpers(() => driver);

async function startApp(home) {
  driver = await relay.startApp(home);
}

async function stopApp() {
  await driver?.stop();
  driver = undefined;
}

// A first start in a fresh home, through onboarding to the library.
async function firstStart() {
  await stopApp(); // whatever an earlier, failed step left running
  const home = newHome();
  homes.push(home);
  await startApp(home);
  await driver.waitFor(() => driver.execute(`return !!document.querySelector('.onboarding-sheet');`), 30_000,
    'the onboarding sheet');
  await throughOnboarding();
  await waitForText('.sidebar', 'Hosted token ready', 'the relay token');
  return home;
}

const startRecording = (home) => recordTone(relay, home);

// The session folders of the recordings in `home`, with their files and sizes.
function recordings(home) {
  const audio = join(home, 'data', 'app.murlowen.desktop', 'audio');
  if (!existsSync(audio)) return [];
  return readdirSync(audio).map((name) => {
    const dir = join(audio, name);
    const files = Object.fromEntries(readdirSync(dir).map((f) => [f, statSync(join(dir, f)).size]));
    return { dir, files };
  });
}

async function waitForExit(pid, what) {
  await driver.waitFor(async () => !running(pid), 60_000, what);
}

// A session bus of the application's own, which a test can take away as a logout or a crashed
// bus daemon does. Nothing on it is started on demand (no service folders): a Secret Service
// started that way would ask for a keyring password on the test's display.
async function privateBus(home) {
  const dir = join(home, 'bus');
  mkdirSync(dir, { recursive: true });
  const config = join(dir, 'bus.conf');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const child = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const address = await new Promise((ok, fail) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) ok(text.split('\n')[0].trim());
    });
    child.once('exit', () => fail(new Error('dbus-daemon ended at start')));
  });
  return { address, child };
}

before(async () => {
  try {
    relay = startRelay();
    relay.info = await relay.next();
  } catch (e) {
    run.failed = true;
    throw e;
  }
});

after(async () => {
  await run.report(driver, relay);
  await stopApp();
  if (starter) {
    for (const pid of childPids(starter.child.pid)) process.kill(pid, 'SIGTERM');
    await starter.stop();
  }
  relay?.child.stdin.end();
  for (const home of homes) await removeTree(home);
});

// Each way of asking the program to end during a recording: the page stores the meeting first.
const quits = [
  { name: "the tray's Quit", end: (pid) => clickTrayItem(pid, 'Quit'), withNote: true },
  { name: 'SIGTERM', end: (pid) => process.kill(pid, 'SIGTERM') },
  { name: 'SIGINT', end: (pid) => process.kill(pid, 'SIGINT') },
  { name: 'SIGHUP', end: (pid) => process.kill(pid, 'SIGHUP') },
];

for (const { name, end, withNote } of quits) {
  step(`${name} during a recording stores the meeting with its transcript and joined files`, async () => {
    const home = await firstStart();
    await startRecording(home);
    const [first, second] = relay.info.sentences;
    await waitForText('.live-transcript', second, 'the second sentence in the live transcript');

    const pid = driver.appPid();
    await end(pid);
    await waitForExit(pid, `the application to end after ${name}`);
    const log = driver.debugLog();
    assert.match(log, /\[shell\] quit: finishing the recording first/);
    assert.match(log, /handleStop persistSessions resolved/);
    assert.doesNotMatch(log, /quit: not finished within/);
    // Every transcription session ended its audio properly on the way out.
    assert.ok((await relay.report()).speech.every((c) => c.end_of_audio));
    await stopApp();

    const [recording] = recordings(home);
    assert.ok(recording.files['sys.opus'] > 0, JSON.stringify(recording));
    assert.ok(recording.files['mic.opus'] > 0, JSON.stringify(recording));

    await startApp(home);
    await waitForText('.library-view', '1 meeting', `the meeting stored at ${name}`);
    assert.ok((await pageText('.meeting-row')).includes(first.slice(0, 10)));
    if (withNote) {
      await driver.click(await driver.find('.meeting-row'));
      // Its note was left for later: the detail view makes it now.
      await waitForText('.detail-view .note-tldr', relay.info.note.tldr, 'the note made after the restart', 60_000);
      await click(`▸ Full transcript (${(await pageText('.detail-header')).match(/(\d+) utterances/)[1]})`);
      await waitForText('.transcript-rows', second, 'the stored utterance');
      await driver.waitFor(() => driver.execute(`return document.querySelectorAll('.audio-players audio').length === 2;`),
        30_000, 'both players');
      await screenshot('quit-01-stored-at-quit');
    }
    await stopApp();
  });
}

// The next start finds the recording in `home` as one meeting with the transcript shown before the
// program ended, and its joined system audio.
async function recoveredWithTranscript(home, shot) {
  const [first, second] = relay.info.sentences;
  await startApp(home);
  await waitForText('.library-view', '1 meeting', 'the recording stored as a meeting');
  assert.ok((await pageText('.meeting-row')).includes(first.slice(0, 10)));
  const [recording] = recordings(home);
  assert.ok(recording.files['sys.opus'] > 0, JSON.stringify(recording));
  await driver.click(await driver.find('.meeting-row'));
  // Pieces of one speaker that came close together were joined, as the live view joins them.
  const count = Number((await pageText('.detail-header')).match(/(\d+) utterances?/)[1]);
  assert.ok(count >= 1, `${count} utterances`);
  await click(`▸ Full transcript (${count})`);
  await waitForText('.transcript-rows', first, 'the first sentence kept');
  await waitForText('.transcript-rows', second, 'the second sentence kept');
  await driver.waitFor(() => driver.execute(`return document.querySelectorAll('.audio-players audio').length >= 1;`),
    30_000, 'its player');
  await screenshot(shot);
  await stopApp();
}

step('a recording whose program was killed is stored with its transcript at the next start, once', async () => {
  const home = await firstStart();
  await startRecording(home);
  await waitForText('.live-transcript', relay.info.sentences[1], 'the second sentence in the live transcript');
  // At least one whole segment of system audio is on disk.
  await driver.waitFor(() => {
    const [r] = recordings(home);
    return r && Object.entries(r.files).some(([f, size]) => /^sys-\d+\.opus$/.test(f) && size > 0);
  }, 30_000, 'a written segment');
  const pid = driver.appPid();
  process.kill(pid, 'SIGKILL');
  await waitForExit(pid, 'the killed application to end');
  await stopApp();
  assert.equal(recordings(home)[0].files['sys.opus'], undefined);

  await recoveredWithTranscript(home, 'quit-02-recovered');

  // Stored once: the next start finds it stored and adds nothing.
  await startApp(home);
  await waitForText('.library-view', '1 meeting', 'the one stored meeting');
  assert.equal(await driver.execute(`return document.querySelectorAll('.meeting-row').length;`), 1);
  await stopApp();
});

step('a recording whose session bus goes away is stored with its transcript at the next start', async () => {
  const home = await firstStart();
  await stopApp();
  // The relay token comes from the environment: the private bus has no Secret Service.
  const bus = await privateBus(home);
  try {
    driver = await relay.startApp(home, {
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      MURLOWEN_RELAY_TOKEN: relay.info.token,
    });
    await waitForText('.sidebar', 'Hosted token ready', 'the relay token');
    await startRecording(home);
    await waitForText('.live-transcript', relay.info.sentences[1], 'the second sentence in the live transcript');
    const pid = driver.appPid();
    bus.child.kill('SIGKILL');
    await waitForExit(pid, 'the application to end without its session bus');
    const log = driver.debugLog();
    assert.doesNotMatch(log, /quit: not finished within/);
  } finally {
    bus.child.kill('SIGKILL');
    await stopApp();
  }
  await recoveredWithTranscript(home, 'quit-03-bus-gone');
});

// The web processes the application started (WebKit names them so, cut to 15 characters).
function webProcesses(pid) {
  return childPids(pid).filter((child) => {
    try {
      return readFileSync(`/proc/${child}/comm`, 'utf8').trim() === 'WebKitWebProces';
    } catch {
      return false;
    }
  });
}

// The relay's speech connections before the step under way: the relay serves every step.
let earlierConnections = 0;

// The finals the relay has sent so far over the step's speech connections.
async function finalsSent() {
  return (await relay.report()).speech.slice(earlierConnections).reduce((n, c) => n + c.finals, 0);
}

// The sentences of the live transcript (each of the relay's has exactly one full stop).
async function liveSentences() {
  const text = await driver.execute(`return [...document.querySelectorAll('.live-transcript .live-row:not(.partial-row) .live-text')]
    .map((e) => { const c = e.cloneNode(true); c.querySelectorAll('.partial-tail').forEach((t) => t.remove()); return c.textContent; })
    .join('\\n');`);
  return { text, count: (text.match(/\./g) ?? []).length };
}

// Waits until the live transcript shows every final the relay has sent, none twice.
async function showsEveryFinal(what) {
  return driver.waitFor(async () => {
    const [sent, shown] = [await finalsSent(), await liveSentences()];
    return sent > 0 && shown.count === sent ? shown : null;
  }, 30_000, what);
}

const seconds = (clock) => clock.split(':').reduce((total, part) => total * 60 + Number(part), 0);

step('a page whose web process is killed during a recording comes back to it, and Stop stores it once', async () => {
  const home = await firstStart();
  earlierConnections = (await relay.report()).speech.length;
  await startRecording(home);
  const before = await showsEveryFinal('the live transcript of the first sound');
  const pid = driver.appPid();
  const killed = webProcesses(pid);
  assert.ok(killed.length > 0, 'no web process found');
  await driver.execute('window.beforeTheKill = true;');
  const target = inspectorAddress(pid);
  assert.ok(target, "the program's inspector address");
  for (const child of killed) process.kill(child, 'SIGKILL');

  // WebKitWebDriver ends a session whose page crashed: a second driver takes the program over,
  // and sees the page loaded again, in the recording view.
  starter = driver;
  driver = await Driver.start({ home, target });
  await driver.waitFor(() => driver.newSession().then(() => true, () => false), 30_000, 'a session on the program');
  await driver.waitFor(async () => {
    try {
      return await driver.execute(`return window.beforeTheKill === undefined && !!document.querySelector('.recording-controls');`);
    } catch {
      return false; // the page is not back yet
    }
  }, 30_000, 'the page to come back in the recording view');
  await waitForText('.recording-controls', 'Recording…', 'the recording shown as running');
  const buttons = await driver.execute(`return Object.fromEntries([...document.querySelectorAll('.recording-controls button')]
    .map((b) => [b.textContent.trim(), b.disabled]));`);
  assert.deepEqual(buttons, { Start: true, Stop: false });
  assert.ok(await driver.execute(`return !!document.querySelector('.level-meter.active');`), 'the meter runs');
  // The timer counts from the capture's real start, which names its folder.
  const [recording] = recordings(home);
  const startedAt = Number(basename(recording.dir));
  const timer = await pageText('.recording-view .timer');
  assert.ok(Math.abs(seconds(timer) - (Date.now() - startedAt) / 1000) <= 3, `${timer} since ${startedAt}`);
  await driver.waitFor(async () => (await pageText('.recording-view .timer')) !== timer, 10_000, 'the timer to go on');
  // The transcript so far, then what is heard after the reload.
  const restored = await showsEveryFinal('the transcript so far after the reload');
  assert.ok(restored.text.startsWith(before.text), `${JSON.stringify(before.text)} then ${JSON.stringify(restored.text)}`);
  await screenshot('quit-04-page-reloaded');
  const wav = join(home, 'tone-after.wav');
  toneWav(wav, 3);
  await playInto('sys_out', wav);
  await driver.waitFor(async () => (await finalsSent()) > restored.count, 30_000, 'more finals after the reload');
  const heard = await showsEveryFinal('the finals heard after the reload');

  await click('Stop');
  await waitForText('.detail-view .detail-header', 'utterances', 'the stored meeting', 60_000);
  const stored = await driver.executeAsync(`const done = arguments[arguments.length - 1];
    const shell = window.__MURLOWEN__;
    shell.invoke('plugin:sql|load', { db: 'sqlite:murlowen.db' })
      .then((db) => shell.invoke('plugin:sql|select', { db, values: [],
        query: 'SELECT started_at, transcript_json, stats_json FROM sessions WHERE deleted_at IS NULL' }))
      .then(done, (e) => done(String(e)));`);
  assert.equal(stored.length, 1, JSON.stringify(stored));
  assert.equal(stored[0].started_at, startedAt);
  // What was shown, and at most what came until the stop (a last final may land meanwhile), once.
  const words = JSON.parse(stored[0].transcript_json).map((u) => u.enText).join('\n');
  const storedCount = (words.match(/\./g) ?? []).length;
  assert.ok(words.startsWith(heard.text), `${JSON.stringify(heard.text)} then ${JSON.stringify(words)}`);
  assert.ok(storedCount >= heard.count && storedCount <= (await finalsSent()), `${storedCount} sentences stored`);
  assert.equal(JSON.parse(stored[0].stats_json).audio_dir, recording.dir);
  const [joined] = recordings(home);
  assert.ok(joined.files['sys.opus'] > 0 && joined.files['mic.opus'] > 0, JSON.stringify(joined));
  assert.doesNotMatch(driver.debugLog(), /Capture already in progress/);
  // The second driver leaves the program running when its session ends.
  await stopApp();
  process.kill(pid, 'SIGTERM');
  await starter.waitFor(async () => !running(pid), 60_000, 'the application to end');
  await starter.stop();
  starter = undefined;

  // The next start finds it stored and adds nothing.
  await startApp(home);
  await waitForText('.library-view', '1 meeting', 'the one stored meeting');
  assert.equal(await driver.execute(`return document.querySelectorAll('.meeting-row').length;`), 1);
  await stopApp();
});
