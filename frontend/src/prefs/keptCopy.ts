// A copy of the preferences outside the web view's storage. WebKit drops its local storage when
// it finds no room to open it (a nearly full disk), which would read as a first start; the copy
// is a small file the back end replaces whole, so a full disk leaves the last one that fitted.
import { errorText, invoke, logFrontend } from "../shell/client";

export const KEPT_COPY_FILE = "prefs.json";
export const KEPT_COPY_KEY = "record";

let opened: Promise<number> | undefined;

function copyStore(): Promise<number> {
  opened ??= invoke<number>("plugin:store|load", { path: KEPT_COPY_FILE }).catch((e) => {
    opened = undefined;
    throw e;
  });
  return opened;
}

/** The record's JSON text as last copied, or null. */
export async function readKeptCopy(): Promise<string | null> {
  const rid = await copyStore();
  const [value] = await invoke<[unknown, boolean]>("plugin:store|get", { rid, key: KEPT_COPY_KEY });
  return typeof value === "string" && value !== "" ? value : null;
}

/** Copies the record's JSON text; a copy that cannot be written is logged and changes nothing. */
export async function keepCopy(text: string): Promise<void> {
  try {
    const rid = await copyStore();
    await invoke("plugin:store|set", { rid, key: KEPT_COPY_KEY, value: text });
    await invoke("plugin:store|save", { rid });
  } catch (e) {
    logFrontend("[prefs] copy not saved: " + errorText(e));
  }
}
