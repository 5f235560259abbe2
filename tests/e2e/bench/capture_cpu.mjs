// Benchmark: the CPU the real application takes while it records a meeting, beside two
// `parec | opusenc` pipelines recording the same two sources, in alternating rounds of one run.
// The application is driven as a user drives it (onboarding, Record, Start) against the loopback
// relay; while it records, a conversation plays (one voice through the system output, another
// into the microphone, taking turns; written by capture_cpu_bench). Its figure is the user and
// system time of the program, its WebKit processes and its microphone sidecar over 60 s of steady
// recording after a warm-up, in percent of one core; WebKitWebDriver is not counted. The
// pipelines are measured over as long, after the same warm-up, with nothing else reading.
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

async function measureProgram(relay) {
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
    await sleep(WARM_UP_MS);
    const { spent, wall } = await percentOver(() => processTree(program), SECONDS);
    let all = 0;
    const byProcess = {};
    for (const [pid, seconds] of spent) {
      all += seconds;
      byProcess[command(pid)] = (byProcess[command(pid)] ?? 0) + (seconds / wall) * 100;
    }
    await click(driver, 'Stop');
    return { program: (all / wall) * 100, sidecar: byProcess['murlowen-mic'] ?? 0, byProcess };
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
// Long enough for a round of both sides; capture_cpu_bench answers with the encoder's complexity.
const complexity = execFileSync(join(buildDir, 'bin', 'capture_cpu_bench'),
  [`--write-conversation=${sound}`, '--seconds=300']).toString().trim();
const relay = startRelay();
relay.info = await relay.next();
const rows = [];
console.log(`capture CPU of the application, ${SECONDS} s of steady recording, ${ROUNDS} alternating rounds`);
console.log('round  program%  sidecar%  pipelines%  ratio  load');
try {
  for (let i = 0; i < ROUNDS; i++) {
    const players = [play(join(sound, 'sys.wav'), 'sys_out'), play(join(sound, 'mic.wav'), 'mic_in')];
    const atStart = load();
    let ours;
    let theirs;
    try {
      // Alternate which side goes first, so neither always meets the same moment of the machine.
      if (i % 2 === 0) {
        ours = await measureProgram(relay);
        theirs = await measurePipelines(sound, complexity);
      } else {
        theirs = await measurePipelines(sound, complexity);
        ours = await measureProgram(relay);
      }
    } finally {
      await endAll(players);
    }
    rows.push({ ...ours, pipelines: theirs, ratio: ours.program / theirs, load: atStart });
    const r = rows.at(-1);
    console.error(`round ${i + 1}, % of one core by process: ` +
      Object.entries(r.byProcess).map(([name, p]) => `${name} ${p.toFixed(2)}`).join(', '));
    console.log(`${String(i + 1).padStart(5)}  ${r.program.toFixed(2).padStart(8)}  ${r.sidecar.toFixed(2).padStart(8)}  ` +
      `${r.pipelines.toFixed(2).padStart(10)}  ${r.ratio.toFixed(2).padStart(5)}  ${r.load.toFixed(1).padStart(4)}`);
  }
  console.log(`application ${range(rows.map((r) => r.program))} % of one core (sidecar ${range(rows.map((r) => r.sidecar))}), ` +
    `pipelines ${range(rows.map((r) => r.pipelines))} %, ratio ${range(rows.map((r) => r.ratio))}`);
} finally {
  relay.child.stdin.end();
  await removeTree(sound);
}
