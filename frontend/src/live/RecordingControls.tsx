import { useState } from "react";
import { readPreferences } from "../prefs/preferences";
import { errorText, invoke } from "../shell/client";

export interface RecordingControlsProps {
  captureRunning: boolean;
  /** A stop that has not returned yet still owns the capture; no second start until it has. */
  stopping: boolean;
  onStarted: () => void;
  onFailed: (text: string) => void;
  /** The stop road; the workspace runs it, for this button and for a quit alike. */
  onStop: () => void;
}

export function RecordingControls(props: RecordingControlsProps) {
  const { captureRunning, stopping } = props;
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

  return (
    <div className="recording-controls">
      <div className="controls-heading">Recording controls</div>
      <div className="controls-row">
        <button
          type="button"
          className="btn btn-primary"
          disabled={captureRunning || busy || stopping}
          onClick={() => void handleStart()}
        >
          Start
        </button>
        <button type="button" className="btn btn-secondary" disabled={!captureRunning} onClick={props.onStop}>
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
