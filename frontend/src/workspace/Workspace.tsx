import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { analytics } from "../analytics/analytics";
import { SessionDetail } from "../detail/SessionDetail";
import { DictationList } from "../dictation/DictationList";
import { formatClock, formatTimeOfDay } from "../format/formats";
import {
  applyFinal,
  applyPartial,
  initialLiveState,
  previewOf,
  resetLive,
  type LivePartial,
  type LiveState,
  type SttPayload,
  type Utterance,
} from "../live/transcript";
import { applySttError, sourceHeard, type ConnectionTrouble, type SttErrorPayload } from "../live/connection";
import { RecordingView } from "../live/RecordingView";
import { resumedLive, runningCapture, type HeardFinal, type RunningCapture } from "../live/resume";
import type { ProviderMode } from "../prefs/preferences";
import { errorText, invoke, logFrontend, process as shellProcess, subscribe } from "../shell/client";
import { deleteDictation, insertDictation, loadDictations, type DictationRecord } from "../storage/dictations";
import { confirmRecovered } from "../storage/recovered";
import { saveSessions, type CaptureStats, type SessionRecord } from "../storage/sessions";
import { filterMeetings, FILTER_LABELS, keepsMeeting, type LibraryFilter } from "./filters";
import { LibraryView } from "./LibraryView";
import { Sidebar } from "./Sidebar";

export type WorkspaceView = "library" | "recording" | "detail" | "dictation";

export const EMPTY_PREVIEW = "Nothing was heard, so there is no summary yet.";

/** The error line of a stopped meeting that could not be stored. */
export const notSavedText = (why: string) =>
  `Meeting not saved yet: ${why}. Its recording is kept, and it will be stored at the next start once there is space on the disk.`;

export interface WorkspaceProps {
  sessions: SessionRecord[];
  setSessions: Dispatch<SetStateAction<SessionRecord[]>>;
  captureRunning: boolean;
  setCaptureRunning: (running: boolean) => void;
  /** False until the stored meetings have been read: nothing is counted before. */
  sessionsLoaded: boolean;
  /** The key check's answer; null until it has answered. */
  keysOk: boolean | null;
  keyringUnavailable?: boolean;
  /** The provider mode the key check ran for; the sidebar's footer shows it. */
  providerMode: ProviderMode;
  onOpenSettings: () => void;
}

interface StopSnapshot {
  utterances: Utterance[];
  partial: (LivePartial & { id: number }) | null;
}

export function Workspace(props: WorkspaceProps) {
  const { sessions, setSessions, captureRunning, setCaptureRunning } = props;
  const [view, setView] = useState<WorkspaceView>("library");
  const [filter, setFilter] = useState<LibraryFilter>("all");
  const [selected, setSelected] = useState<number | null>(null);
  const [errorLine, setErrorLine] = useState<string | null>(null);
  const [dictations, setDictations] = useState<DictationRecord[]>([]);
  const [dictationsLoaded, setDictationsLoaded] = useState(false);
  const [recordingStart, setRecordingStart] = useState<number | null>(null);
  const [trouble, setTrouble] = useState<ConnectionTrouble>({});
  const [stopping, setStopping] = useState(false);
  // A page loaded during a recording: the capture it found, until the second ask has answered.
  const [resumed, setResumed] = useState<RunningCapture | null>(null);
  // Finals heard meanwhile; null when nothing is being picked up.
  const heldFinals = useRef<HeardFinal[] | null>(null);

  // The live transcript is kept in a ref so event handlers always merge into the newest state.
  // A hidden window draws nothing: the ref alone follows the transcript there, and the view is
  // brought up to date once the window is shown again.
  const liveRef = useRef<LiveState>(initialLiveState());
  const [live, setLive] = useState<LiveState>(liveRef.current);
  const updateLive = useCallback((f: (s: LiveState) => LiveState) => {
    liveRef.current = f(liveRef.current);
    if (!document.hidden) setLive(liveRef.current);
  }, []);
  useEffect(() => {
    const shown = () => {
      if (!document.hidden) setLive(liveRef.current);
    };
    document.addEventListener("visibilitychange", shown);
    return () => document.removeEventListener("visibilitychange", shown);
  }, []);

  const sessionsRef = useRef(sessions);
  sessionsRef.current = sessions;
  const recordingStartRef = useRef<number | null>(null);
  const stopSnapshot = useRef<StopSnapshot | null>(null);
  const stopRoad = useRef<Promise<void> | null>(null);

  // Dictations: loaded once, then every committed one is stored and listed first.
  useEffect(() => {
    let alive = true;
    void loadDictations().then((loaded) => {
      if (!alive) return;
      setDictations((prev) => [...prev.filter((d) => !loaded.some((l) => l.id === d.id)), ...loaded]);
      setDictationsLoaded(true);
    });
    const keep = (payload: { text?: string; duration_ms?: number } | undefined) => {
      const text = payload?.text;
      if (!text) return;
      insertDictation(text, payload?.duration_ms ?? 0).then(
        (rec) => setDictations((prev) => [rec, ...prev]),
        (err) => console.warn("[dictations] save failed:", err),
      );
    };
    const stop = subscribe<{ text?: string; duration_ms?: number }>("dictation_committed", (e) => keep(e.payload));
    // Text that could not be typed (no X11 window had the keyboard) is kept all the same, so
    // the user can copy it from the list.
    const stopFailed = subscribe<{ code?: string; text?: string; duration_ms?: number }>("dictation_error", (e) => {
      if (e.payload?.code === "inject_failed") keep(e.payload);
    });
    return () => {
      alive = false;
      stop();
      stopFailed();
    };
  }, []);

  // Transcript events are heard only while the recording view is shown.
  useEffect(() => {
    if (view !== "recording") return;
    const heard = (p: SttPayload) => {
      if (!liveRef.current.stopped) setTrouble((t) => sourceHeard(t, p.source));
    };
    const stopPartial = subscribe<SttPayload>("stt_partial", (e) => {
      heard(e.payload ?? {});
      updateLive((s) => applyPartial(s, e.payload ?? {}));
    });
    const stopFinal = subscribe<SttPayload>("stt_final", (e) => {
      const t = Date.now();
      heard(e.payload ?? {});
      if (heldFinals.current) heldFinals.current.push({ payload: e.payload ?? {}, at: t });
      else updateLive((s) => applyFinal(s, e.payload ?? {}, t));
    });
    // A source that cannot reach its service is shown as such, never as listening.
    const stopError = subscribe<SttErrorPayload>("stt_error", (e) => {
      if (!liveRef.current.stopped) setTrouble((t) => applySttError(t, e.payload ?? {}));
    });
    return () => {
      stopPartial();
      stopFinal();
      stopError();
    };
  }, [view, updateLive]);

  // Shows the running capture as it was: recording since its real start, with its transcript.
  // `shown`: how many of its finals the page shows already.
  const resume = useCallback(
    (capture: RunningCapture, heard: HeardFinal[], shown: number) => {
      updateLive((s) => resumedLive(shown === 0 ? resetLive(s) : s, capture, heard, shown));
      recordingStartRef.current = capture.startedAt;
      setRecordingStart(capture.startedAt);
      setCaptureRunning(true);
      setSelected(null);
      setView("recording");
    },
    [updateLive, setCaptureRunning],
  );

  // A page loaded again during a recording (its web process died) finds it running. It asks
  // once to know, and again once the recording view listens, so that no final sent in between
  // is lost or shown twice.
  useEffect(() => {
    let alive = true;
    runningCapture().then(
      (capture) => {
        if (!alive || !capture) return;
        logFrontend("capture in progress found at load, showing it");
        heldFinals.current = [];
        resume(capture, [], 0);
        setResumed(capture);
      },
      (e) => logFrontend("capture_status failed: " + errorText(e)),
    );
    return () => {
      alive = false;
    };
  }, [resume]);
  useEffect(() => {
    if (!resumed) return;
    let alive = true;
    const done = (capture: RunningCapture | null) => {
      if (!alive) return;
      const heard = heldFinals.current ?? [];
      heldFinals.current = null;
      // Ended meanwhile (a quit): what it showed stays, with nothing to stop. Stopped meanwhile:
      // the stop road has it.
      if (!capture) setCaptureRunning(false);
      else if (!stopRoad.current) resume(capture, heard, resumed.finals.length);
      setResumed(null);
    };
    runningCapture().then(done, (e) => {
      logFrontend("capture_status failed: " + errorText(e));
      done(resumed);
    });
    return () => {
      alive = false;
    };
  }, [resumed, resume, setCaptureRunning]);

  const record = () => {
    setView("recording");
    updateLive(resetLive);
    setTrouble({});
    stopSnapshot.current = null;
    recordingStartRef.current = null;
    setRecordingStart(null);
    setErrorLine(null);
  };

  const chooseFilter = (f: LibraryFilter) => {
    setFilter(f);
    if (view !== "library" && !captureRunning) {
      setSelected(null);
      setView("library");
    }
  };

  const chooseDictations = () => {
    if (captureRunning) return;
    setSelected(null);
    setView("dictation");
  };

  const failed = (text: string) => {
    setCaptureRunning(false);
    setErrorLine("Error: " + text);
    setView("library");
  };

  const started = () => {
    setCaptureRunning(true);
    const now = Date.now();
    recordingStartRef.current = now;
    setRecordingStart(now);
    analytics.recordingStarted();
  };

  const stopClicked = () => {
    setCaptureRunning(false);
    const s = liveRef.current;
    let partial: StopSnapshot["partial"] = null;
    let shown = s.utterances;
    let counter = s.counter;
    if (s.partial && s.partial.text) {
      counter += 1;
      partial = { ...s.partial, id: counter };
      shown = [
        ...s.utterances,
        { id: counter, time: formatTimeOfDay(Date.now()), speaker: s.partial.speaker, enText: s.partial.text },
      ];
    }
    stopSnapshot.current = { utterances: s.utterances, partial };
    updateLive((cur) => ({ ...cur, stopped: true, utterances: shown, partial: null, counter }));
  };

  /** Stores the stopped meeting; resolves once it is written (or its writing failed). */
  const stopped = (stats: CaptureStats): Promise<void> => {
    logFrontend("handleStop fired stats=" + (JSON.stringify(stats) ?? "").slice(0, 200));
    try {
      updateLive((s) => ({ ...s, stopped: true }));
      // A capture that lost part of its audio (a full disk) still answers its statistics: the
      // meeting is saved as usual and the line says what is missing.
      setErrorLine(typeof stats.error === "string" && stats.error ? "Recording incomplete: " + stats.error : null);
      setCaptureRunning(false);
      const endedAt = Date.now();
      const startedAt = recordingStartRef.current ?? endedAt;
      const durationSec = Math.max(1, Math.floor((endedAt - startedAt) / 1000));
      analytics.recordingStopped(durationSec);
      invoke("record_usage", { durationSec }).catch(() => {});
      const snap = stopSnapshot.current ?? { utterances: liveRef.current.utterances, partial: null };
      const transcript: Utterance[] = snap.partial
        ? [
            ...snap.utterances,
            {
              id: snap.partial.id,
              time: formatTimeOfDay(endedAt),
              speaker: snap.partial.speaker,
              enText: snap.partial.text,
            },
          ]
        : snap.utterances;
      const id = Date.now();
      const rec: SessionRecord = {
        id,
        startedAt,
        endedAt,
        durationSec,
        title: "Meeting · " + formatClock(startedAt),
        preview: previewOf(transcript, EMPTY_PREVIEW),
        stats,
        transcript,
      };
      const before = sessionsRef.current;
      logFrontend(`handleStop saving session id=${id} rows=${transcript.length} sessions_len_before=${before.length}`);
      recordingStartRef.current = null;
      setRecordingStart(null);
      // Listed and opened only once stored: a meeting that could not be written (a full disk)
      // stays with its folder, which the next start stores as a recording left behind.
      return saveSessions([...before, rec]).then(
        () => {
          logFrontend("handleStop persistSessions resolved");
          sessionsRef.current = [...sessionsRef.current, rec];
          setSessions((prev) => [...prev, rec]);
          setSelected(id);
          setView("detail");
          // Stored: the back end may let the folder go, marked so that no other copy of the
          // program on this home takes it for a recording left behind.
          if (stats.audio_dir) {
            confirmRecovered([stats.audio_dir]).catch((e) =>
              logFrontend("handleStop confirm_recovered rejected: " + errorText(e)),
            );
          }
        },
        (e) => {
          logFrontend("handleStop persistSessions rejected: " + errorText(e));
          setErrorLine(notSavedText(errorText(e)));
          setView("library");
        },
      );
    } catch (e) {
      logFrontend("handleStop THREW: " + errorText(e));
      setErrorLine("Stop save failed: " + errorText(e));
      setCaptureRunning(false);
      setView("library");
      return Promise.resolve();
    }
  };

  // The stop road, for the Stop button and for a quit alike: one at a time, done once the
  // meeting is stored or the stop has failed.
  const stopRecording = (): Promise<void> => {
    if (stopRoad.current) return stopRoad.current;
    const road = (async () => {
      logFrontend("RecordingControls.handleStop click");
      stopClicked();
      try {
        const stats = await invoke<CaptureStats>("stop_capture");
        logFrontend("stop_capture returned, calling onStop");
        const saved = stopped(stats);
        logFrontend("onStop returned");
        await saved;
      } catch (e) {
        logFrontend("stop_capture or onStop threw: " + errorText(e));
        failed(errorText(e));
      }
    })().finally(() => {
      stopRoad.current = null;
      setStopping(false);
    });
    stopRoad.current = road;
    setStopping(true);
    return road;
  };
  const stopRecordingRef = useRef(stopRecording);
  stopRecordingRef.current = stopRecording;
  const captureRunningRef = useRef(captureRunning);
  captureRunningRef.current = captureRunning;

  // A quit (the tray's Quit, an update's restart, the session's logout) waits for this page: a
  // running recording goes down the stop road and is stored with its transcript, then the page
  // lets the application end. The note is left for the detail view to make later.
  useEffect(
    () =>
      subscribe("quit_requested", () => {
        const pending = captureRunningRef.current
          ? stopRecordingRef.current()
          : (stopRoad.current ?? Promise.resolve());
        void pending.finally(() => shellProcess.exit(0).catch(() => {}));
      }),
    [],
  );

  const updateMeeting = useCallback(
    (rec: SessionRecord) => setSessions((prev) => prev.map((m) => (m.id === rec.id ? rec : m))),
    [setSessions],
  );

  const deleteOne = (id: number) => {
    setDictations((prev) => prev.filter((d) => d.id !== id));
    deleteDictation(id).catch((e) => console.warn("[dictations] delete failed:", e));
  };

  const now = new Date();
  const counts = props.sessionsLoaded
    ? {
        all: sessions.length,
        today: sessions.filter((s) => keepsMeeting("today", s.startedAt, now)).length,
        week: sessions.filter((s) => keepsMeeting("week", s.startedAt, now)).length,
      }
    : null;
  const meeting = selected === null ? undefined : sessions.find((s) => s.id === selected);

  let main;
  if (view === "recording") {
    main = (
      <RecordingView
        captureRunning={captureRunning}
        recordingStart={recordingStart}
        utterances={live.utterances}
        partial={live.partial}
        trouble={trouble}
        stopping={stopping}
        onStarted={started}
        onFailed={failed}
        onStop={() => void stopRecording()}
      />
    );
  } else if (view === "dictation") {
    main = <DictationList records={dictations} onDelete={deleteOne} />;
  } else if (view === "detail" && meeting) {
    main = (
      <SessionDetail
        key={meeting.id}
        meeting={meeting}
        onBack={() => {
          setSelected(null);
          setView("library");
        }}
        onUpdate={updateMeeting}
      />
    );
  } else {
    main = (
      <LibraryView
        title={FILTER_LABELS[filter]}
        meetings={props.sessionsLoaded ? filterMeetings(sessions, filter, now) : null}
        onRecord={record}
        onOpen={(id) => {
          setSelected(id);
          setView("detail");
        }}
      />
    );
  }

  return (
    <div className="workspace">
      <Sidebar
        onOpenSettings={props.onOpenSettings}
        captureRunning={captureRunning}
        keysOk={props.keysOk}
        keyringUnavailable={props.keyringUnavailable}
        providerMode={props.providerMode}
        counts={counts}
        view={view === "detail" ? "library" : view}
        filter={filter}
        onFilter={chooseFilter}
        dictationCount={dictationsLoaded ? dictations.length : null}
        onDictations={chooseDictations}
      />
      <main className="main-area">
        {main}
        {errorLine && <div className="error-line">{errorLine}</div>}
      </main>
    </div>
  );
}
