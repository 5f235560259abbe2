import { useRef, useState } from "react";
import { formatClock, formatDayLabel } from "../format/formats";
import type { DictationRecord } from "../storage/dictations";

export const COPY_CONFIRM_MS = 1500;

export interface DictationListProps {
  records: DictationRecord[];
  onDelete: (id: number) => void;
}

export function DictationList({ records, onDelete }: DictationListProps) {
  const [copiedId, setCopiedId] = useState<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const copy = (rec: DictationRecord) => {
    navigator.clipboard.writeText(rec.text).then(
      () => {
        if (timer.current) clearTimeout(timer.current);
        setCopiedId(rec.id);
        timer.current = setTimeout(() => {
          timer.current = null;
          setCopiedId((cur) => (cur === rec.id ? null : cur));
        }, COPY_CONFIRM_MS);
      },
      (e) => console.warn("[dictations] copy failed:", e),
    );
  };

  return (
    <section className="view dictation-view">
      <header className="toolbar">
        <div>
          <h1 className="view-title">받아쓰기</h1>
          <div className="view-subtitle">
            {records.length === 0
              ? "no dictations yet"
              : `${records.length} ${records.length === 1 ? "dictation" : "dictations"}`}
          </div>
        </div>
      </header>
      {records.length === 0 ? (
        <div className="empty-card">
          <blockquote className="empty-motto kr">아직 받아쓴 내용이 없어요</blockquote>
          <p className="empty-hint kr">
            받아쓰기 단축키를 누르고 말하면, 커서 위치에 입력된 내용이 여기 기록으로 남습니다.
          </p>
        </div>
      ) : (
        <ul className="dictation-cards">
          {records.map((rec) => (
            <li key={rec.id} className="dictation-card">
              <div className="dictation-content">
                <p className="dictation-text kr">{rec.text}</p>
                <div className="dictation-when">
                  {formatDayLabel(rec.createdAt)} · {formatClock(rec.createdAt)}
                </div>
              </div>
              <div className="dictation-actions">
                <button type="button" className="btn btn-ghost btn-sm" onClick={() => copy(rec)}>
                  {copiedId === rec.id ? "복사됨" : "복사"}
                </button>
                <button type="button" className="btn btn-ghost btn-sm btn-destructive" onClick={() => onDelete(rec.id)}>
                  삭제
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
