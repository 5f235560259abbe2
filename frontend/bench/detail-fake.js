// Stands in for the shell during the detail-view benchmark: one meeting of N utterances, then
// opens it and its full transcript five times and prints the timings on the console.
(function () {
  const n = Number(new URLSearchParams(location.search).get("n") || 2000);
  const now = Date.now();
  const transcript = Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    time: "10:00:00",
    speaker: i % 3 ? "system" : "user",
    enText:
      i % 3
        ? "So the plan for next sprint is to finish the recording view and ship it on Friday."
        : "좋아요, 그럼 금요일까지 녹음 화면을 마무리하죠.",
  }));
  const note = {
    tldr: "Ship on Friday.",
    outline: [{ topic_title: "Plan", bullets: ["ship"], ref_utterance_ids: [1, 2] }],
    onepager: "## Plan",
    quote: null,
    generatedAt: new Date(now).toISOString(),
  };
  const row = {
    id: now,
    started_at: now - 7.2e6,
    ended_at: now,
    duration_sec: 7200,
    title: "Meeting · bench",
    preview: "bench",
    summary: JSON.stringify(note),
    transcript_json: JSON.stringify(transcript),
    stats_json: JSON.stringify({ seconds_captured: 7200, mic_seconds_captured: 7200, audio_dir: "/bench" }),
    audio_dir: null,
  };
  const answers = {
    "plugin:sql|load": (a) => a.db,
    "plugin:sql|select": (a) => (a.query.includes("FROM sessions") ? [row] : []),
    "plugin:sql|execute": () => [1, 0],
    "plugin:app|version": () => "0.2.7",
    api_key_status: () => ({ present: true, source: "keychain" }),
    list_audio_segments: () => ({ sys: [], mic: [] }),
    "plugin:updater|check": () => null,
  };
  window.__MURLOWEN__ = {
    windowLabel: "main",
    invoke: (cmd, args) => Promise.resolve(answers[cmd] ? answers[cmd](args || {}) : null),
    listen: () => Promise.resolve(() => {}),
    emit: () => Promise.resolve(),
    channel: () => ({ id: 1, toJSON: () => "__CHANNEL__:1" }),
    convertFileSrc: (p) => "murlowen-asset://localhost/" + encodeURIComponent(p),
  };
  localStorage.setItem("murlowen.prefs.v1", JSON.stringify({ onboarding_completed: true }));
  const until = (f) =>
    new Promise((r) => {
      const t = setInterval(() => {
        const v = f();
        if (v) {
          clearInterval(t);
          r(v);
        }
      }, 1);
    });
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  (async () => {
    const runs = [];
    for (let i = 0; i < 5; i++) {
      const rowButton = await until(() => document.querySelector(".meeting-row"));
      const t0 = performance.now();
      rowButton.click();
      await until(() => document.querySelector(".detail-view"));
      await frame();
      const t1 = performance.now();
      document.querySelector(".transcript-toggle").click();
      await frame();
      const t2 = performance.now();
      await until(() => document.querySelectorAll(".transcript-row").length === n);
      await frame();
      const t3 = performance.now();
      runs.push({ open: Math.round(t1 - t0), firstRows: Math.round(t2 - t1), allRows: Math.round(t3 - t1) });
      [...document.querySelectorAll("button")].find((b) => b.textContent.includes("Back")).click();
    }
    console.log("BENCH " + JSON.stringify(runs));
  })();
})();
