import { readPreferences } from "../prefs/preferences";
import { invoke } from "../shell/client";

interface ApiKeyStatus {
  present: boolean;
  source: string | null;
  /** Set when the keyring stood in the way (locked, or not answering) and no other source had the key. */
  keyring?: "unavailable";
}

export interface KeysCheck {
  ok: boolean;
  /** The keys are missing because the keyring is locked or not answering, not because they were never stored. */
  keyringUnavailable: boolean;
}

const status = (name: string) => invoke<ApiKeyStatus>("api_key_status", { name });

/** Whether the keys of the current provider mode are there; any other failure counts as missing. */
export async function checkKeys(): Promise<KeysCheck> {
  try {
    const names =
      readPreferences().provider_mode === "hosted" ? ["MURLOWEN_RELAY_TOKEN"] : ["SONIOX_API_KEY", "UPSTAGE_API_KEY"];
    const answers = await Promise.all(names.map(status));
    return {
      ok: answers.every((s) => s?.present === true),
      keyringUnavailable: answers.some((s) => s?.present !== true && s?.keyring === "unavailable"),
    };
  } catch {
    return { ok: false, keyringUnavailable: false };
  }
}
