// Self-update: check, whether an offered update is mandatory, and install with progress.
import { channel, process as shellProcess, updater, type UpdateInfo } from "../shell/client";

export type { UpdateInfo } from "../shell/client";

export interface UpdateProgress {
  downloaded: number;
  contentLength: number | null;
  finished: boolean;
}

export type UpdatePhase = "prompt" | "downloading" | "error";

function withTimeout<T>(p: Promise<T>, ms: number, what: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms);
    p.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const parts = (v: string) =>
    v
      .replace(/^v/, "")
      .split(".")
      .map((piece) => {
        const m = /^\d+/.exec(piece);
        return m ? parseInt(m[0], 10) : 0;
      });
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < 3; i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

export function isMandatory(update: Pick<UpdateInfo, "currentVersion" | "rawJson">): boolean {
  try {
    const min = update.rawJson?.["min_version"];
    if (typeof min !== "string" || min === "") return false;
    return compareVersions(update.currentVersion, min) < 0;
  } catch {
    return false;
  }
}

export function checkForUpdate(): Promise<UpdateInfo | null> {
  return withTimeout(updater.check(), 10_000, "update check");
}

export function progressPercent(p: UpdateProgress | null | undefined): number | null {
  if (!p || !p.contentLength) return null;
  return Math.min(100, Math.round((p.downloaded / p.contentLength) * 100));
}

interface UpdaterMessage {
  event: "Started" | "Progress" | "Finished";
  data?: { contentLength?: number | null; chunkLength?: number };
}

export async function installUpdate(update: UpdateInfo, onProgress: (p: UpdateProgress) => void): Promise<void> {
  let downloaded = 0;
  let contentLength: number | null = null;
  const ch = channel<UpdaterMessage>((m) => {
    if (m.event === "Started") {
      downloaded = 0;
      contentLength = m.data?.contentLength ?? null;
      onProgress({ downloaded, contentLength, finished: false });
    } else if (m.event === "Progress") {
      downloaded += m.data?.chunkLength ?? 0;
      onProgress({ downloaded, contentLength, finished: false });
    } else if (m.event === "Finished") {
      onProgress({ downloaded, contentLength, finished: true });
    }
  });
  await withTimeout(updater.downloadAndInstall(update.rid, ch), 120_000, "update install");
  await shellProcess.restart();
}
