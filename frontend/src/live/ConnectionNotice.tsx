// The recording view's line per source whose speech service cannot be reached.
import { SOURCE_LABELS, troubleState, type ConnectionTrouble, type SttSource } from "./connection";

export function ConnectionNotice({ trouble }: { trouble: ConnectionTrouble }) {
  const lines = (["sys", "mic"] as SttSource[]).flatMap((s) => (trouble[s] ? [[s, trouble[s]] as const] : []));
  if (lines.length === 0) return null;
  return (
    <div className="connection-notice" role="status">
      {lines.map(([source, t]) => (
        <div key={source} className={`connection-line ${t.state}`}>
          <span className={`status-dot ${t.state === "aborted" ? "rec" : "warn"}`} />
          <span className="connection-source">{SOURCE_LABELS[source]}</span>
          <span className="connection-state">{troubleState(t)}</span>
          <span className="connection-detail">{t.message}</span>
        </div>
      ))}
    </div>
  );
}
