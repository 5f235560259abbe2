import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { readFlags } from "../flags";
import { PREFS_KEY } from "../prefs/preferences";
import { KEPT_COPY_KEY } from "../prefs/keptCopy";
import { restorePreferences } from "../prefs/preferences";
import { fakeStores, shellWithCommands } from "../test-support";
import { RECOVERED_PREVIEW } from "../storage/recovered";
import { UPDATE_TEXTS } from "../update/texts";
import { KEYRING_LOCKED } from "../workspace/Sidebar";
import { AppRoot } from "./AppRoot";

const NO_FLAGS = readFlags("");

afterEach(() => vi.useRealTimers());

describe("page flags", () => {
  it.each([
    ["", { dictation: false, gallery: false, updatePreview: null }],
    ["?dictation", { dictation: true, gallery: false, updatePreview: null }],
    ["?dictation=1", { dictation: true, gallery: false, updatePreview: null }],
    ["?gallery", { dictation: false, gallery: true, updatePreview: null }],
    ["?update-preview", { dictation: false, gallery: false, updatePreview: "" }],
    ["?update-preview=downloading", { dictation: false, gallery: false, updatePreview: "downloading" }],
  ])("%j", (search, flags) => expect(readFlags(search)).toEqual(flags));
});

describe("AppRoot", () => {
  it.each([
    ["hosted with a relay token", "hosted", ["MURLOWEN_RELAY_TOKEN"], "Hosted token ready"],
    [
      "hosted without a relay token, user keys stored",
      "hosted",
      ["SONIOX_API_KEY", "UPSTAGE_API_KEY"],
      "Hosted token missing",
    ],
    ["byok with one key", "byok", ["SONIOX_API_KEY"], "Keys missing"],
    ["byok with both keys", "byok", ["SONIOX_API_KEY", "UPSTAGE_API_KEY"], "Keys verified"],
  ])("key check: %s", async (_, mode, present, footer) => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ provider_mode: mode }));
    const bridge = shellWithCommands();
    bridge.on("api_key_status", (a) => ({ present: present.includes(String(a.name)), source: null }));
    render(<AppRoot flags={NO_FLAGS} />);
    expect(await screen.findByText(footer)).toBeInTheDocument();
    expect(bridge.callsOf("api_key_status").map((a) => a.name)).toEqual(
      mode === "hosted" ? ["MURLOWEN_RELAY_TOKEN"] : ["SONIOX_API_KEY", "UPSTAGE_API_KEY"],
    );
  });

  it.each([
    ["every key stored", ["MURLOWEN_RELAY_TOKEN", "SONIOX_API_KEY", "UPSTAGE_API_KEY"], "Keys verified"],
    ["only the relay token stored", ["MURLOWEN_RELAY_TOKEN"], "Keys missing"],
  ])("the sidebar's footer follows a mode switch in the settings: %s", async (_, present, byokFooter) => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ onboarding_completed: true, onboarding_language: "en" }));
    const bridge = shellWithCommands();
    bridge.on("api_key_status", (a) => ({ present: present.includes(String(a.name)), source: null }));
    render(<AppRoot flags={NO_FLAGS} />);
    const footer = () => document.querySelector(".sidebar-footer")!.textContent;
    await waitFor(() => expect(footer()).toBe("Hosted token readyHOSTED RELAY"));
    fireEvent.click(screen.getByRole("button", { name: "⚙ Settings" }));
    fireEvent.click(await screen.findByRole("radio", { name: /BYOK/ }));
    await waitFor(() => expect(footer()).toBe(byokFooter + "SONIOX · UPSTAGE"));
    fireEvent.click(screen.getByRole("radio", { name: /Hosted/ }));
    await waitFor(() => expect(footer()).toBe("Hosted token readyHOSTED RELAY"));
  });

  it("a failing key check counts as missing", async () => {
    const bridge = shellWithCommands();
    bridge.on("api_key_status", () => {
      throw "secret service unavailable";
    });
    render(<AppRoot flags={NO_FLAGS} />);
    expect(await screen.findByText("Hosted token missing")).toBeInTheDocument();
  });

  it("a locked or silent keyring is said as such, and a registration that ends later turns it ready", async () => {
    const bridge = shellWithCommands();
    let unlocked = false;
    bridge.on("api_key_status", () =>
      unlocked ? { present: true, source: "keychain" } : { present: false, source: null, keyring: "unavailable" },
    );
    render(<AppRoot flags={NO_FLAGS} />);
    expect(await screen.findByText(KEYRING_LOCKED)).toBeInTheDocument();
    expect(screen.queryByText("Hosted token missing")).toBeNull();
    // A registration the keyring stood in the way of asks nothing more of the keyring.
    const checks = bridge.callsOf("api_key_status").length;
    act(() => bridge.dispatch("registration_finished", { ok: false, keyringUnavailable: true }));
    expect(bridge.callsOf("api_key_status")).toHaveLength(checks);
    unlocked = true;
    act(() => bridge.dispatch("registration_finished", { ok: true, keyringUnavailable: false }));
    expect(await screen.findByText("Hosted token ready")).toBeInTheDocument();
    expect(screen.queryByText(KEYRING_LOCKED)).toBeNull();
  });

  it("sends the dictation language, loads the meetings and writes the loaded list back", async () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ stt_language_dictation: "ko" }));
    const bridge = shellWithCommands();
    const row = {
      id: 1_700_000_000_000,
      started_at: Date.now() - 60_000,
      ended_at: Date.now(),
      duration_sec: 60,
      title: "Meeting · 10:00",
      preview: null,
      summary: null,
      transcript_json: "[]",
      stats_json: '{"system_segments_written":3,"system_bytes_written":1536,"drm_detected":true}',
      audio_dir: null,
    };
    bridge.on("plugin:sql|select", () => [row]);
    vi.spyOn(console, "log").mockImplementation(() => {});
    render(<AppRoot flags={NO_FLAGS} />);
    expect(await screen.findByText("Meeting · 10:00")).toBeInTheDocument();
    expect(screen.getByText("1 meeting · 1m 0s")).toBeInTheDocument();
    expect(screen.getByText("DRM silence")).toBeInTheDocument();
    expect(screen.getByText(/3 seg/)).toHaveTextContent("3 seg2 KB");
    expect(bridge.callsOf("set_dictation_language")).toEqual([{ lang: "ko" }]);
    await waitFor(() => expect(bridge.callsOf("plugin:sql|execute")).toHaveLength(1));
    expect((bridge.callsOf("plugin:sql|execute")[0].values as unknown[])[5]).toBe("");
  });

  it("stores a recording left without a meeting beside the loaded ones, with a later id", async () => {
    const bridge = shellWithCommands();
    const startedAt = new Date(2026, 0, 5, 9, 30).getTime();
    const row = {
      id: 1_700_000_000_000,
      started_at: startedAt + 3_600_000,
      ended_at: startedAt + 3_660_000,
      duration_sec: 60,
      title: "Meeting · 10:30",
      preview: "Stored.",
      summary: null,
      transcript_json: "[]",
      stats_json: '{"audio_dir":"/d/audio/2"}',
      audio_dir: null,
    };
    bridge.on("plugin:sql|select", () => [row]);
    bridge.on("recover_recordings", () => [
      { started_at: startedAt, stats: { seconds_captured: 125.4, mic_seconds_captured: 90, audio_dir: "/d/audio/1" } },
    ]);
    vi.spyOn(console, "log").mockImplementation(() => {});
    render(<AppRoot flags={NO_FLAGS} />);
    expect(await screen.findByText(RECOVERED_PREVIEW)).toBeInTheDocument();
    expect(bridge.callsOf("recover_recordings")).toEqual([{ known: ["/d/audio/2"] }]);
    await waitFor(() => expect(bridge.callsOf("plugin:sql|execute")).toHaveLength(2));
    // Oldest start first, as a later load gives them.
    const [first, second] = bridge.callsOf("plugin:sql|execute").map((c) => c.values as unknown[]);
    expect(second[0]).toBe(row.id);
    expect(first.slice(1, 9)).toEqual([
      startedAt,
      startedAt + 125_400,
      125,
      "Meeting · 09:30",
      RECOVERED_PREVIEW,
      null,
      "[]",
      '{"seconds_captured":125.4,"mic_seconds_captured":90,"audio_dir":"/d/audio/1"}',
    ]);
    expect(first[0] as number).toBeGreaterThan(row.id);
    // Stored, its folder is let go and marked, so no other copy of the program offers it again.
    await waitFor(() => expect(bridge.callsOf("confirm_recovered")).toEqual([{ dirs: ["/d/audio/1"] }]));
  });

  it("a recovered meeting whose store fails is logged and not confirmed, so the back end keeps its folder", async () => {
    const bridge = shellWithCommands();
    bridge.on("recover_recordings", () => [{ started_at: 5, stats: { seconds_captured: 3, audio_dir: "/d/audio/5" } }]);
    bridge.on("plugin:sql|execute", () => {
      throw "database or disk is full";
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<AppRoot flags={NO_FLAGS} />);
    await waitFor(() => expect(warn).toHaveBeenCalledWith("[sessions] save failed:", "database or disk is full"));
    // The debug log says so, not only the page's console.
    await waitFor(() =>
      expect(bridge.callsOf("log_frontend").map((a) => a.msg)).toContain(
        "[sessions] 1 recovered meeting(s) not stored yet: database or disk is full",
      ),
    );
    expect(bridge.callsOf("confirm_recovered")).toEqual([]);
  });

  it("a stored meeting whose join had failed is updated to its real length once joined, not stored twice", async () => {
    const bridge = shellWithCommands();
    const startedAt = new Date(2026, 0, 5, 9, 30).getTime();
    const stats = { seconds_captured: 0, mic_seconds_captured: 0, drm_detected: true, audio_dir: "/d/audio/1" };
    bridge.on("plugin:sql|select", () => [
      {
        id: 7,
        started_at: startedAt,
        ended_at: startedAt,
        duration_sec: 1,
        title: "Meeting · 09:30",
        preview: RECOVERED_PREVIEW,
        summary: null,
        transcript_json: "[]",
        stats_json: JSON.stringify(stats),
        audio_dir: null,
      },
    ]);
    const joined = {
      seconds_captured: 600.5,
      mic_seconds_captured: 598,
      system_segments_written: 121,
      drm_detected: false,
      audio_dir: "/d/audio/1",
    };
    bridge.on("recover_recordings", () => [{ started_at: startedAt, stats: joined, rejoined: true }]);
    vi.spyOn(console, "log").mockImplementation(() => {});
    render(<AppRoot flags={NO_FLAGS} />);
    expect(await screen.findByText("1 meeting · 10m 0s")).toBeInTheDocument();
    await waitFor(() => expect(bridge.callsOf("plugin:sql|execute")).toHaveLength(1));
    const values = bridge.callsOf("plugin:sql|execute")[0].values as unknown[];
    expect(values.slice(0, 4)).toEqual([7, startedAt, startedAt + 600_500, 600]);
    // The join's figures replace the old ones; what the join cannot know stays.
    expect(JSON.parse(values[8] as string)).toEqual({
      ...stats,
      seconds_captured: 600.5,
      mic_seconds_captured: 598,
      system_segments_written: 121,
    });
    expect(bridge.callsOf("confirm_recovered")).toEqual([]);
  });

  it("a damaged meeting row gives the empty library and nothing is rewritten", async () => {
    const bridge = shellWithCommands();
    bridge.on("plugin:sql|select", () => [
      {
        id: 1,
        started_at: 1,
        ended_at: 2,
        duration_sec: 1,
        title: "t",
        preview: "",
        summary: null,
        transcript_json: "[{",
        stats_json: "{}",
        audio_dir: null,
      },
    ]);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});
    render(<AppRoot flags={NO_FLAGS} />);
    await waitFor(() => expect(warn).toHaveBeenCalledWith("[sessions] load failed:", expect.any(SyntaxError)));
    expect(screen.getByText("no meetings yet")).toBeInTheDocument();
    await waitFor(() => expect(console.log).toHaveBeenCalledWith("[sessions] saved 0 session(s) to SQLite"));
    expect(bridge.callsOf("plugin:sql|execute")).toEqual([]);
    // A list that could not be read says nothing of which recordings are stored.
    expect(bridge.callsOf("recover_recordings")).toEqual([]);
  });

  it.each([
    ["put in place by hand", false],
    ["from the package", true],
  ])("checks for updates 2.5 s after start; a mandatory one installs at once in a copy %s", async (_, packaged) => {
    vi.useFakeTimers();
    const bridge = shellWithCommands();
    bridge
      .on("plugin:updater|installed_by_package", () => packaged)
      .on("plugin:updater|check", () => ({
        rid: 7,
        currentVersion: "0.2.7",
        version: "0.3.0",
        body: "fixes",
        rawJson: { min_version: "0.3.0" },
      }))
      .on("plugin:updater|download_and_install", () => new Promise(() => {}));
    render(<AppRoot flags={NO_FLAGS} />);
    await act(async () => void (await vi.advanceTimersByTimeAsync(2499)));
    expect(bridge.callsOf("plugin:updater|check")).toHaveLength(0);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(screen.getByText("Required update")).toBeInTheDocument();
    if (!packaged) {
      expect(bridge.callsOf("plugin:updater|download_and_install")).toEqual([
        { rid: 7, onEvent: expect.objectContaining({ id: expect.any(Number) }) },
      ]);
      expect(screen.getByText("다운로드 중…")).toBeInTheDocument();
      expect(screen.queryByText("나중에")).toBeNull();
      return;
    }
    // Only the package manager can install it: the sheet says so and lets the user on.
    expect(bridge.callsOf("plugin:updater|download_and_install")).toEqual([]);
    expect(screen.getByText(UPDATE_TEXTS.ko.package.how)).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "나중에" }));
    expect(screen.queryByText("Required update")).toBeNull();
  });

  it.each([
    ["gallery", readFlags("?gallery")],
    ["update preview", readFlags("?update-preview=downloading")],
  ])("with the %s flag no update check is made", async (_, flags) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const bridge = shellWithCommands();
    bridge.on("plugin:updater|check", () => null);
    render(<AppRoot flags={flags} />);
    await act(async () => void (await vi.advanceTimersByTimeAsync(5000)));
    expect(bridge.callsOf("plugin:updater|check")).toEqual([]);
    if (flags.gallery) expect(await screen.findByText("The visual language")).toBeInTheDocument();
    else expect(screen.getByText("다운로드 중… 43%")).toBeInTheDocument();
  });

  it.each([
    ["a first start", null, true],
    // WebKit dropped local storage it found no room to open: the kept copy puts it back.
    ["local storage lost on a full disk", JSON.stringify({ onboarding_completed: true, provider_mode: "byok" }), false],
  ])("%s: onboarding opened %s", async (_, copy, onboarding) => {
    const bridge = shellWithCommands();
    fakeStores(bridge, copy === null ? {} : { [KEPT_COPY_KEY]: copy });
    await restorePreferences();
    render(<AppRoot flags={NO_FLAGS} />);
    expect(await screen.findByText(onboarding ? "Hosted token ready" : "Keys verified")).toBeInTheDocument();
    await waitFor(() => expect(document.querySelector(".onboarding-sheet") !== null).toBe(onboarding));
  });

  it("a failed update check only warns", async () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ onboarding_completed: true }));
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const bridge = shellWithCommands();
    bridge.on("plugin:updater|check", () => {
      throw "manifest unreachable";
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<AppRoot flags={NO_FLAGS} />);
    await act(async () => void (await vi.advanceTimersByTimeAsync(2500)));
    await waitFor(() => expect(warn).toHaveBeenCalledWith("[updater] auto-check failed", "manifest unreachable"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the first frames after start", () => {
  type Gate = "rows" | "keys" | "version";
  // What the places that depend on a first answer show: the counts, the library's subtitle and
  // empty state, the key state in the footer, the brand line with the version.
  const places = () => ({
    counts: [...document.querySelectorAll(".nav-count")].map((e) => e.textContent),
    subtitle: document.querySelector(".view-subtitle")!.textContent,
    emptyState: document.querySelector(".empty-card") !== null,
    keyState: document.querySelector(".footer-status")!.innerHTML,
    brand: document.querySelector(".brand-line")!.textContent,
  });
  const NOTHING = {
    counts: ["", "", "", ""],
    subtitle: "",
    emptyState: false,
    keyState: "",
    brand: "",
  };
  const ANSWERED: Record<Gate, Partial<ReturnType<typeof places>>> = {
    rows: { counts: ["0", "0", "0", "0"], subtitle: "no meetings yet", emptyState: true },
    keys: { keyState: '<span class="status-dot warn"></span><span>Hosted token missing</span>' },
    version: { brand: "listens alongside · v0.2.7" },
  };

  it.each<{ answered: Gate[] }>([
    { answered: [] },
    { answered: ["rows"] },
    { answered: ["keys"] },
    { answered: ["version"] },
    { answered: ["rows", "keys", "version"] },
  ])(
    "show no count, empty state, key state or version before their answer; answered: $answered",
    async ({ answered }) => {
      localStorage.setItem(PREFS_KEY, JSON.stringify({ onboarding_completed: true }));
      // Every call of a gate waits (meetings and dictations both read rows) until the gate opens.
      const waiting: Record<Gate, (() => void)[]> = { rows: [], keys: [], version: [] };
      const held = <T,>(gate: Gate, value: T) => new Promise<T>((r) => waiting[gate].push(() => r(value)));
      shellWithCommands()
        .on("plugin:sql|select", () => held("rows", []))
        .on("api_key_status", () => held("keys", { present: false, source: null }))
        .on("plugin:app|version", () => held("version", "0.2.7"));
      render(<AppRoot flags={NO_FLAGS} />);
      expect(places()).toEqual(NOTHING);
      await waitFor(() =>
        expect([waiting.rows.length, waiting.keys.length, waiting.version.length]).toEqual([2, 1, 1]),
      );
      expect(places()).toEqual(NOTHING);
      await act(async () => answered.forEach((gate) => waiting[gate].forEach((open) => open())));
      const expected = Object.assign({}, NOTHING, ...answered.map((gate) => ANSWERED[gate]));
      await waitFor(() => expect(places()).toEqual(expected));
    },
  );
});
