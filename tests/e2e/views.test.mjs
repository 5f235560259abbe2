// The views of the real application at the window sizes people use, from 1024×700 to
// 1920×1080: no sideways scrolling and no clipped text with long meetings, addresses and Korean
// notes; sheets that hold the focus and answer Escape like desktop dialogs; a recording whose
// relay cannot be reached saying so; the overlay's error inside its window. Screenshots of each
// go to the build folder.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before } from 'node:test';

import { startRelay } from './fake_relay.mjs';
import { pageHelpers, runRecord, storeMeetings } from './page.mjs';
import { Driver, freePort } from './webdriver.mjs';

const SIZES = [
  [1024, 700],
  [1920, 1080],
];
const TAB = '\uE004';
const ENTER = '\uE007';
const ESCAPE = '\uE00C';

let relay;
let driver;
const run = runRecord();
const { step } = run;
const { pageText, waitForText, click, screenshot } = pageHelpers(() => driver);

// A loopback address where nothing listens: every connection to it is refused at once.
async function deadAddress() {
  return `http://127.0.0.1:${await freePort()}`;
}

before(async () => {
  try {
    relay = startRelay();
    relay.info = await relay.next();
    // The site hands out a relay token; the relay itself is out of reach.
    driver = await Driver.start({
      env: { MURLOWEN_RELAY_URL: await deadAddress(), MURLOWEN_SITE_URL: relay.info.site },
    });
    await driver.newSession();
  } catch (e) {
    run.failed = true;
    throw e;
  }
});

after(async () => {
  await run.report(driver);
  await driver?.stop();
  relay?.child.stdin.end();
});

// ---- page helpers ----------------------------------------------------------------------------

async function clickFirst(css, what) {
  const ref = await driver.waitFor(
    () => driver.execute(`return document.querySelector(arguments[0]);`, [css]),
    30_000,
    what,
  );
  await driver.click(Object.values(ref)[0]);
}

// Everything under `css` that scrolls or clips sideways (or clips downwards) because its content
// does not fit, and the page itself when it scrolls sideways. Hidden glyph texts and the
// dictation cards' four-line clamp are meant to be cut.
function overflowing(css) {
  return driver.execute(
    `const name = (e) => e.tagName.toLowerCase() + [...e.classList].map((c) => '.' + c).join('');
    const found = [];
    const page = document.documentElement;
    if (page.scrollWidth > page.clientWidth) found.push('page ' + page.scrollWidth + ' > ' + page.clientWidth);
    for (const root of document.querySelectorAll(arguments[0])) {
      for (const e of [root, ...root.querySelectorAll('*')]) {
        if (e.closest('.glyph-text, .dictation-text')) continue;
        const style = getComputedStyle(e);
        // Paint containment cuts whatever does not fit the element's box, like overflow: hidden.
        const contained = style.contentVisibility === 'auto' || /paint|content|strict/.test(style.contain);
        if ((e === root || contained || style.overflowX !== 'visible') && e.scrollWidth > e.clientWidth + 1)
          found.push(name(e) + ' width ' + e.scrollWidth + ' > ' + e.clientWidth);
        if ((contained || ['hidden', 'clip'].includes(style.overflowY)) && e.scrollHeight > e.clientHeight + 1)
          found.push(name(e) + ' height ' + e.scrollHeight + ' > ' + e.clientHeight);
      }
    }
    return found;`,
    [css],
  );
}

async function assertHolds(css, where) {
  assert.deepEqual(await overflowing(css), [], `${where}: content wider than its box`);
  const [scroll, client] = await driver.execute(
    `const v = document.querySelector('.view'); return v ? [v.scrollWidth, v.clientWidth] : [0, 0];`,
  );
  assert.ok(scroll <= client, `${where}: the view scrolls sideways (${scroll} > ${client})`);
}

// Names of macOS facilities, which no text of the Linux build may show.
// `names` match anywhere, `words` only as whole words.
const FIXTURE = JSON.parse(readFileSync(new URL('../fixtures/macos_names.json', import.meta.url), 'utf8'));
const escaped = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const MACOS_NAMES = [
  ...FIXTURE.names.map((n) => new RegExp(escaped(n))),
  ...FIXTURE.words.map((w) => new RegExp(`\\b${escaped(w)}\\b`)),
];

// Everything a person can read in the window now (text, placeholders, titles, spoken labels)
// names no macOS facility.
async function assertLinuxWords(where) {
  const texts = await driver.execute(`const texts = [document.body.innerText];
    for (const e of document.querySelectorAll('[placeholder], [title], [aria-label], [alt]'))
      for (const a of ['placeholder', 'title', 'aria-label', 'alt']) if (e.getAttribute(a)) texts.push(e.getAttribute(a));
    return texts;`);
  const named = texts.flatMap((t) => MACOS_NAMES.filter((n) => n.test(t)).map((n) => `${n} in "${t.slice(0, 200)}"`));
  assert.deepEqual(named, [], `${where}: a macOS facility is named`);
}

const activeInside = (css) => driver.execute(`return !!document.activeElement?.closest(arguments[0]);`, [css]);

// ---- a long stored meeting, written through the page's own database ----------------------------

const URL_TEXT =
  'https://wiki.example.com/engineering/launch-plans/2026/q3/beta-feedback-summary-and-timeline-changes' +
  '?section=onboarding-copy&revision=8f3c2a91d7e4b6a0c5f1e2d3b4a596870d1c2b3a4f5e6d7c8b9a0';
const NOTE = {
  tldr: '베타 피드백 37건 중 29건이 긍정적이었고, 출시는 2주 앞당겨 9월 14일로 정했다.',
  outline: [
    { topic_title: '출시 일정', bullets: ['2주 앞당겨 9월 14일 출시', 'QA 범위는 줄이지 않음'], ref_utterance_ids: [1, 4] },
    {
      topic_title: 'Beta feedback',
      bullets: ['29 of 37 responses were positive', `Onboarding copy: see ${URL_TEXT}`],
      ref_utterance_ids: [5, 9],
    },
  ],
  onepager: `## 요약\n\n출시 일정을 **2주** 앞당긴다. 자세한 내용은 ${URL_TEXT} 참고.\n\n- 베타 피드백은 대체로 긍정적 (29/37)\n`,
  quote: '출시 일정은 2주 앞당기는 것으로 정리하죠.',
  generatedAt: new Date().toISOString(),
};

function seededMeetings() {
  const day = new Date();
  day.setHours(9, 0, 0, 0);
  const start = day.getTime();
  const sentences = [
    '안녕하세요, 오늘 회의를 시작하겠습니다. 출시 일정부터 보죠.',
    "Let's review the launch plan for next week, starting with the beta feedback.",
    '출시 일정은 2주 앞당기는 것으로 정리하죠.',
    `The summary of the feedback is on the wiki: ${URL_TEXT}`,
    'QA 범위는 그대로 두고, 온보딩 문구는 이번 주 안에 다시 쓰겠습니다.',
    'The beta feedback was mostly positive: 29 of 37 responses.',
  ];
  const transcript = Array.from({ length: 240 }, (_, i) => ({
    id: i + 1,
    time: new Date(start + i * 15_000).toTimeString().slice(0, 8),
    speaker: i % 2 === 0 ? 'user' : 'system',
    enText: sentences[i % sentences.length],
  }));
  const stats = (extra) => ({
    seconds_captured: 3600,
    mic_seconds_captured: 3600,
    system_segments_written: 720,
    system_bytes_written: 14_200_000,
    drm_detected: false,
    audio_dir: '',
    ...extra,
  });
  const long = {
    id: start,
    startedAt: start,
    endedAt: start + 3_600_000,
    durationSec: 3600,
    title: 'Meeting · 09:00',
    preview: URL_TEXT.slice(0, 80),
    finalSummary: NOTE,
    stats: stats({}),
    transcript,
  };
  const previews = [
    '다음 분기 채용 계획과 온보딩 절차를 정리했습니다. 새로 합류하는 엔지니어 세 명의 첫 주 일정도 함께 봤습니다.',
    'We walked through the incident timeline, the customer messages and the follow-up actions for each team.',
    '가격 정책 변경안: 연간 요금제 할인율을 15%에서 20%로 올리는 안과 유지하는 안을 비교했습니다.',
    'Design review of the settings sheet, the onboarding steps and the dictation overlay at small window sizes.',
  ];
  const others = previews.map((preview, i) => ({
    id: start - (i + 1) * 86_400_000,
    startedAt: start - (i + 1) * 86_400_000,
    endedAt: start - (i + 1) * 86_400_000 + 1_800_000,
    durationSec: 1800,
    title: `Meeting · 1${i}:30`,
    preview: preview.slice(0, 80),
    stats: stats({ drm_detected: i === 1 }),
    transcript: [{ id: 1, time: '10:30:00', speaker: 'system', enText: preview }],
  }));
  return [long, ...others];
}

// ---- the road ---------------------------------------------------------------------------------

step('onboarding takes the focus, keeps Tab inside and cannot be put away with Escape', async () => {
  await driver.waitFor(() => driver.execute(`return !!document.querySelector('.onboarding-sheet');`), 30_000,
    'the onboarding sheet');
  await driver.waitFor(() => activeInside('.onboarding-sheet'), 10_000, 'the focus in the onboarding sheet');
  for (let i = 0; i < 24; i++) {
    await driver.press(TAB);
    assert.ok(await activeInside('.onboarding-sheet'), `Tab ${i + 1} left the onboarding sheet`);
  }
  await driver.press(ESCAPE);
  assert.ok(await driver.execute(`return !!document.querySelector('.onboarding-sheet');`));
  // Every step at the smallest size: nothing cut, and the sheet keeps its height.
  await driver.setViewport(...SIZES[0]);
  const heights = new Set();
  for (const [i, name] of ['시작', '권한', '모델', '완료'].entries()) {
    await click(`${String(i + 1).padStart(2, '0')} ${name}`);
    await waitForText('.onboarding-steps [aria-current="step"]', name, `the step "${name}"`);
    await assertHolds('.sheet-backdrop', `onboarding step ${name}`);
    await assertLinuxWords(`onboarding step ${name}`);
    heights.add(await driver.execute(`return document.querySelector('.onboarding-sheet').getBoundingClientRect().height;`));
  }
  assert.equal(heights.size, 1, `onboarding changes height between steps: ${[...heights]}`);
  await click('나중에 마치기');
  await driver.waitFor(() => driver.execute(`return !document.querySelector('.onboarding-sheet');`), 10_000,
    'the onboarding sheet to close');
});

step('the library holds long previews at every size', async () => {
  await storeMeetings(driver, seededMeetings());
  await driver.execute('location.reload();');
  await waitForText('.library-view', '5 meetings', 'the stored meetings in the library');
  for (const [w, h] of SIZES) {
    await driver.setViewport(w, h);
    await assertHolds('.app-root', `library at ${w}×${h}`);
    await assertLinuxWords(`library at ${w}×${h}`);
    const sizeColumn = await driver.execute(
      `const v = document.querySelector('.view').getBoundingClientRect();
      return [...document.querySelectorAll('.meeting-size')].every((e) => e.getBoundingClientRect().right <= v.right);`,
    );
    assert.ok(sizeColumn, `library at ${w}×${h}: a size column is out of view`);
    await screenshot(`views-library-${w}x${h}`);
  }
});

step('a long meeting with an address in its transcript and a Korean note holds at every size', async () => {
  await driver.setViewport(...SIZES[0]);
  await clickFirst('.meeting-row', 'the newest meeting');
  await waitForText('.detail-view .note-quote', NOTE.quote, 'the Korean quote');
  const toggle = await driver.waitFor(
    () => driver.execute(`return [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Full transcript (240)')) ?? null;`),
    30_000,
    'the transcript toggle',
  );
  await driver.click(Object.values(toggle)[0]);
  await driver.waitFor(() => driver.execute(`return document.querySelectorAll('.transcript-row').length === 240;`),
    30_000, 'every transcript row');
  for (const [w, h] of SIZES) {
    await driver.setViewport(w, h);
    await driver.execute(`document.querySelector('.view').scrollTop = 0;`);
    await assertHolds('.app-root', `detail at ${w}×${h}`);
    await assertLinuxWords(`detail at ${w}×${h}`);
    const urlRow = await driver.execute(
      `const row = [...document.querySelectorAll('.transcript-text')].find((e) => e.textContent.includes(arguments[0]));
      const text = row.getBoundingClientRect();
      const view = document.querySelector('.view').getBoundingClientRect();
      return { inside: text.right <= view.right + 0.5, lines: Math.round(text.height / parseFloat(getComputedStyle(row).lineHeight)) };`,
      [URL_TEXT],
    );
    assert.ok(urlRow.inside && urlRow.lines >= 2, `detail at ${w}×${h}: the address is cut: ${JSON.stringify(urlRow)}`);
    await screenshot(`views-detail-${w}x${h}`);
    await driver.execute(
      `[...document.querySelectorAll('.transcript-text')].find((e) => e.textContent.includes(arguments[0]))
        .scrollIntoView({ block: 'center' });`,
      [URL_TEXT],
    );
    await screenshot(`views-detail-transcript-${w}x${h}`);
  }
  await click('← Back');
});

step('settings: focus in and back, Tab kept inside, Escape closes, one height for every tab', async () => {
  for (const [w, h] of SIZES) {
    await driver.setViewport(w, h);
    await driver.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '⚙ Settings').focus();`);
    await driver.press(ENTER);
    await driver.waitFor(() => activeInside('.settings-sheet'), 10_000, 'the focus in the settings sheet');
    for (let i = 0; i < 30; i++) {
      await driver.press(TAB);
      assert.ok(await activeInside('.settings-sheet'), `Tab ${i + 1} left the settings sheet`);
    }
    const heights = new Set();
    for (const tab of ['Keys', 'Recording', 'Storage', 'About']) {
      await click(tab);
      await driver.waitFor(
        () => driver.execute(`return document.querySelector('.settings-tabs [aria-selected="true"]')?.textContent === arguments[0];`, [tab]),
        10_000,
        `the ${tab} tab`,
      );
      if (tab === 'Storage') await waitForText('.settings-sheet', 'Audio directory: ', 'the storage figures');
      if (tab === 'About') await waitForText('.settings-sheet', 'v0.', 'the version');
      await assertHolds('.sheet-backdrop', `settings ${tab} at ${w}×${h}`);
      await assertLinuxWords(`settings ${tab} at ${w}×${h}`);
      heights.add(await driver.execute(`return document.querySelector('.settings-sheet').getBoundingClientRect().height;`));
      await screenshot(`views-settings-${tab.toLowerCase()}-${w}x${h}`);
    }
    assert.equal(heights.size, 1, `settings at ${w}×${h} changes height between tabs: ${[...heights]}`);
    await driver.press(ESCAPE);
    await driver.waitFor(() => driver.execute(`return !document.querySelector('.settings-sheet');`), 10_000,
      'Escape to close the settings');
    assert.equal(await driver.execute(`return document.activeElement?.textContent.trim();`), '⚙ Settings');
  }
});

step('a recording whose relay cannot be reached says so for each source', async () => {
  await driver.setViewport(...SIZES[0]);
  await click('Record');
  await waitForText('.recording-controls', 'Idle', 'the recording view');
  await click('Start');
  await waitForText('.recording-controls', 'Recording…', 'the capture to start', 60_000);
  for (const source of ['System audio', 'Microphone']) {
    await waitForText('.connection-notice', source, `the connection trouble of "${source}"`, 60_000);
  }
  await waitForText('.connection-notice', 'reconnecting · attempt', 'a reconnect with its attempt', 60_000);
  assert.ok((await pageText('.live-transcript')).includes('Not listening'));
  for (const [w, h] of SIZES) {
    await driver.setViewport(w, h);
    await assertHolds('.app-root', `recording at ${w}×${h}`);
    await assertLinuxWords(`recording at ${w}×${h}`);
    await screenshot(`views-recording-unreachable-${w}x${h}`);
  }
  await click('Stop');
  await driver.waitFor(() => driver.button('← Back'), 120_000, 'the stopped meeting');
});

step("the overlay's error stays inside its window", async () => {
  // The overlay's own page, as the dictation window loads it; it sizes its window itself.
  const page = await driver.execute('return location.origin + location.pathname;');
  await driver.request('POST', driver.sessionPath('/url'), { url: `${page}?dictation` });
  const messages = {
    short: 'No STT key configured. Add a Murlowen token or Soniox key in Settings → Keys.',
    long:
      'microphone capture failed: PulseAudio stream for the default source could not be connected ' +
      '(Connection refused); the device may be in use by another application or unplugged.',
  };
  for (const [name, message] of Object.entries(messages)) {
    // Each error shows the card for a few seconds; the measure is taken as soon as it is drawn.
    const fit = await driver.executeAsync(
      `const done = arguments[arguments.length - 1];
      const message = arguments[0];
      // The page may still be starting to listen: the error is sent again until it is shown.
      let frames = 0;
      const measure = () => {
        const card = document.querySelector('.overlay-card.phase-error');
        const text = card?.querySelector('.overlay-message');
        // Shown, and in the window the page has sized to the overlay's 120 pixels.
        if (!text || text.textContent !== message || innerWidth !== 120) {
          if (frames++ % 30 === 0) window.__MURLOWEN__.emit('dictation_error', { code: 'mic_failed', message });
          return requestAnimationFrame(measure);
        }
        const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
        done({ card: box(card), message: box(text), window: [innerWidth, innerHeight],
          text: [text.scrollWidth, text.clientWidth, text.scrollHeight, text.clientHeight] });
      };
      measure();`,
      [message],
    );
    const within = ([l, t, r, b], [L, T, R, B]) => l >= L - 0.5 && t >= T - 0.5 && r <= R + 0.5 && b <= B + 0.5;
    assert.ok(within(fit.card, [0, 0, ...fit.window]), `the card leaves the window: ${JSON.stringify(fit)}`);
    assert.ok(within(fit.message, fit.card), `the ${name} message leaves its card: ${JSON.stringify(fit)}`);
    const [sw, cw, sh, ch] = fit.text;
    assert.ok(sw <= cw && sh <= ch, `the ${name} message does not fit its card: ${JSON.stringify(fit)}`);
    await screenshot(`views-overlay-error-${name}`).catch((e) => console.warn(`overlay screenshot: ${e.message}`));
  }
});
