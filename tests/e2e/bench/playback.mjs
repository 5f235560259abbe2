// Benchmark: the detail view's System player on a one-hour recording (made by the real encoder
// and joiner), in the real application: from Play to a moving currentTime, and from a click on the
// seek bar to the element standing within 0.5 s of the target and moving on. Beside it, round by
// round in the same run, GStreamer's own playbin on the same file to the same audio server
// (bench/playbin_reference.cpp): from PLAYING to a moving position, and from a seek to the same
// fractions to the landed position. Prints the medians, the ratio of ours to playbin's, and a
// JSON summary.
// Run inside the test services (bench/run does): node tests/e2e/bench/playback.mjs [rounds]
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

import { storeMeetings } from '../page.mjs';
import { Driver, newHome, removeTree } from '../webdriver.mjs';

const ROUNDS = Number(process.argv[2] ?? 7);
const FRACTIONS = [0.25, 0.5, 0.8];
const buildDir = process.env.BUILD_DIR;
if (!buildDir) throw new Error('BUILD_DIR must name the build with murlowen and the benchmarks');

// One round in the page, in two halves around a real click on Play (a click from a script is no
// user gesture, and the engine would refuse to sound): the first opens the meeting and watches the
// Play button's click; the second times the element from that click to a moving currentTime, then
// clicks the seek bar at each fraction and times it to the element moving past where it was asked
// to go; then Back to the library.
const UNTIL = `
const tick = () => new Promise((r) => setTimeout(r, 1));
const until = async (check) => { const t = performance.now(); for (;;) { if (check()) return true; if (performance.now() - t > 10000) return false; await tick(); } };`;

const OPEN = `
const done = arguments[arguments.length - 1];
${UNTIL}
(async () => {
  await until(() => document.querySelector('.meeting-row'));
  document.querySelector('.meeting-row').click();
  await until(() => { const a = document.querySelector('.audio-players audio'); return a && a.duration > 0; });
  const play = document.querySelector('.audio-players .player button[aria-label="Play"]');
  play.addEventListener('click', () => { window.__playClicked = performance.now(); }, { once: true, capture: true });
  done(null);
})().catch((e) => done({ error: String(e) }));
`;

const ROUND = `
const done = arguments[arguments.length - 1];
const fractions = arguments[0];
${UNTIL}
(async () => {
  const player = document.querySelector('.audio-players .player');
  const a = player.querySelector('audio');
  const bar = player.querySelector('.seek-bar');
  if (!(await until(() => a.currentTime > 0.02))) throw new Error('playback did not move');
  const play = performance.now() - window.__playClicked;
  const seeks = [];
  for (const f of fractions) {
    const r = bar.getBoundingClientRect();
    const x = r.left + f * r.width;
    const target = ((x - r.left) / r.width) * a.duration;
    const t = performance.now();
    bar.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: x, clientY: r.top + r.height / 2 }));
    const landed = await until(() => !a.seeking && a.currentTime > target + 0.02 && a.currentTime < target + 0.5);
    seeks.push(landed ? performance.now() - t : null);
  }
  player.querySelector('button[aria-label="Pause"]').click();
  [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '← Back').click();
  done({ play, seeks, duration: a.duration });
})().catch((e) => done({ error: String(e) }));
`;

const median = (xs) => {
  const v = xs.filter((x) => x !== null).sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : null;
};

const home = newHome();
const driver = await Driver.start({ home });
try {
  await driver.newSession();
  await driver.setTimeouts({ script: 120_000 });
  const start = Date.now() - 86_400_000;
  const dir = join(home, 'data', 'app.murlowen.desktop', 'audio', String(start));
  const made = spawnSync(join(buildDir, 'bin', 'recording_fixture'), [dir, '3600'], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error('the fixture failed: ' + made.stderr);
  await driver.execute(
    `localStorage.setItem('murlowen.prefs.v1', JSON.stringify({ onboarding_completed: true, auto_summarize: false }));`,
  );
  await storeMeetings(driver, [
    {
      id: start,
      startedAt: start,
      endedAt: start + 3_600_000,
      durationSec: 3600,
      title: 'Hour of audio',
      preview: 'An hour of two tones',
      transcript: [],
      stats: { seconds_captured: 3600, mic_seconds_captured: 3600, audio_dir: dir },
    },
  ]);
  await driver.execute('location.reload();');

  const ours = [];
  const reference = [];
  for (let i = 0; i < ROUNDS; i++) {
    const opened = await driver.executeAsync(OPEN);
    if (opened?.error) throw new Error(opened.error);
    await driver.click(await driver.find('.audio-players .player button[aria-label="Play"]'));
    const r = await driver.executeAsync(ROUND, [FRACTIONS]);
    if (r.error) throw new Error(r.error);
    ours.push(r);
    const ref = spawnSync(join(buildDir, 'bin', 'playbin_reference'), [join(dir, 'sys.opus'), '1', ...FRACTIONS.map(String)], {
      encoding: 'utf8',
    });
    if (ref.status !== 0) throw new Error('playbin_reference failed: ' + ref.stderr);
    reference.push(JSON.parse(ref.stdout.trim().split('\n').at(-1)));
  }
  const figure = (rows, pick) => median(rows.flatMap(pick));
  const summary = {
    rounds: ROUNDS,
    fractions: FRACTIONS,
    play_ms: { ours: figure(ours, (r) => [r.play]), playbin: figure(reference, (r) => [r.play_ms]) },
    seek_ms: { ours: figure(ours, (r) => r.seeks), playbin: figure(reference, (r) => r.seek_ms) },
    ratio: {
      play: median(ours.map((r, i) => r.play / reference[i].play_ms)),
      seek: median(ours.map((r, i) => median(r.seeks) / median(reference[i].seek_ms))),
    },
    missed_seeks: ours.flatMap((r) => r.seeks).filter((s) => s === null).length,
  };
  const line = (name, f, ratio) =>
    console.log(`${name.padEnd(40)} ours ${f.ours.toFixed(0).padStart(5)} ms   playbin ${f.playbin.toFixed(0).padStart(5)} ms   ratio ${ratio.toFixed(2)}`);
  console.log(`System player on a one-hour recording, ${ROUNDS} rounds (WebKitGTK under Xvfb, GStreamer playbin beside it)`);
  line('Play to a moving position', summary.play_ms, summary.ratio.play);
  line('seek to the landed position', summary.seek_ms, summary.ratio.seek);
  console.log(JSON.stringify(summary));
} finally {
  await driver.stop();
  await removeTree(home);
}
