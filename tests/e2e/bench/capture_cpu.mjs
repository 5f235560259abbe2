// Benchmark: the CPU the real application takes while it records a meeting, beside two
// `parec | opusenc` pipelines recording the same two sources, in alternating rounds of one run.
// The application is driven as a user drives it (onboarding, Record, Start) against the loopback
// relay; while it records, a conversation plays (one voice through the system output, another
// into the microphone, taking turns; written by capture_cpu_bench). It is measured twice a round:
// with the recording view shown, and with the main window closed to the tray (hidden as its close
// button hides it) while the same transcript flows. Its figure is the user and system time of the
// program, its WebKit processes and its microphone sidecar over 60 s of steady recording after a
// warm-up, in percent of one core, and their proportional memory (PSS) at the end; WebKitWebDriver
// is not counted. The pipelines are measured over as long, after the same warm-up, with nothing
// else reading.
// Run inside the test services (bench/run does): node tests/e2e/bench/capture_cpu.mjs [rounds]
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startRelay } from '../fake_relay.mjs';
import { Driver, newHome, removeTree } from '../webdriver.mjs';

const here = new URL('.', import.meta.url).pathname;
const buildDir = process.env.BUILD_DIR ?? resolve(here, '../../../build');
const ROUNDS = Number(process.argv[2] ?? 3);
const SECONDS = Number(process.env.CAPTURE_SECONDS ?? 60);
// A new stream on a null sink's monitor waits up to two seconds for its first audio.
const WARM_UP_MS = 3000;
const TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

// User and system time of a running process, in seconds (0 when it is gone).
function cpuSeconds(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / TICKS;
  } catch {
    return 0;
  }
}

function command(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

// `root` and every process below it, whichever of their threads started them.
function processTree(root) {
  const out = [root];
  for (let i = 0; i < out.length; i++) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${out[i]}/task`);
    } catch {
      continue;
    }
    for (const task of tasks) {
      try {
        const children = readFileSync(`/proc/${out[i]}/task/${task}/children`, 'utf8').trim();
        if (children) out.push(...children.split(/\s+/).map(Number));
      } catch {
        // the thread ended meanwhile
      }
    }
  }
  return out;
}

function play(file, device) {
  return spawn('paplay', [`--device=${device}`, file], { stdio: 'ignore' });
}

async function endAll(children) {
  for (const child of children) {
    if (child.exitCode !== null || child.signalCode !== null) continue;
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
  }
}

// CPU in percent of one core of the processes `pids` (a function, asked again at the end so that
// processes started meanwhile count) over `seconds` from now.
async function percentOver(pids, seconds) {
  const before = new Map(pids().map((p) => [p, cpuSeconds(p)]));
  const start = Date.now();
  await sleep(seconds * 1000);
  const wall = (Date.now() - start) / 1000;
  const spent = new Map(pids().map((p) => [p, cpuSeconds(p) - (before.get(p) ?? 0)]));
  return { spent, wall };
}

async function click(driver, label) {
  const button = await driver.waitFor(
    () => driver.execute(
      `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled) ?? null;`,
      [label],
    ),
    60_000,
    `the button "${label}"`,
  );
  await driver.click(Object.values(button)[0]);
}

function waitForText(driver, css, fragment) {
  return driver.waitFor(
    () => driver.execute(`return [...document.querySelectorAll(arguments[0])].some((e) => e.textContent.includes(arguments[1]));`,
      [css, fragment]),
    60_000,
    `"${fragment}" in ${css}`,
  );
}

// Proportional set size of a process in MiB (0 when it is gone).
function pssMiB(pid) {
  try {
    const kb = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return kb ? Number(kb[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

// Shows or hides the page's own window through its shell, as the tray and the close button do.
async function setShown(driver, shown) {
  const failure = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__MURLOWEN__.invoke(arguments[0]).then(() => done(null), (e) => done(String(e)));`,
    [`plugin:window|${shown ? 'show' : 'hide'}`],
  );
  if (failure) throw new Error(`the window could not be ${shown ? 'shown' : 'hidden'}: ${failure}`);
  await driver.waitFor(() => driver.execute('return document.visibilityState === arguments[0];',
    [shown ? 'visible' : 'hidden']), 30_000, `the page to become ${shown ? 'visible' : 'hidden'}`);
}

const transcriptRows = (driver) =>
  driver.execute(`return document.querySelectorAll('.live-transcript .live-row:not(.partial-row)').length;`);

// The application recording with its window shown or, with `hidden`, closed to the tray.
async function measureProgram(relay, hidden) {
  const home = newHome();
  const driver = await Driver.start({
    home,
    env: { MURLOWEN_RELAY_URL: relay.info.relay, MURLOWEN_SITE_URL: relay.info.site },
  });
  try {
    await driver.newSession();
    await driver.waitFor(() => driver.execute(`return !!document.querySelector('.onboarding-sheet');`), 60_000,
      'the onboarding sheet');
    for (let i = 0; i < 3; i++) await click(driver, '계속');
    await click(driver, 'Murlowen 시작하기');
    await driver.waitFor(() => driver.execute(`return !document.querySelector('.onboarding-sheet');`), 10_000,
      'the onboarding sheet to close');
    await click(driver, 'Record');
    await waitForText(driver, '.recording-controls', 'Idle');
    await click(driver, 'Start');
    await waitForText(driver, '.recording-controls', 'Recording…');
    const program = processTree(driver.child.pid).find((p) => command(p) === 'murlowen');
    if (!program) throw new Error('the application process was not found');
    if (hidden) await setShown(driver, false);
    await sleep(WARM_UP_MS);
    const rowsBefore = await transcriptRows(driver);
    const { spent, wall } = await percentOver(() => processTree(program), SECONDS);
    const pss = processTree(program).reduce((sum, p) => sum + pssMiB(p), 0);
    // The same transcript flows either way: the rows the page added while measured. A hidden page
    // draws them once it is shown again.
    if (hidden) await setShown(driver, true);
    const rows = (await transcriptRows(driver)) - rowsBefore;
    let all = 0;
    const byProcess = {};
    for (const [pid, seconds] of spent) {
      all += seconds;
      byProcess[command(pid)] = (byProcess[command(pid)] ?? 0) + (seconds / wall) * 100;
    }
    await click(driver, 'Stop');
    return { program: (all / wall) * 100, sidecar: byProcess['murlowen-mic'] ?? 0, byProcess, rows, pss };
  } finally {
    await driver.stop();
    await removeTree(home);
  }
}

// `parec | opusenc` on one source at the capture's settings (48 kHz stereo, 32 kbit/s VBR,
// 20 ms, automatic signal type, the library's default complexity, which capture_cpu_bench says).
function pipeline(device, out, complexity) {
  const parec = spawn('parec', [`--device=${device}`, '--format=s16le', '--rate=48000', '--channels=2', '--raw',
    '--latency-msec=20'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const opusenc = spawn('opusenc', ['--quiet', '--raw', '--raw-rate', '48000', '--raw-chan', '2', '--bitrate', '32',
    '--vbr', '--framesize', '20', '--comp', complexity, '-', out], { stdio: [parec.stdout, 'ignore', 'ignore'] });
  return [parec, opusenc];
}
async function measurePipelines(dir, complexity) {
  const children = [...pipeline('sys_out.monitor', join(dir, 'ref-sys.opus'), complexity),
    ...pipeline('mic_src', join(dir, 'ref-mic.opus'), complexity)];
  try {
    await sleep(WARM_UP_MS);
    const { spent, wall } = await percentOver(() => children.map((c) => c.pid), SECONDS);
    let all = 0;
    for (const seconds of spent.values()) all += seconds;
    return (all / wall) * 100;
  } finally {
    await endAll(children);
  }
}

const load = () => Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]);
const range = (values) => `${Math.min(...values).toFixed(2)}-${Math.max(...values).toFixed(2)}`;

const sound = newHome();
// Long enough for a round of three measurements and the program's starts; capture_cpu_bench
// answers with the encoder's complexity.
const complexity = execFileSync(join(buildDir, 'bin', 'capture_cpu_bench'),
  [`--write-conversation=${sound}`, `--seconds=${Math.max(300, 4 * (SECONDS + 30))}`]).toString().trim();
const relay = startRelay();
relay.info = await relay.next();
const rows = [];
console.log(`capture CPU of the application, ${SECONDS} s of steady recording, ${ROUNDS} alternating rounds`);
console.log('round  case    program%  sidecar%  pipelines%  ratio  rows  PSS MiB  load');
const line = (round, name, r, theirs, load) =>
  console.log(`${String(round).padStart(5)}  ${name.padEnd(6)}  ${r.program.toFixed(2).padStart(8)}  ` +
    `${r.sidecar.toFixed(2).padStart(8)}  ${theirs.toFixed(2).padStart(10)}  ${(r.program / theirs).toFixed(2).padStart(5)}  ` +
    `${String(r.rows).padStart(4)}  ${r.pss.toFixed(0).padStart(7)}  ${load.toFixed(1).padStart(4)}`);
try {
  for (let i = 0; i < ROUNDS; i++) {
    const players = [play(join(sound, 'sys.wav'), 'sys_out'), play(join(sound, 'mic.wav'), 'mic_in')];
    const atStart = load();
    let shown;
    let hidden;
    let theirs;
    try {
      // Alternate the order, so that no side always meets the same moment of the machine.
      if (i % 2 === 0) {
        shown = await measureProgram(relay, false);
        theirs = await measurePipelines(sound, complexity);
        hidden = await measureProgram(relay, true);
      } else {
        hidden = await measureProgram(relay, true);
        theirs = await measurePipelines(sound, complexity);
        shown = await measureProgram(relay, false);
      }
    } finally {
      await endAll(players);
    }
    rows.push({ shown, hidden, pipelines: theirs, load: atStart });
    for (const [name, r] of [['shown', shown], ['hidden', hidden]]) {
      console.error(`round ${i + 1}, ${name}, % of one core by process: ` +
        Object.entries(r.byProcess).map(([n, p]) => `${n} ${p.toFixed(2)}`).join(', '));
      line(i + 1, name, r, theirs, atStart);
    }
  }
  for (const name of ['shown', 'hidden']) {
    const of = rows.map((r) => r[name]);
    console.log(`application, window ${name}: ${range(of.map((r) => r.program))} % of one core ` +
      `(sidecar ${range(of.map((r) => r.sidecar))}), PSS ${range(of.map((r) => r.pss))} MiB, ` +
      `pipelines ${range(rows.map((r) => r.pipelines))} %, ratio ${range(rows.map((r) => r[name].program / r.pipelines))}`);
  }
} finally {
  relay.child.stdin.end();
  await removeTree(sound);
}
