// Page helpers shared by the suites. `currentDriver` gives the driver of the moment, since a suite
// may restart the application.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { test } from 'node:test';

import { startRelay } from './fake_relay.mjs';
import { playInto, toneWav } from './wav.mjs';
import { Driver, newHome } from './webdriver.mjs';

const here = new URL('.', import.meta.url).pathname;

export function pageHelpers(currentDriver) {
  const shots = join(process.env.BUILD_DIR ?? resolve(here, '../../build'), 'e2e-screenshots');

  // The text of everything `css` selects, one element a line.
  const pageText = (css) =>
    currentDriver().execute(
      `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent).join('\\n');`,
      [css],
    );

  // Resolves with the text once it holds `fragment`.
  const waitForText = (css, fragment, what, timeoutMs = 30_000) =>
    currentDriver().waitFor(
      async () => {
        const text = await pageText(css);
        return text.includes(fragment) ? text : null;
      },
      timeoutMs,
      what,
    );

  const click = async (label) => {
    const driver = currentDriver();
    const button = await driver.waitFor(() => driver.button(label), 30_000, `the button "${label}"`);
    await driver.click(button);
  };

  const clickWhenEnabled = async (label) => {
    const driver = currentDriver();
    await driver.waitFor(
      () => driver.execute(
        `return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === arguments[0] && !b.disabled);`,
        [label],
      ),
      30_000,
      `the button "${label}" to be enabled`,
    );
    await click(label);
  };

  const screenshot = async (name) => {
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, `${name}.png`), await currentDriver().screenshot());
  };

  // The user's road through the onboarding sheet: the four steps, then the start button, which
  // needs both permissions.
  const throughOnboarding = async () => {
    const driver = currentDriver();
    for (let i = 0; i < 3; i++) await click('계속');
    await clickWhenEnabled('Murlowen 시작하기');
    await driver.waitFor(() => driver.execute(`return !document.querySelector('.onboarding-sheet');`), 10_000,
      'the onboarding sheet to close');
  };

  // Record, Start, and six seconds of tone played into the system output once both
  // transcription sessions reached the fake `relay`; the tone's file is made in `home`.
  const recordTone = async (relay, home) => {
    const driver = currentDriver();
    await click('Record');
    await waitForText('.recording-controls', 'Idle', 'the recording view');
    await click('Start');
    await waitForText('.recording-controls', 'Recording…', 'the capture to start', 60_000);
    await driver.waitFor(async () => (await relay.report()).speech.length >= 2, 30_000, 'two speech connections');
    const wav = join(home, 'tone.wav');
    toneWav(wav, 6);
    await playInto('sys_out', wav);
  };

  return { pageText, waitForText, click, clickWhenEnabled, throughOnboarding, screenshot, recordTone };
}

// The run's outcome: `step` declares a test that marks the run as failed when it fails, so that
// the `after` hook can print the application's debug log.
export function runRecord() {
  const run = {
    failed: false,
    step(name, body) {
      test(name, async () => {
        try {
          await body();
        } catch (e) {
          run.failed = true;
          throw e;
        }
      });
    },
    // Runs a set-up; one that fails marks the run as failed.
    async setUp(body) {
      try {
        await body();
      } catch (e) {
        run.failed = true;
        throw e;
      }
    },
    // The end of a run with a relay: the report, then the application and the relay stopped.
    async finish(driver, relay, stopApp) {
      await run.report(driver, relay);
      await stopApp();
      relay?.child.stdin.end();
    },
    // Prints the debug log, and the relay's report when a relay is given, after a failed run or
    // when MURLOWEN_E2E_LOG asks for it.
    async report(driver, relay) {
      if (!run.failed && !process.env.MURLOWEN_E2E_LOG) return;
      console.error('---- debug log ----\n' + (driver?.debugLog() ?? ''));
      if (relay) console.error('---- relay report ----\n' + JSON.stringify(await relay.report().catch((e) => String(e))));
    },
  };
  return run;
}

// Writes meetings ({id, startedAt, endedAt, durationSec, title, preview, finalSummary?,
// transcript, stats}) into the application's database through the page's own SQL plug-in; the
// library shows them after a reload.
export async function storeMeetings(driver, meetings) {
  const rows = meetings.map((m) => [
    m.id,
    m.startedAt,
    m.endedAt,
    m.durationSec,
    m.title,
    m.preview,
    m.finalSummary ? JSON.stringify(m.finalSummary) : null,
    JSON.stringify(m.transcript),
    JSON.stringify(m.stats),
  ]);
  const answer = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
    const shell = window.__MURLOWEN__;
    const insert = 'INSERT OR REPLACE INTO sessions (id, started_at, ended_at, duration_sec, title, preview, summary, ' +
      'transcript_json, stats_json, audio_dir, created_at, updated_at, deleted_at) ' +
      'VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, NULL)';
    shell.invoke('plugin:sql|load', { db: 'sqlite:murlowen.db' })
      .then((db) => Promise.all(arguments[0].map((r) =>
        shell.invoke('plugin:sql|execute', { db, query: insert, values: [...r, r[1], r[1]] }))))
      .then(() => done(null), (e) => done(String(e)));`,
    [rows],
  );
  if (answer !== null) throw new Error(`storing the meetings failed: ${answer}`);
}

// Starts the fake relay and site, then the application in a fresh home pointed at them. `state`
// receives relay, home and driver as each comes up, so the caller can end whatever started when
// a later step fails; a failure marks the `run` as failed.
export async function startAppWithRelay(state, run) {
  try {
    state.relay = startRelay();
    state.relay.info = await state.relay.next();
    state.home = newHome();
    state.driver = await Driver.start({
      home: state.home,
      env: { MURLOWEN_RELAY_URL: state.relay.info.relay, MURLOWEN_SITE_URL: state.relay.info.site },
    });
    await state.driver.newSession();
  } catch (e) {
    run.failed = true;
    throw e;
  }
}
