import Markdown from "react-markdown";
import { useOpenLink } from "../components/openLink";
import { Sheet } from "../components/Sheet";
import { progressPercent, type UpdatePhase, type UpdateProgress } from "./update";

export const MANUAL_DOWNLOAD_URL = "https://murlowen.app";

export interface UpdateSheetProps {
  version: string;
  notes: string | null;
  mandatory: boolean;
  phase: UpdatePhase;
  progress: UpdateProgress | null;
  error: string | null;
  onInstall: () => void;
  onLater: () => void;
  onRetry: () => void;
}

export function UpdateSheet(props: UpdateSheetProps) {
  const { version, notes, mandatory, phase, progress, error } = props;
  const canPutOff = !mandatory && phase === "prompt";
  const percent = progressPercent(progress);
  const link = useOpenLink("ko");
  return (
    <Sheet
      className="update-sheet"
      label={mandatory ? "Required update" : "Update available"}
      onDismiss={canPutOff ? props.onLater : undefined}
    >
      <div className="sheet-eyebrow">{mandatory ? "Required update" : "Update available"}</div>
      <h2 className="sheet-title">Murlowen {version}</h2>
      {notes && (
        <div className="markdown update-notes">
          <Markdown>{notes}</Markdown>
        </div>
      )}
      {mandatory && phase !== "error" && (
        <p className="update-mandatory">이 버전은 필수 업데이트입니다. 계속하려면 설치해 주세요.</p>
      )}
      {phase === "downloading" && (
        <div className="update-progress">
          <div className={`progress-track${percent === null ? " indeterminate" : ""}`}>
            <div className="progress-fill" style={percent === null ? undefined : { width: `${percent}%` }} />
          </div>
          <div className="progress-label">다운로드 중…{percent === null ? "" : ` ${percent}%`}</div>
        </div>
      )}
      {phase === "error" && (
        <div className="update-error">
          <p>자동 업데이트에 실패했습니다{error ? `: ${error}` : "."}</p>
          <p className="hint">잠시 후 다시 시도하거나, 아래에서 직접 받아 설치할 수 있습니다.</p>
        </div>
      )}
      {link.failure() && <p className="error-text">{link.failure()}</p>}
      <div className="sheet-actions">
        {phase === "error" ? (
          <>
            {!mandatory && (
              <button className="btn btn-ghost" onClick={props.onLater}>
                나중에
              </button>
            )}
            <button className="btn btn-secondary" onClick={() => link.open(MANUAL_DOWNLOAD_URL)}>
              수동 다운로드
            </button>
            <button className="btn btn-primary" onClick={props.onRetry}>
              다시 시도
            </button>
          </>
        ) : (
          <>
            {canPutOff && (
              <button className="btn btn-ghost" onClick={props.onLater}>
                나중에
              </button>
            )}
            <button className="btn btn-primary" disabled={phase === "downloading"} onClick={props.onInstall}>
              {phase === "downloading" ? "설치 준비 중…" : "설치하고 재시작"}
            </button>
          </>
        )}
      </div>
    </Sheet>
  );
}

const SAMPLE_NOTES = "### Murlowen 0.2.0\n\n- 새 인앱 업데이트 화면\n- 강제 업데이트 지원\n- 안정성 개선\n";

/** The sheet with sample data for design work; its buttons do nothing. */
export function UpdatePreview({ variant }: { variant: string }) {
  const phase: UpdatePhase = variant === "downloading" ? "downloading" : variant === "error" ? "error" : "prompt";
  const nothing = () => {};
  return (
    <div className="app-root">
      <UpdateSheet
        version="0.2.0"
        notes={SAMPLE_NOTES}
        mandatory={variant === "mandatory"}
        phase={phase}
        progress={
          phase === "downloading" ? { downloaded: 5_200_000, contentLength: 12_000_000, finished: false } : null
        }
        error={phase === "error" ? "network timeout" : null}
        onInstall={nothing}
        onLater={nothing}
        onRetry={nothing}
      />
    </div>
  );
}
