// Benchmark: how long the real application takes to show a meeting of 2,000 utterances in the
// detail view, to draw its whole transcript, and to scroll to its end. The meeting is written
// with the page's own SQL statement through the shell's SQL plug-in; the page then loads it as
// on any start. Then the live transcript: 2,000 final transcript events broadcast through the
// back end to the open recording view, which must still draw only the last 200 rows. Prints one
// line per figure (median and worst of the rounds) and a JSON summary.
// Run inside the test services (bench/run does): node tests/e2e/bench/detail_render.mjs [rounds]
import { Driver } from '../webdriver.mjs';

const UTTERANCES = 2000;
const ROUNDS = Number(process.argv[2] ?? 7);

const UPSERT =
  'INSERT OR REPLACE INTO sessions (id, started_at, ended_at, duration_sec, title, preview, summary, transcript_json, stats_json, audio_dir, created_at, updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, COALESCE((SELECT created_at FROM sessions WHERE id = ?), unixepoch() * 1000), unixepoch() * 1000, NULL)';

function meeting() {
  const started = Date.now() - 3_600_000;
  const lines = [
    '오늘 회의에서는 출시 일정과 베타 피드백을 함께 정리하겠습니다.',
    'We should keep the scope of the release as it is and move the date instead.',
    '온보딩 문구는 다음 주까지 다시 써서 공유드릴게요.',
    'The crash reports from the beta went down by half after the last build.',
  ];
  const transcript = [];
  for (let i = 0; i < UTTERANCES; i++) {
    const s = Math.floor((i * 3600) / UTTERANCES);
    const time = [Math.floor(s / 3600) + 9, Math.floor(s / 60) % 60, s % 60].map((n) => String(n).padStart(2, '0'));
    transcript.push({
      id: i + 1,
      time: time.join(':'),
      speaker: i % 3 === 0 ? 'user' : 'system',
      enText: `${lines[i % lines.length]} (${i + 1})`,
    });
  }
  const note = {
    tldr: '출시 일정을 2주 앞당기고 베타 피드백을 반영하기로 했다.',
    outline: [
      { topic_title: '출시 일정', bullets: ['2주 앞당김', 'QA 범위 유지'], ref_utterance_ids: [1, 700] },
      { topic_title: 'Beta feedback', bullets: ['Crash reports halved'], ref_utterance_ids: [701, 2000] },
    ],
    onepager: '## 요약\n\n출시 일정을 **2주** 앞당긴다.',
    quote: lines[0],
    generatedAt: new Date().toISOString(),
  };
  const stats = { seconds_captured: 3600, mic_seconds_captured: 3600, system_segments_written: 720,
    system_bytes_written: 14_400_000, drm_detected: false, audio_dir: '' };
  const id = started + 3_600_000;
  return [id, started, id, 3600, 'Meeting · 09:00', lines[0], JSON.stringify(note), JSON.stringify(transcript),
    JSON.stringify(stats), null, id];
}

// Runs in the page: opens the meeting, draws its transcript, scrolls to its end; times in ms.
const ROUND = `
const done = arguments[arguments.length - 1];
const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
const until = async (check) => { for (;;) { const v = check(); if (v) return v; await frame(); } };
(async () => {
  const back = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '← Back');
  if (back) { back.click(); await until(() => document.querySelector('.meeting-row')); }
  const row = await until(() => document.querySelector('.meeting-row'));
  const t0 = performance.now();
  row.click();
  await until(() => document.querySelector('.detail-view .note-tldr'));
  const open = (await frame()) - t0;

  const t1 = performance.now();
  document.querySelector('.transcript-toggle').click();
  await until(() => document.querySelectorAll('.transcript-row').length === ${UTTERANCES});
  const transcript = (await frame()) - t1;

  let scroller = document.querySelector('.transcript-row');
  while (scroller && scroller.scrollHeight <= scroller.clientHeight + 1) scroller = scroller.parentElement;
  scroller = scroller ?? document.scrollingElement;
  scroller.scrollTop = 0;
  await frame();
  // A smooth scroll to the end, as a user's: the longest gap between frames is the visible lag.
  const t2 = performance.now();
  scroller.scrollTo({ top: scroller.scrollHeight, behavior: 'smooth' });
  let last = t2, worstGap = 0, frames = 0;
  const bottom = () => scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2;
  while (!bottom() && performance.now() - t2 < 10000) {
    const now = await frame();
    worstGap = Math.max(worstGap, now - last);
    last = now;
    frames++;
  }
  const scroll = last - t2;
  const lastRow = document.querySelector('.transcript-row:last-child');
  const r = lastRow.getBoundingClientRect();
  const visible = r.top < innerHeight && r.bottom > 0;
  done({ open, transcript, scroll, worstGap, frames, visible, rows: document.querySelectorAll('.transcript-row').length });
})().catch((e) => done({ error: String(e) + ' in ' + location.href + ': ' + document.body.innerText.slice(0, 300) }));
`;

// Runs in the page's recording view: broadcasts final transcript events through the back end
// (speakers alternate, so each makes an utterance) and times how they are drawn.
const LIVE = `
const done = arguments[arguments.length - 1];
const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
const until = async (check) => { for (;;) { const v = check(); if (v) return v; await frame(); } };
const lastText = () => document.querySelector('.live-row:last-child .live-text')?.textContent ?? '';
const final = (i) => window.__MURLOWEN__.emit('stt_final',
  { text: 'Sentence number ' + i + ' of the benchmark.', language: 'en', source: i % 2 ? 'mic' : 'sys' });
(async () => {
  const t0 = performance.now();
  for (let i = 1; i <= ${UTTERANCES}; i++) await final(i);
  await until(() => lastText().includes('number ${UTTERANCES} of'));
  const all = (await frame()) - t0;
  const tails = [];
  for (let i = ${UTTERANCES} + 1; i <= ${UTTERANCES} + 20; i++) {
    const t = performance.now();
    await final(i);
    await until(() => lastText().includes('number ' + i + ' of'));
    tails.push((await frame()) - t);
  }
  tails.sort((a, b) => a - b);
  done({ all, tail: tails[10], tailWorst: tails[tails.length - 1], rows: document.querySelectorAll('.live-row').length });
})().catch((e) => done({ error: String(e) }));
`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const driver = await Driver.start();
try {
  await driver.newSession();
  await driver.setTimeouts({ script: 600_000 });
  await driver.execute(`localStorage.setItem('murlowen.prefs.v1', JSON.stringify({ onboarding_completed: true, auto_summarize: false }));`);
  const written = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const bridge = window.__MURLOWEN__;
     bridge.invoke('plugin:sql|load', { db: 'sqlite:murlowen.db' })
       .then((db) => bridge.invoke('plugin:sql|execute', { db, query: arguments[0], values: arguments[1] }))
       .then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`,
    [UPSERT, meeting()],
  );
  if (written.error) throw new Error('insert failed: ' + written.error);
  await driver.execute('location.reload();');
  await driver.waitFor(() => driver.execute(`return !!document.querySelector('.meeting-row');`), 30_000, 'the meeting row');

  const rounds = [];
  for (let i = 0; i < ROUNDS; i++) {
    const r = await driver.executeAsync(ROUND);
    if (r.error) throw new Error(r.error);
    if (r.rows !== UTTERANCES || !r.visible) throw new Error('the transcript did not end on its last row: ' + JSON.stringify(r));
    rounds.push(r);
  }
  // The live transcript, in the recording view (no capture is needed for events to be drawn).
  await driver.executeAsync(`
    const done = arguments[arguments.length - 1];
    [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '← Back').click();
    requestAnimationFrame(() => {
      [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Record').click();
      done(null);
    });`);
  await driver.waitFor(() => driver.execute(`return !!document.querySelector('.live-transcript');`), 30_000, 'the recording view');
  const live = await driver.executeAsync(LIVE);
  if (live.error) throw new Error(live.error);
  if (live.rows !== 200) throw new Error('the live transcript drew ' + live.rows + ' rows, not the last 200');

  const figure = (key) => ({ median: median(rounds.map((r) => r[key])), worst: Math.max(...rounds.map((r) => r[key])) });
  const summary = {
    utterances: UTTERANCES,
    rounds: ROUNDS,
    open_ms: figure('open'),
    full_transcript_ms: figure('transcript'),
    scroll_to_end_ms: figure('scroll'),
    scroll_worst_frame_gap_ms: figure('worstGap'),
    live_rows_drawn: live.rows,
    live_2000_finals_ms: live.all,
    live_one_more_final_ms: { median: live.tail, worst: live.tailWorst },
  };
  const line = (name, f) => console.log(`${name.padEnd(44)} median ${f.median.toFixed(1).padStart(7)} ms   worst ${f.worst.toFixed(1).padStart(7)} ms`);
  console.log(`detail view of a ${UTTERANCES}-utterance meeting, ${ROUNDS} rounds (WebKitGTK under Xvfb)`);
  line('open (click to note painted)', summary.open_ms);
  line('full transcript drawn (all rows)', summary.full_transcript_ms);
  line('smooth scroll to the last row', summary.scroll_to_end_ms);
  line('longest frame gap while scrolling', summary.scroll_worst_frame_gap_ms);
  console.log(`live transcript: ${UTTERANCES} final events broadcast and drawn in ${live.all.toFixed(0)} ms; rows drawn ${live.rows}`);
  line('live: one more final event to its row drawn', summary.live_one_more_final_ms);
  console.log(JSON.stringify(summary));
} finally {
  await driver.stop();
}
