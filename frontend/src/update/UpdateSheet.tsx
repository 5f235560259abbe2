import Markdown from "react-markdown";
import { useOpenLink } from "../components/openLink";
import { Sheet } from "../components/Sheet";
import { readPreferences } from "../prefs/preferences";
import { useInstallKind, type InstallKind } from "./installKind";
import { UPDATE_TEXTS, type UpdateLang } from "./texts";
import { progressPercent, type UpdatePhase, type UpdateProgress } from "./update";

export const MANUAL_DOWNLOAD_URL = "https://murlowen.app";

export interface UpdateSheetProps {
  version: string;
  notes: string | null;
  mandatory: boolean;
  phase: UpdatePhase;
  progress: UpdateProgress | null;
  error: string | null;
  installKind: InstallKind;
  lang: UpdateLang;
  onInstall: () => void;
  onLater: () => void;
  onRetry: () => void;
}

export function UpdateSheet(props: UpdateSheetProps) {
  const { version, notes, mandatory, phase, progress, error, installKind, lang } = props;
  const t = UPDATE_TEXTS[lang];
  // The package manager installs a packaged copy's update: nothing here waits on it.
  const packaged = installKind === "package";
  const canPutOff = packaged || (!mandatory && phase === "prompt");
  const percent = progressPercent(progress);
  const link = useOpenLink(lang);
  const heading = mandatory ? t.required : t.available;
  return (
    <Sheet className="update-sheet" label={heading} onDismiss={canPutOff ? props.onLater : undefined}>
      <div className="sheet-eyebrow">{heading}</div>
      <h2 className="sheet-title">Murlowen {version}</h2>
      {notes && (
        <div className="markdown update-notes">
          <Markdown>{notes}</Markdown>
        </div>
      )}
      {packaged ? (
        <>
          {mandatory && <p className="update-mandatory">{t.package.mandatory}</p>}
          <p className="update-package">{t.package.how}</p>
        </>
      ) : (
        <>
          {mandatory && phase !== "error" && <p className="update-mandatory">{t.mandatory}</p>}
          {phase === "downloading" && (
            <div className="update-progress">
              <div className={`progress-track${percent === null ? " indeterminate" : ""}`}>
                <div className="progress-fill" style={percent === null ? undefined : { width: `${percent}%` }} />
              </div>
              <div className="progress-label">
                {t.downloading}
                {percent === null ? "" : ` ${percent}%`}
              </div>
            </div>
          )}
          {phase === "error" && (
            <div className="update-error">
              <p>
                {t.failed}
                {error ? `: ${error}` : "."}
              </p>
              <p className="hint">{t.failedHint}</p>
            </div>
          )}
        </>
      )}
      {link.failure() && <p className="error-text">{link.failure()}</p>}
      <div className="sheet-actions">
        {packaged ? (
          <>
            <button className="btn btn-ghost" onClick={props.onLater}>
              {t.later}
            </button>
            <button className="btn btn-primary" onClick={() => link.open(MANUAL_DOWNLOAD_URL)}>
              {t.package.download}
            </button>
          </>
        ) : phase === "error" ? (
          <>
            {!mandatory && (
              <button className="btn btn-ghost" onClick={props.onLater}>
                {t.later}
              </button>
            )}
            <button className="btn btn-secondary" onClick={() => link.open(MANUAL_DOWNLOAD_URL)}>
              {t.manual}
            </button>
            <button className="btn btn-primary" onClick={props.onRetry}>
              {t.retry}
            </button>
          </>
        ) : (
          <>
            {canPutOff && (
              <button className="btn btn-ghost" onClick={props.onLater}>
                {t.later}
              </button>
            )}
            <button className="btn btn-primary" disabled={phase === "downloading"} onClick={props.onInstall}>
              {phase === "downloading" ? t.preparing : t.install}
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
  const installKind = useInstallKind();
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
        installKind={installKind}
        lang={readPreferences().onboarding_language}
        onInstall={nothing}
        onLater={nothing}
        onRetry={nothing}
      />
    </div>
  );
}
