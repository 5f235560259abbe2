import { useState } from "react";
import { readPreferences } from "../prefs/preferences";
import { errorText, invoke, logFrontend } from "../shell/client";
import type { CaptureStats } from "../storage/sessions";

export interface RecordingControlsProps {
  captureRunning: boolean;
  onStarted: () => void;
  onStopped: (stats: CaptureStats) => void;
  onFailed: (text: string) => void;
  onStopClicked: () => void;
}

export function RecordingControls(props: RecordingControlsProps) {
  const { captureRunning } = props;
  // A stop that has not returned yet still owns the capture; no second start until it has.
  const [busy, setBusy] = useState(false);

  const handleStart = async () => {
    const prefs = readPreferences();
    setBusy(true);
    try {
      await invoke("start_capture", {
        providerMode: prefs.provider_mode,
        micLanguage: prefs.stt_language_mic,
        sysLanguage: prefs.stt_language_sys,
      });
      props.onStarted();
    } catch (e) {
      props.onFailed(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const handleStop = async () => {
    logFrontend("RecordingControls.handleStop click");
    props.onStopClicked();
    setBusy(true);
    try {
      const stats = await invoke<CaptureStats>("stop_capture");
      logFrontend("stop_capture returned, calling onStop");
      props.onStopped(stats);
      logFrontend("onStop returned");
    } catch (e) {
      logFrontend("stop_capture or onStop threw: " + errorText(e));
      props.onFailed(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="recording-controls">
      <div className="controls-heading">Recording controls</div>
      <div className="controls-row">
        <button
          type="button"
          className="btn btn-primary"
          disabled={captureRunning || busy}
          onClick={() => void handleStart()}
        >
          Start
        </button>
        <button
          type="button"
          className="btn btn-secondary"
          disabled={!captureRunning}
          onClick={() => void handleStop()}
        >
          Stop
        </button>
        <div className="controls-status">
          {captureRunning ? (
            <>
              <span className="status-dot rec pulse" /> Recording…
            </>
          ) : (
            "Idle"
          )}
        </div>
      </div>
    </div>
  );
}
