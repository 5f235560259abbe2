import { formatClock, formatDayLabel, formatDuration, formatKb, formatTotal } from "../format/formats";
import type { SessionRecord } from "../storage/sessions";

export interface LibraryViewProps {
  title: string;
  /** Null until the stored meetings have been read: then neither a count nor the empty state. */
  meetings: SessionRecord[] | null;
  onRecord: () => void;
  onOpen: (id: number) => void;
}

export function librarySummary(meetings: SessionRecord[]): string {
  if (meetings.length === 0) return "no meetings yet";
  const total = meetings.reduce((sum, m) => sum + (m.durationSec || 0), 0);
  return `${meetings.length} ${meetings.length === 1 ? "meeting" : "meetings"} · ${formatTotal(total)}`;
}

export function LibraryView({ title, meetings, onRecord, onOpen }: LibraryViewProps) {
  return (
    <section className="view library-view">
      <header className="toolbar">
        <div>
          <h1 className="view-title">{title}</h1>
          <div className="view-subtitle">{meetings && librarySummary(meetings)}</div>
        </div>
        <button type="button" className="btn btn-primary" onClick={onRecord}>
          <span className="status-dot rec" /> Record
        </button>
      </header>
      {meetings === null ? null : meetings.length === 0 ? (
        <div className="empty-card">
          <blockquote className="empty-motto">“Nothing has been said here yet.”</blockquote>
          <p className="empty-hint">
            Press <b>Record</b>
            {" to begin a session. Murlowen will transcribe while recording and finalize the note after Stop."}
          </p>
        </div>
      ) : (
        <ul className="meeting-list">
          {[...meetings].reverse().map((m) => (
            <li key={m.id}>
              <button type="button" className="meeting-row" onClick={() => onOpen(m.id)}>
                <div className="meeting-when">
                  <div className="meeting-clock">{formatClock(m.startedAt)}</div>
                  <div className="meeting-day">
                    {formatDayLabel(m.startedAt)} · {formatDuration(m.durationSec)}
                  </div>
                </div>
                <div className="meeting-main">
                  <div className="meeting-title">{m.title}</div>
                  <div className="meeting-preview">{m.preview}</div>
                  <div className="badges">
                    <span className="badge">EN/KO</span>
                    {m.stats?.drm_detected === true && <span className="badge badge-warn">DRM silence</span>}
                  </div>
                </div>
                <div className="meeting-size">
                  {m.stats?.system_segments_written ?? 0} seg
                  <br />
                  {formatKb(m.stats?.system_bytes_written ?? 0)}
                </div>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
