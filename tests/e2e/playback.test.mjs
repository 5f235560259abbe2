// Playback in the detail view of the real application: a meeting of a minute recorded through the
// UI (a tone played into the system output and the microphone) and a stored one-hour meeting
// (segments made by the real encoder, joined by the real joiner). Each is opened five times and
// both players are checked alike on every opening: the file's length known at once, playback
// moving within a second of Play, clicks on the bar and the skips landing where asked and
// playing on from there; the slider's keys; a pause mark drawn as plainly as the play mark. A
// meeting whose join failed plays and seeks whole from its segments.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, mkdirSync, openSync, readdirSync, readSync, rmSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';

import { pageHelpers, runRecord, startAppWithRelay, storeMeetings } from './page.mjs';
import { decodePng } from './png.mjs';
import { outputLevel, playInto, writeWav } from './wav.mjs';
import { removeTree } from './webdriver.mjs';

const here = new URL('.', import.meta.url).pathname;
const buildDir = process.env.BUILD_DIR ?? resolve(here, '../../build');
const OPENINGS = 5;
const HOUR_OPENINGS = 15;
const RECORD_SECONDS = 62;
const HOUR_TITLE = 'Hour of audio';
const [HOME_KEY, END_KEY, LEFT, RIGHT] = ['\uE011', '\uE010', '\uE012', '\uE014'];

let relay;
let home;
let driver;
const run = runRecord();
const { step } = run;
const { click, clickWhenEnabled, waitForText, screenshot } = pageHelpers(() => driver);

const audioRoot = () => join(home, 'data', 'app.murlowen.desktop', 'audio');

// The length of an Ogg Opus file in seconds: its last granule position less the pre-skip.
function oggOpusSeconds(path) {
  const size = statSync(path).size;
  const fd = openSync(path, 'r');
  try {
    const head = Buffer.alloc(64);
    readSync(fd, head, 0, 64, 0);
    const tail = Buffer.alloc(Math.min(size, 65_536 + 27));
    readSync(fd, tail, 0, tail.length, size - tail.length);
    const last = tail.lastIndexOf('OggS');
    const preSkip = head.readUInt16LE(head.indexOf('OpusHead') + 10);
    return Number(tail.readBigInt64LE(last + 6) - BigInt(preSkip)) / 48_000;
  } finally {
    closeSync(fd);
  }
}

const started = {};
before(() => startAppWithRelay(started, run).finally(() => ({ relay, home, driver } = started)));

after(async () => {
  await run.report(driver, relay);
  await driver?.stop();
  relay?.child.stdin.end();
  if (home) await removeTree(home);
});

// ---- the players ------------------------------------------------------------------------------

const PLAYERS = ['System', 'Mic'];
const playerCss = (label) => `.audio-players .player:nth-child(${PLAYERS.indexOf(label) + 1})`;

// Watches the element's own seeks: `seeking` gives the target the page set, `seeked` where the
// element landed.
function watchSeeks(label) {
  return driver.execute(
    `const a = document.querySelector(arguments[0] + ' audio');
    a.__seeks = [];
    if (!a.__watched) {
      a.__watched = true;
      a.addEventListener('seeking', () => a.__seeks.push({ target: a.currentTime }));
      a.addEventListener('seeked', () => { const s = a.__seeks.at(-1); if (s) s.landed = a.currentTime; });
    }`,
    [playerCss(label)],
  );
}

const elementState = (label) =>
  driver.execute(
    `const a = document.querySelector(arguments[0] + ' audio');
    return { time: a.currentTime, duration: a.duration, paused: a.paused, seeking: a.seeking, seeks: a.__seeks ?? [],
      now: Number(document.querySelector(arguments[0] + ' .seek-bar').getAttribute('aria-valuenow')) };`,
    [playerCss(label)],
  );

// After an action that moves the position: the element seeks to `expected` (within `slack`, or
// within [low, high] when `slack` is such a pair), lands within 0.5 s of the page's target and
// plays on from there.
async function assertLands(label, what, expected, slack = 0.05) {
  const [low, high] = Array.isArray(slack) ? slack : [-slack, slack];
  let state;
  const seek = await driver
    .waitFor(
      async () => {
        state = await elementState(label);
        const last = state.seeks.at(-1);
        return last && last.landed !== undefined && !state.seeking ? last : null;
      },
      5_000,
      `${label}: ${what} to land`,
    )
    .catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(state)}`);
    });
  const off = seek.target - expected;
  assert.ok(off >= low && off <= high, `${label}: ${what} aimed at ${seek.target}, not ${expected}`);
  assert.ok(Math.abs(seek.landed - seek.target) <= 0.5, `${label}: ${what} landed at ${seek.landed}, target ${seek.target}`);
  await driver.waitFor(
    async () => (await elementState(label)).time > seek.landed + 0.2,
    5_000,
    `${label}: playback to go on from ${seek.landed} after ${what}`,
  );
  await watchSeeks(label);
  return seek.landed;
}

// A click on the seek bar at `fraction` of its width; the target is the page's own arithmetic on
// where the pointer really landed.
async function clickBar(label, fraction, length) {
  const bar = await driver.find(`${playerCss(label)} .seek-bar`);
  const width = await driver.execute(`return document.querySelector(arguments[0]).getBoundingClientRect().width;`, [
    `${playerCss(label)} .seek-bar`,
  ]);
  await driver.execute(
    `const bar = document.querySelector(arguments[0]);
    bar.addEventListener('click', (e) => { const r = bar.getBoundingClientRect(); bar.__fraction = (e.clientX - r.left) / r.width; },
      { once: true, capture: true });`,
    [`${playerCss(label)} .seek-bar`],
  );
  await driver.clickAt(bar, Math.round((fraction - 0.5) * width), 0);
  const clicked = await driver.execute(`return document.querySelector(arguments[0]).__fraction;`, [
    `${playerCss(label)} .seek-bar`,
  ]);
  return assertLands(label, `a click at ${fraction.toFixed(2)} of the bar`, clicked * length);
}

// A skip or a key moves from the page's shown position, which trails the element by at most one
// time update (~0.25 s) and may gain on it while the click travels.
const FROM_SHOWN = [-0.5, 1.0];

async function skip(label, name, delta, length) {
  const button = await driver.find(`${playerCss(label)} button[aria-label="${name}"]`);
  const from = (await elementState(label)).time;
  await driver.click(button);
  return assertLands(label, name, Math.min(length, Math.max(0, from + delta)), FROM_SHOWN);
}

async function checkPlayer(label, length, opening) {
  await watchSeeks(label);
  const started = Date.now();
  await driver.click(await driver.find(`${playerCss(label)} button[aria-label="Play"]`));
  await driver.waitFor(async () => (await elementState(label)).time > 0.05, 5_000, `${label}: playback to move`);
  const moving = Date.now() - started;
  assert.ok(moving <= 1_000, `${label}: playback moved ${moving} ms after Play`);

  // Different fractions on each opening; the skips start from the first click.
  const fractions = [0.1 + ((0.07 * opening) % 0.8), 0.55 + ((0.08 * opening) % 0.4)];
  await clickBar(label, fractions[0], length);
  await skip(label, 'Forward 15 seconds', 15, length);
  await skip(label, 'Forward 15 seconds', 15, length);
  await skip(label, 'Back 15 seconds', -15, length);
  await clickBar(label, fractions[1], length);
  const state = await elementState(label);
  assert.ok(Math.abs(state.now - state.time) <= 1, `${label}: the slider says ${state.now} at ${state.time}`);
  // The tone (0.3 peak, so about 0.2 RMS) reaches the speakers after all those seeks, and (on a
  // meeting's first opening) again at once after a pause of a few seconds.
  const level = await outputLevel(0.5);
  assert.ok(level > 0.05, `${label}: the speakers play at a level of ${level} after the seeks`);
  await pause(label);
  if (opening > 0) return;
  await new Promise((r) => setTimeout(r, 3_000));
  const from = (await elementState(label)).time;
  await driver.click(await driver.find(`${playerCss(label)} button[aria-label="Play"]`));
  await driver.waitFor(async () => (await elementState(label)).time > from + 0.05, 5_000,
    `${label}: playback to go on after the pause`);
  const resumed = await outputLevel(0.5);
  assert.ok(resumed > 0.05, `${label}: the speakers play at a level of ${resumed} after a pause`);
  await pause(label);
}

async function pause(label) {
  await driver.click(await driver.find(`${playerCss(label)} button[aria-label="Pause"]`));
  await driver.waitFor(async () => (await elementState(label)).paused, 5_000, `${label}: the pause`);
}

async function openMeeting(title, lengths, opening) {
  await driver.waitFor(() => driver.execute(`return !!document.querySelector('.library-view .meeting-row');`), 30_000,
    'the library');
  const row = await driver.execute(
    `return [...document.querySelectorAll('.meeting-row')].find((r) => r.textContent.includes(arguments[0])) ?? null;`,
    [title],
  );
  assert.ok(row, `no library row for ${title}`);
  const opened = Date.now();
  await driver.click(Object.values(row)[0]);
  await driver.waitFor(
    () =>
      driver.execute(
        `const a = [...document.querySelectorAll('.audio-players audio')];
        return a.length === 2 && a.every((e, i) => Math.abs(e.duration - arguments[0][i]) <= 0.02);`,
        [lengths],
      ),
    10_000,
    `both players to know their file's length (${lengths}) on opening ${opening + 1}`,
  ).catch(async (e) => {
    const audio = await driver.execute(
      `return [...document.querySelectorAll('.audio-players audio')].map((a) => ({ src: a.getAttribute('src'),
        ready: a.readyState, network: a.networkState, error: a.error && a.error.code, duration: a.duration }));`,
    );
    throw new Error(`${e.message}: ${JSON.stringify(audio)}`);
  });
  const known = Date.now() - opened;
  assert.ok(known <= 2_000, `opening ${opening + 1}: the lengths came ${known} ms after the click`);
}

async function backToLibrary() {
  await click('← Back');
}

async function checkMeeting(title, lengths, known, openings = OPENINGS) {
  for (let opening = 0; opening < openings; opening++) {
    await openMeeting(title, lengths, opening);
    for (const [i, label] of PLAYERS.entries()) await checkPlayer(label, known[i], opening);
    await backToLibrary();
    // The players leave nothing behind: no playback stream stays open on the sound server.
    await driver.waitFor(() => playbackStreams().length === 0, 5_000,
      `no playback stream after leaving opening ${opening + 1}`).catch((e) => {
      throw new Error(`${e.message}: ${playbackStreams().join('; ')}`);
    });
  }
}

// The sound server's playback streams, one line each.
function playbackStreams() {
  const listed = spawnSync('pactl', ['list', 'short', 'sink-inputs'], { encoding: 'utf8' });
  return listed.stdout.split('\n').filter((line) => line.trim() !== '');
}

// The slider's keys, its hit area, its value during playback, and the play and pause marks as
// drawn: both buttons are compared on one screenshot while System plays and Mic rests.
async function checkSliderAndMarks(title, lengths, known) {
  await openMeeting(title, lengths, 0);
  const label = 'System';
  const bar = `${playerCss(label)} .seek-bar`;
  const height = await driver.execute(`return document.querySelector(arguments[0]).getBoundingClientRect().height;`, [bar]);
  assert.ok(height >= 16, `the seek bar takes clicks over ${height} px`);

  await watchSeeks(label);
  await driver.click(await driver.find(`${playerCss(label)} button[aria-label="Play"]`));
  await driver.execute(`document.querySelector(arguments[0]).focus();`, [bar]);
  await driver.waitFor(async () => (await elementState(label)).time > 0.05, 5_000, `${label}: playback to move`);
  for (const [key, name, delta] of [
    [RIGHT, 'ArrowRight', 5],
    [RIGHT, 'ArrowRight', 5],
    [LEFT, 'ArrowLeft', -5],
  ]) {
    const from = (await elementState(label)).time;
    await driver.press(key);
    await assertLands(label, name, Math.max(0, from + delta), FROM_SHOWN);
  }
  await driver.press(HOME_KEY);
  await assertLands(label, 'Home', 0);
  await driver.waitFor(async () => (await elementState(label)).now >= 1, 5_000, 'the slider to follow playback');

  const shot = decodePng(await driver.screenshot());
  const rects = await driver.execute(
    `return [arguments[0] + ' button[aria-label="Pause"]', arguments[1] + ' button[aria-label="Play"]'].map((css) => {
      const r = document.querySelector(css).getBoundingClientRect();
      return [r.left * devicePixelRatio, r.top * devicePixelRatio, r.width * devicePixelRatio, r.height * devicePixelRatio];
    });`,
    [playerCss(label), playerCss('Mic')],
  );
  const [pause, playMark] = rects.map((r) => ink(shot, r));
  assert.ok(pause >= 0.6 * playMark && playMark > 0, `the pause mark has ${pause} of ink, the play mark ${playMark}`);

  await driver.press(END_KEY);
  await assertEnd(label, known[0]);
  await screenshot('playback-slider');
  await backToLibrary();
}

// End moves to the length: the player stops there.
async function assertEnd(label, length) {
  await driver.waitFor(
    async () => {
      const s = await elementState(label);
      return s.paused && s.seeks.some((k) => Math.abs(k.target - length) <= 0.05);
    },
    5_000,
    `${label}: End to stop the player at ${length}`,
  );
}

// How much the mark inside a button stands out from the button: the summed luminance difference
// from its most common colour, inside the border.
function ink(shot, [left, top, width, height]) {
  const luma = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const values = [];
  for (let y = Math.ceil(top + 3); y < Math.floor(top + height - 3); y++)
    for (let x = Math.ceil(left + 3); x < Math.floor(left + width - 3); x++) values.push(luma(shot.pixel(x, y)));
  const counts = new Map();
  for (const v of values) counts.set(Math.round(v), (counts.get(Math.round(v)) ?? 0) + 1);
  const background = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0];
  return Math.round(values.reduce((sum, v) => sum + Math.abs(v - background), 0));
}

// ---- the road ---------------------------------------------------------------------------------

step('a meeting of a minute recorded through the UI plays, seeks and skips alike on every opening', async () => {
  await driver.waitFor(() => driver.execute(`return !!document.querySelector('.onboarding-sheet');`), 30_000,
    'the onboarding sheet');
  for (let i = 0; i < 3; i++) await click('계속');
  await clickWhenEnabled('Murlowen 시작하기');
  await waitForText('.library-view', 'no meetings yet', 'the empty library');

  const sysWav = join(home, 'sys-tone.wav');
  const micWav = join(home, 'mic-tone.wav');
  writeWav(sysWav, { channels: 2, seconds: RECORD_SECONDS }, (t) => 0.3 * Math.sin(2 * Math.PI * 440 * t));
  writeWav(micWav, { channels: 1, seconds: RECORD_SECONDS }, (t) => 0.3 * Math.sin(2 * Math.PI * 660 * t));
  await click('Record');
  await waitForText('.recording-controls', 'Idle', 'the recording view');
  await click('Start');
  await Promise.all([playInto('sys_out', sysWav), playInto('mic_in', micWav)]);
  await click('Stop');
  await driver.waitFor(() => driver.execute(`return document.querySelectorAll('.audio-players audio').length === 2;`),
    60_000, 'the detail view with both players');

  const [folder] = readdirSync(audioRoot());
  const dir = join(audioRoot(), folder);
  const lengths = ['sys.opus', 'mic.opus'].map((f) => oggOpusSeconds(join(dir, f)));
  assert.ok(lengths.every((s) => s >= 55), `recorded ${lengths} s`);
  // The page's length is the one measured at capture; the seeks aim at fractions of it.
  const known = await driver.execute(
    `return [...document.querySelectorAll('.audio-players .seek-bar')].map((b) => Number(b.getAttribute('aria-valuemax')));`,
  );
  await backToLibrary();
  const title = await driver.execute(`return document.querySelector('.meeting-row .meeting-title')?.textContent ?? '';`);
  await checkMeeting(title, lengths, await knownLengths(folder, known));
  await checkSliderAndMarks(title, lengths, await knownLengths(folder, known));
});

// Fifteen openings of the hour: while pulsesink's clock timed the players, most runs of this many
// openings left a player's time standing at some seek's target for good.
test('a stored one-hour meeting plays, seeks and skips alike on every opening', async () => {
  const start = Date.now() - 86_400_000;
  const dir = join(audioRoot(), String(start));
  const made = spawnSync(join(buildDir, 'bin', 'recording_fixture'), [dir, '3600'], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const lengths = ['sys.opus', 'mic.opus'].map((f) => oggOpusSeconds(join(dir, f)));
  assert.deepEqual(lengths, [3600, 3600]);
  await storeMeetings(driver, [
    {
      id: start,
      startedAt: start,
      endedAt: start + 3_600_000,
      durationSec: 3600,
      title: HOUR_TITLE,
      preview: 'An hour of two tones',
      finalSummary: { tldr: 'An hour.', outline: [], onepager: '', quote: null, generatedAt: new Date().toISOString() },
      transcript: [{ id: 1, time: '09:00:00', speaker: 'system', enText: 'An hour of two tones.' }],
      stats: { seconds_captured: 3600, mic_seconds_captured: 3600, audio_dir: dir },
    },
  ]);
  await driver.execute('location.reload();');
  await waitForText('.library-view', HOUR_TITLE, 'the stored hour in the library');
  await checkMeeting(HOUR_TITLE, lengths, [3600, 3600], HOUR_OPENINGS);
});

// A meeting whose join failed (its joined files could not be written) plays whole from its
// segments, through every later start: a directory in the way of each joined file keeps the join
// failing here as a full disk would.
test('a stored meeting whose join failed plays and seeks past its first segment', async () => {
  const start = Date.now() - 2 * 86_400_000;
  const dir = join(audioRoot(), String(start));
  const made = spawnSync(join(buildDir, 'bin', 'recording_fixture'), [dir, '60'], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const lengths = ['sys.opus', 'mic.opus'].map((f) => oggOpusSeconds(join(dir, f)));
  for (const stem of ['sys', 'mic']) {
    rmSync(join(dir, `${stem}.opus`));
    mkdirSync(join(dir, `${stem}.opus.partial`, 'in-the-way'), { recursive: true });
  }
  const title = 'Not joined yet';
  await storeMeetings(driver, [
    {
      id: start,
      startedAt: start,
      endedAt: start + 60_000,
      durationSec: 60,
      title,
      preview: 'Twelve segments of two tones',
      finalSummary: { tldr: 'Half a minute.', outline: [], onepager: '', quote: null, generatedAt: new Date().toISOString() },
      transcript: [],
      stats: { seconds_captured: 60, mic_seconds_captured: 60, audio_dir: dir },
    },
  ]);
  await driver.execute('location.reload();');
  await waitForText('.library-view', title, 'the meeting not joined yet in the library');
  // Both lengths are the whole recording's, not the first segment's 5 s, and the clicks on the
  // bar and the skips land and play on beyond it.
  await checkMeeting(title, lengths, [60, 60], 1);
  assert.ok(!readdirSync(dir).includes('sys.opus'), 'the join was kept failing');
});

// The lengths the players use: the capture's figures stored with the meeting.
async function knownLengths(folder, shown) {
  const stats = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
    const shell = window.__MURLOWEN__;
    shell.invoke('plugin:sql|load', { db: 'sqlite:murlowen.db' })
      .then((db) => shell.invoke('plugin:sql|select', { db, query: 'SELECT stats_json FROM sessions', values: [] }))
      .then((rows) => done(rows.map((r) => JSON.parse(r.stats_json))), (e) => done(String(e)));`,
  );
  const mine = Array.isArray(stats) ? stats.find((s) => String(s.audio_dir ?? '').endsWith(folder)) : null;
  assert.ok(mine, `no stored statistics for ${folder}: ${JSON.stringify(stats)} (shown ${shown})`);
  return [mine.seconds_captured, mine.mic_seconds_captured];
}
