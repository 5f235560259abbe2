// Shared set-up for component tests: a fake shell that answers every command the views use.
import { useState } from "react";
import { FakeBridge, installFakeBridge } from "./shell/fakeBridge";
import type { CaptureStats, FinalizeResult, SessionRecord } from "./storage/sessions";
import { Workspace } from "./workspace/Workspace";

export const STATS: CaptureStats = {
  buffers_received: 12,
  frames_written: 96000,
  seconds_captured: 2,
  mic_seconds_captured: 2,
  system_segments_written: 1,
  system_bytes_written: 2048,
  drm_detected: false,
  audio_dir: "/home/u/.local/share/app/audio/1",
};

export const NOTE: FinalizeResult = {
  tldr: "They agreed to ship.",
  outline: [{ topic_title: "Shipping", bullets: ["ship on Friday"], ref_utterance_ids: [1, 1] }],
  onepager: "## Decision\n\nShip it.",
  quote: "Ship it.",
};

export function shellWithCommands(): FakeBridge {
  const bridge = installFakeBridge();
  bridge
    .on("plugin:sql|load", (a) => a.db)
    .on("plugin:sql|select", () => [])
    .on("plugin:sql|execute", () => [1, 0])
    .on("plugin:app|version", () => "0.2.7")
    .on("plugin:updater|installed_by_package", () => false)
    .on("log_frontend", () => null)
    .on("start_capture", () => null)
    .on("stop_capture", () => STATS)
    .on("record_usage", () => null)
    .on("finalize_session", () => NOTE)
    .on("list_audio_segments", () => ({ sys: ["/a/sys.opus"], mic: [] }))
    .on("set_dictation_language", () => null)
    .on("capture_status", () => ({ recording: false }))
    .on("recover_recordings", () => [])
    .on("confirm_recovered", () => null)
    .on("plugin:process|exit", () => null)
    .on("api_key_status", () => ({ present: true, source: "keychain" }));
  return bridge;
}

/** The back end's key-value stores, in memory: `saved` holds what each `save` wrote. */
export function fakeStores(bridge: FakeBridge, initial: Record<string, unknown> = {}) {
  const entries = new Map(Object.entries(initial));
  const saved: Record<string, unknown>[] = [];
  bridge
    .on("plugin:store|load", () => 1)
    .on("plugin:store|get", (a) => [entries.get(String(a.key)) ?? null, entries.has(String(a.key))])
    .on("plugin:store|set", (a) => {
      entries.set(String(a.key), a.value);
      return null;
    })
    .on("plugin:store|save", () => {
      saved.push(Object.fromEntries(entries));
      return null;
    });
  return { saved };
}

/** The workspace with its session list held the way the root holds it. */
export function WorkspaceHarness(props: { initial?: SessionRecord[]; onSessions?: (s: SessionRecord[]) => void }) {
  const [sessions, setSessions] = useState<SessionRecord[]>(props.initial ?? []);
  const [running, setRunning] = useState(false);
  props.onSessions?.(sessions);
  return (
    <Workspace
      sessions={sessions}
      setSessions={setSessions}
      captureRunning={running}
      setCaptureRunning={setRunning}
      sessionsLoaded
      keysOk
      providerMode="hosted"
      onOpenSettings={() => {}}
    />
  );
}
