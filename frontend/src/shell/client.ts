// The page's only road to the back end: commands, events, progress channels, asset addresses and
// the shell operations the page is allowed to use.
import { bridge, type ChannelHandle, type ShellEvent } from "./bridge";

export type { ShellEvent } from "./bridge";

/** The text of a rejection, as the views show it. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): Promise<() => void> {
  try {
    return bridge().listen(event, handler as (e: ShellEvent) => void);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function emit(event: string, payload?: unknown): Promise<void> {
  try {
    return bridge().emit(event, payload);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function channel<T = unknown>(handler: (message: T) => void): ChannelHandle {
  return bridge().channel(handler as (message: unknown) => void);
}

export function convertFileSrc(path: string): string {
  try {
    return bridge().convertFileSrc(path);
  } catch {
    return "murlowen-asset://localhost/" + encodeURIComponent(path);
  }
}

/** The address an <audio> element plays the recording at `path` from. */
export function mediaSrc(path: string): string {
  try {
    return bridge().mediaSrc(path);
  } catch {
    return convertFileSrc(path);
  }
}

/**
 * Where an <audio> element plays one source of a recording from, given the files that
 * `list_audio_segments` names: its one file, or, while its segments are not joined (the join
 * failed), the first segment's address asking the media server for all of them joined.
 */
export function recordingSrc(paths: string[]): string | undefined {
  if (paths.length === 0) return undefined;
  const src = mediaSrc(paths[0]);
  return paths.length > 1 ? src + "?joined=1" : src;
}

export function windowLabel(): string {
  try {
    return bridge().windowLabel;
  } catch {
    return "main";
  }
}

/**
 * Listens to an event for as long as the returned stop function is not called. A stop that comes
 * before the listen has answered still removes the listener once it answers.
 */
export function subscribe<T = unknown>(
  event: string,
  handler: (e: ShellEvent<T>) => void,
  onError?: (e: unknown) => void,
): () => void {
  let stopped = false;
  let unlisten: (() => void) | undefined;
  listen<T>(event, (e) => {
    if (!stopped) handler(e);
  }).then(
    (u) => {
      if (stopped) u();
      else unlisten = u;
    },
    (e) => onError?.(e),
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}

// Application information.
export const appVersion = () => invoke<string>("plugin:app|version");

// SQL plug-in.
export const sql = {
  load: (db: string) => invoke<string>("plugin:sql|load", { db }),
  select: <T>(db: string, query: string, values: unknown[]) => invoke<T[]>("plugin:sql|select", { db, query, values }),
  execute: (db: string, query: string, values: unknown[]) =>
    invoke<[number, number]>("plugin:sql|execute", { db, query, values }),
};

// Window operations on the calling window.
export interface Monitor {
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

export interface OpaqueShape {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}

export const currentWindow = {
  setSize: (width: number, height: number) => invoke<null>("plugin:window|set_size", { width, height }),
  currentMonitor: () => invoke<Monitor | null>("plugin:window|current_monitor"),
  primaryMonitor: () => invoke<Monitor | null>("plugin:window|primary_monitor"),
  setPosition: (x: number, y: number) => invoke<null>("plugin:window|set_position", { x, y }),
  setAlwaysOnTop: (value: boolean) => invoke<null>("plugin:window|set_always_on_top", { value }),
  show: () => invoke<null>("plugin:window|show"),
  hide: () => invoke<null>("plugin:window|hide"),
  /** What a transparent window's page draws opaquely (a rounded box in CSS pixels) and the colour
   *  under it: a screen without a compositor shows only that part of the window. */
  setOpaqueShape: (shape: OpaqueShape | null, ground: string) =>
    invoke<null>("plugin:window|set_opaque_shape", { shape, ground }),
};

// Updater and process control.
export interface UpdateInfo {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

export const updater = {
  check: () => invoke<UpdateInfo | null>("plugin:updater|check"),
  downloadAndInstall: (rid: number, onEvent: ChannelHandle) =>
    invoke<null>("plugin:updater|download_and_install", { rid, onEvent }),
  /** Whether the system's package manager keeps this copy (the in-app install refuses it). */
  installedByPackage: () => invoke<boolean>("plugin:updater|installed_by_package"),
};

export const process = {
  restart: () => invoke<never>("plugin:process|restart"),
  exit: (code: number) => invoke<never>("plugin:process|exit", { code }),
};

export const opener = {
  openUrl: (url: string) => invoke<null>("plugin:opener|open_url", { url }),
  revealItemInDir: (path: string) => invoke<null>("plugin:opener|reveal_item_in_dir", { path }),
};

/** Fire-and-forget line in the back end's debug log. */
export function logFrontend(msg: string): void {
  invoke("log_frontend", { msg }).catch(() => {});
}
