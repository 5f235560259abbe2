import { waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installFakeBridge } from "../shell/fakeBridge";
import { fakeStores } from "../test-support";
import { KEPT_COPY_KEY } from "./keptCopy";
import { defaultPreferences, PREFS_KEY, readPreferences, restorePreferences, writePreference } from "./preferences";

const store = (value: unknown) =>
  localStorage.setItem(PREFS_KEY, typeof value === "string" ? value : JSON.stringify(value));

describe("reading preferences", () => {
  it.each<[string, string | null, Record<string, unknown>]>([
    ["missing item", null, {}],
    ["empty text", "", {}],
    ["text that is not JSON", "{not json", {}],
    ["JSON that is not an object", "[1,2]", {}],
    ["JSON null", "null", {}],
    ["BYOK in capitals is not a mode", JSON.stringify({ provider_mode: "BYOK" }), {}],
    [
      "EN in capitals is not a language",
      JSON.stringify({ stt_language_mic: "EN", stt_language_sys: "ko" }),
      { stt_language_sys: "ko" },
    ],
    ["unknown onboarding language", JSON.stringify({ onboarding_language: "ja" }), {}],
    ["unknown dictation language", JSON.stringify({ stt_language_dictation: 3 }), {}],
    [
      "valid values win over defaults",
      JSON.stringify({ provider_mode: "byok", onboarding_language: "en" }),
      { provider_mode: "byok", onboarding_language: "en" },
    ],
    [
      "unchecked keys keep what is stored",
      JSON.stringify({ audio_retention_days: 7, auto_summarize: false }),
      { audio_retention_days: 7, auto_summarize: false },
    ],
  ])("%s", (_, raw, changes) => {
    if (raw !== null) localStorage.setItem(PREFS_KEY, raw);
    expect(readPreferences()).toEqual({ ...defaultPreferences(), ...changes });
  });

  it("keeps keys it does not know", () => {
    store({ future_flag: { nested: 1 }, provider_mode: "byok" });
    expect(readPreferences()).toMatchObject({ future_flag: { nested: 1 }, provider_mode: "byok" });
  });

  it("falls back to the defaults when storage cannot be read", () => {
    const original = Storage.prototype.getItem;
    Storage.prototype.getItem = () => {
      throw new Error("storage unavailable");
    };
    try {
      expect(readPreferences()).toEqual(defaultPreferences());
    } finally {
      Storage.prototype.getItem = original;
    }
  });

  it("defaults are hosted, 30 days, onboarding not done", () => {
    expect(defaultPreferences()).toMatchObject({
      provider_mode: "hosted",
      audio_retention_days: 30,
      onboarding_completed: false,
    });
  });
});

describe("writing one preference", () => {
  it("stores the whole record, keeps unknown keys and broadcasts it once", () => {
    const bridge = installFakeBridge();
    store({ legacy: "kept", provider_mode: "byok" });
    const record = writePreference("analytics_enabled", false);
    const stored = JSON.parse(localStorage.getItem(PREFS_KEY)!);
    expect(stored).toEqual({
      ...defaultPreferences(),
      provider_mode: "byok",
      analytics_enabled: false,
      legacy: "kept",
    });
    expect(record).toEqual(stored);
    expect(bridge.emitted).toEqual([{ event: "prefs_changed", payload: stored }]);
  });

  it("starts each write from a fresh read, so two writers of different keys both land", () => {
    installFakeBridge();
    writePreference("provider_mode", "byok");
    store({ ...JSON.parse(localStorage.getItem(PREFS_KEY)!), stt_language_mic: "ko" }); // the other window
    writePreference("auto_summarize", false);
    expect(readPreferences()).toMatchObject({ provider_mode: "byok", stt_language_mic: "ko", auto_summarize: false });
  });

  it("replaces unreadable text with a valid record", () => {
    installFakeBridge();
    localStorage.setItem(PREFS_KEY, "garbage");
    writePreference("audio_retention_days", 14);
    expect(JSON.parse(localStorage.getItem(PREFS_KEY)!)).toEqual({ ...defaultPreferences(), audio_retention_days: 14 });
  });

  it("a failing store reaches the caller and emits nothing", () => {
    const bridge = installFakeBridge();
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new Error("quota exceeded");
    };
    try {
      expect(() => writePreference("auto_summarize", false)).toThrow("quota exceeded");
    } finally {
      Storage.prototype.setItem = original;
    }
    expect(bridge.emitted).toEqual([]);
  });

  it("a write without a shell still stores the record", () => {
    writePreference("onboarding_completed", true);
    expect(readPreferences().onboarding_completed).toBe(true);
  });
});

describe("the copy kept outside local storage", () => {
  const MINE = JSON.stringify({ onboarding_completed: true, provider_mode: "byok" });
  const OLDER = JSON.stringify({ onboarding_completed: true });
  const logged = (bridge: ReturnType<typeof installFakeBridge>) =>
    bridge.callsOf("log_frontend").map((a) => String(a.msg));

  it.each<[string, string | null, string | null, string | null, string[]]>([
    // WebKit drops local storage it cannot open (a nearly full disk): the copy puts it back.
    ["local storage lost its record", null, MINE, MINE, []],
    ["a first start", null, null, null, []],
    ["a record not copied yet", MINE, null, MINE, [MINE]],
    ["a copy behind local storage", MINE, OLDER, MINE, [MINE]],
    ["a copy that is current", MINE, MINE, MINE, []],
  ])("at start, %s", async (_, local, copy, after, saves) => {
    const bridge = installFakeBridge().on("log_frontend", () => null);
    const { saved } = fakeStores(bridge, copy === null ? {} : { [KEPT_COPY_KEY]: copy });
    if (local !== null) localStorage.setItem(PREFS_KEY, local);
    await restorePreferences();
    expect(localStorage.getItem(PREFS_KEY)).toBe(after);
    expect(saved.map((s) => s[KEPT_COPY_KEY])).toEqual(saves);
    expect(logged(bridge).some((m) => m.includes("put back from the kept copy"))).toBe(local === null && copy !== null);
  });

  it("a record put back is read and written even when local storage drops it again", async () => {
    const bridge = installFakeBridge().on("log_frontend", () => null);
    fakeStores(bridge, { [KEPT_COPY_KEY]: MINE });
    await restorePreferences();
    localStorage.clear(); // WebKit keeps nothing it cannot store
    expect(readPreferences()).toMatchObject({ onboarding_completed: true, provider_mode: "byok" });
    writePreference("auto_summarize", false);
    localStorage.clear();
    expect(readPreferences()).toMatchObject({ provider_mode: "byok", auto_summarize: false });
  });

  it("every write is copied; a copy that cannot be saved is logged and the write still holds", async () => {
    const bridge = installFakeBridge().on("log_frontend", () => null);
    const { saved } = fakeStores(bridge);
    writePreference("provider_mode", "byok");
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(saved[0][KEPT_COPY_KEY]).toBe(localStorage.getItem(PREFS_KEY));

    bridge.on("plugin:store|save", () => {
      throw "cannot write prefs.json: No space left on device";
    });
    writePreference("auto_summarize", false);
    await waitFor(() =>
      expect(logged(bridge)).toContain("[prefs] copy not saved: cannot write prefs.json: No space left on device"),
    );
    expect(readPreferences()).toMatchObject({ provider_mode: "byok", auto_summarize: false });
  });
});
