import { describe, expect, it } from "vitest";
import { installFakeBridge } from "../shell/fakeBridge";
import { defaultPreferences, PREFS_KEY, readPreferences, writePreference } from "./preferences";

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
