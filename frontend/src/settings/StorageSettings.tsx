import { useCallback, useEffect, useState } from "react";
import { analytics } from "../analytics/analytics";
import { readPreferences, writePreference } from "../prefs/preferences";
import { errorText, invoke } from "../shell/client";
import { Switch } from "./RecordingSettings";

interface StorageStatus {
  app_data_dir: string;
  audio_dir: string;
  audio_bytes: number;
  database_bytes: number;
}

const UNITS = ["KB", "MB", "GB", "TB"];

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(value >= 10 ? 1 : 2)} ${UNITS[unit]}`;
}

export function StorageSettings({ confirm = window.confirm }: { confirm?: (text: string) => boolean }) {
  const [retention, setRetention] = useState(() => readPreferences().audio_retention_days);
  const [enabled, setEnabled] = useState(() => readPreferences().analytics_enabled);
  const [status, setStatus] = useState<StorageStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    setError(null);
    try {
      setStatus(await invoke<StorageStatus>("storage_status"));
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  useEffect(() => void refresh(), [refresh]);

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const cleanUp = () => {
    if (!confirm(`Delete local audio files older than ${retention} days? Transcripts and notes stay in Murlowen.`))
      return;
    void run(async () => {
      setError(null);
      setStatus(await invoke<StorageStatus>("cleanup_old_audio", { retentionDays: retention }));
    });
  };

  return (
    <div className="settings-tab">
      <div className="settings-row">
        <div>
          <div className="row-title">App data folder</div>
          <div className="hint mono">{status?.app_data_dir ?? "Loading…"}</div>
        </div>
        <button
          type="button"
          className="btn btn-secondary btn-sm"
          disabled={busy}
          onClick={() =>
            void run(async () => {
              await invoke("open_storage_folder");
              await refresh();
            })
          }
        >
          Open in file manager
        </button>
      </div>
      <div className="settings-row">
        <div>
          <div className="row-title">Audio retention</div>
          <div className="hint">
            Clean up only removes local Opus audio older than this. Transcripts, summaries, and note metadata stay in
            SQLite.
          </div>
        </div>
        <label className="slider">
          <input
            type="range"
            min={1}
            max={90}
            step={1}
            value={retention}
            aria-label="Audio retention"
            onChange={(e) => {
              const v = Number(e.target.value);
              setRetention(v);
              writePreference("audio_retention_days", v);
            }}
          />
          <span className="mono">
            {retention}
            {" days"}
          </span>
        </label>
      </div>
      <div className="settings-row kr">
        <div>
          <div className="row-title">사용 통계 보내기</div>
          <div className="hint">
            제품 개선을 위해 익명 이벤트만 PostHog로 보냅니다: 앱 실행, 온보딩 완료, 녹음 시작/종료(녹음 길이 구간),
            노트 생성, hosted/BYOK 모드, 앱 버전. 회의 오디오·transcript·요약·회의 제목·API 키는 절대 보내지 않습니다.
          </div>
        </div>
        <Switch
          checked={enabled}
          label="사용 통계 보내기"
          onChange={(v) => {
            setEnabled(v);
            writePreference("analytics_enabled", v);
            analytics.setEnabled(v);
          }}
        />
      </div>
      <div className="storage-figures">
        <div>
          <div className="field-label">Audio</div>
          <div className="figure">{status ? formatBytes(status.audio_bytes) : "—"}</div>
        </div>
        <div>
          <div className="field-label">Database</div>
          <div className="figure">{status ? formatBytes(status.database_bytes) : "—"}</div>
        </div>
      </div>
      {status && <div className="hint mono">Audio directory: {status.audio_dir}</div>}
      {error && <div className="error-text">{error}</div>}
      <div className="settings-actions">
        <button type="button" className="btn btn-secondary btn-sm" disabled={busy} onClick={() => void run(refresh)}>
          Refresh
        </button>
        <button type="button" className="btn btn-destructive btn-sm" disabled={busy} onClick={cleanUp}>
          Clean up old audio
        </button>
      </div>
    </div>
  );
}
