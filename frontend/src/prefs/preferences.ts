// The user's settings: one local-storage item shared by both windows. Every read goes to storage,
// so a value written anywhere is seen by the next read.
import { emit, errorText, logFrontend } from "../shell/client";
import { keepCopy, readKeptCopy } from "./keptCopy";

export const PREFS_KEY = "murlowen.prefs.v1";

export type SttLanguage = "auto" | "ko" | "en";
export type ProviderMode = "hosted" | "byok";
export type OnboardingLanguage = "ko" | "en";

export interface KnownPreferences {
  onboarding_completed: boolean;
  onboarding_language: OnboardingLanguage;
  provider_mode: ProviderMode;
  auto_summarize: boolean;
  audio_retention_days: number;
  analytics_enabled: boolean;
  stt_language_mic: SttLanguage;
  stt_language_sys: SttLanguage;
  stt_language_dictation: SttLanguage;
}

/** Keys written by other versions of the page are carried along untouched. */
export type Preferences = KnownPreferences & Record<string, unknown>;

export function defaultPreferences(): Preferences {
  return {
    onboarding_completed: false,
    onboarding_language: "ko",
    provider_mode: "hosted",
    auto_summarize: true,
    audio_retention_days: 30,
    analytics_enabled: true,
    stt_language_mic: "auto",
    stt_language_sys: "auto",
    stt_language_dictation: "auto",
  };
}

const oneOf = <T extends string>(allowed: readonly T[], v: unknown, fallback: T): T =>
  allowed.includes(v as T) ? (v as T) : fallback;

const LANGS = ["auto", "ko", "en"] as const;

function storedText(): string | null {
  try {
    return localStorage.getItem(PREFS_KEY);
  } catch {
    return null;
  }
}

// Local storage that WebKit cannot open keeps nothing written to it for long: the record put back
// from the kept copy is then held for the page's life in session storage, which is never on disk.
function heldText(): string | null {
  try {
    return sessionStorage.getItem(PREFS_KEY);
  } catch {
    return null;
  }
}

export function readPreferences(): Preferences {
  const defaults = defaultPreferences();
  try {
    const raw = localStorage.getItem(PREFS_KEY) || heldText();
    if (!raw) return defaults;
    const stored: unknown = JSON.parse(raw);
    if (!stored || typeof stored !== "object" || Array.isArray(stored)) return defaults;
    const p = { ...defaults, ...(stored as Record<string, unknown>) } as Preferences;
    p.provider_mode = oneOf(["hosted", "byok"], p.provider_mode, defaults.provider_mode);
    p.onboarding_language = oneOf(["ko", "en"], p.onboarding_language, defaults.onboarding_language);
    p.stt_language_mic = oneOf(LANGS, p.stt_language_mic, "auto");
    p.stt_language_sys = oneOf(LANGS, p.stt_language_sys, "auto");
    p.stt_language_dictation = oneOf(LANGS, p.stt_language_dictation, "auto");
    return p;
  } catch {
    return defaults;
  }
}

/** Writes one key and broadcasts the whole record; a failing store throws and emits nothing. */
export function writePreference<K extends keyof KnownPreferences>(key: K, value: KnownPreferences[K]): Preferences {
  const p = readPreferences();
  (p as Record<string, unknown>)[key] = value;
  const text = JSON.stringify(p);
  localStorage.setItem(PREFS_KEY, text);
  if (heldText() !== null) sessionStorage.setItem(PREFS_KEY, text);
  void keepCopy(text);
  emit("prefs_changed", p).catch(() => {});
  return p;
}

/**
 * Run once at start, before anything reads the preferences. Local storage without a record while
 * the copy holds one has lost it (WebKit could not open its storage on a full disk): the copy is
 * put back, so the user's settings hold and onboarding does not come back. Otherwise the copy
 * follows local storage.
 */
export async function restorePreferences(): Promise<void> {
  const stored = storedText();
  let copy: string | null;
  try {
    copy = await readKeptCopy();
  } catch (e) {
    logFrontend("[prefs] copy not read: " + errorText(e));
    return;
  }
  if (stored) {
    if (stored !== copy) await keepCopy(stored);
    return;
  }
  if (copy === null) return;
  try {
    sessionStorage.setItem(PREFS_KEY, copy);
    localStorage.setItem(PREFS_KEY, copy);
    logFrontend("[prefs] local storage held no preferences; put back from the kept copy");
  } catch (e) {
    logFrontend("[prefs] kept copy not put back: " + errorText(e));
  }
}
