import { useEffect, useState } from "react";
import { formatTimer } from "../format/formats";
import { keepAnimationsInStep } from "./animationClock";
import type { ConnectionTrouble } from "./connection";
import { ConnectionNotice } from "./ConnectionNotice";
import { LiveTranscript } from "./LiveTranscript";
import { RecordingControls } from "./RecordingControls";
import type { LivePartial, Utterance } from "./transcript";

export interface RecordingViewProps {
  captureRunning: boolean;
  recordingStart: number | null;
  utterances: Utterance[];
  partial: LivePartial | null;
  trouble: ConnectionTrouble;
  stopping: boolean;
  onStarted: () => void;
  onFailed: (text: string) => void;
  onStop: () => void;
}

/** Six animated bars, drawn by the style sheet as one element. */
export function LevelMeter({ active }: { active: boolean }) {
  return <div className={`level-meter${active ? " active" : ""}`} aria-hidden="true" />;
}

export function RecordingView(props: RecordingViewProps) {
  const { captureRunning, recordingStart } = props;
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => keepAnimationsInStep(document), []);

  useEffect(() => {
    if (!captureRunning) return;
    // Each tick redraws the window; a hidden one is brought up to date when it is shown again.
    const tick = () => {
      if (!document.hidden) setNow(Date.now());
    };
    tick();
    const timer = setInterval(tick, 1000);
    document.addEventListener("visibilitychange", tick);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", tick);
    };
  }, [captureRunning]);

  const timer =
    recordingStart === null ? "--:--" : formatTimer((Math.max(now, recordingStart) - recordingStart) / 1000);

  return (
    <section className="view recording-view">
      <header className="toolbar">
        <div>
          <h1 className="view-title">Recording</h1>
          <div className="view-subtitle">session · live</div>
        </div>
        <div className="recording-meta">
          <LevelMeter active={captureRunning} />
          <div className="timer" aria-label="timer">
            {timer}
          </div>
        </div>
      </header>
      <ConnectionNotice trouble={props.trouble} />
      <LiveTranscript
        utterances={props.utterances}
        partial={props.partial}
        listening={captureRunning}
        unreachable={(["sys", "mic"] as const).every((source) => props.trouble[source])}
      />
      <RecordingControls
        captureRunning={captureRunning}
        stopping={props.stopping}
        onStarted={props.onStarted}
        onFailed={props.onFailed}
        onStop={props.onStop}
      />
    </section>
  );
}
