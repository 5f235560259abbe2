import { readPreferences } from "../prefs/preferences";
import { invoke } from "../shell/client";

interface ApiKeyStatus {
  present: boolean;
  source: string | null;
}

const present = (name: string) => invoke<ApiKeyStatus>("api_key_status", { name }).then((s) => s?.present === true);

/** Whether the keys of the current provider mode are there; any failure counts as missing. */
export async function keysPresent(): Promise<boolean> {
  try {
    if (readPreferences().provider_mode === "hosted") return await present("MURLOWEN_RELAY_TOKEN");
    const [stt, llm] = await Promise.all([present("SONIOX_API_KEY"), present("UPSTAGE_API_KEY")]);
    return stt && llm;
  } catch {
    return false;
  }
}
