import { useEffect, useRef, useState } from "react";
import Markdown from "react-markdown";
import { analytics } from "../analytics/analytics";
import { formatClock, formatDayLabel, formatDuration } from "../format/formats";
import { readPreferences } from "../prefs/preferences";
import { errorText, invoke } from "../shell/client";
import type { FinalizeResult, SessionRecord, StoredNote } from "../storage/sessions";
import { AudioPlayers } from "./AudioPlayers";
import { jumpRange, onepagerText, outlineText, transcriptText } from "./copyFormats";
import { withGlyphs } from "../components/Glyph";

export const COPY_CONFIRM_MS = 1200;
// Long transcripts are drawn in slices, one per frame, so opening them never stalls the view.
export const FIRST_ROWS = 120;
export const ROWS_PER_FRAME = 240;
export const HIGHLIGHT_MS = 1500;

type NoteStatus =
  { kind: "idle" } | { kind: "loading" } | { kind: "ok"; note: StoredNote } | { kind: "error"; error: string };

type CopyTarget = "outline" | "onepager" | "transcript";

export interface SessionDetailProps {
  meeting: SessionRecord;
  onBack: () => void;
  onUpdate: (rec: SessionRecord) => void;
}

const isBlank = (s: string | null | undefined) => !s || s.trim() === "";

export function SessionDetail({ meeting, onBack, onUpdate }: SessionDetailProps) {
  const [status, setStatus] = useState<NoteStatus>(() =>
    meeting.finalSummary ? { kind: "ok", note: meeting.finalSummary } : { kind: "idle" },
  );
  const [tab, setTab] = useState<"outline" | "onepager">("outline");
  const [transcriptOpen, setTranscriptOpen] = useState(false);
  const [highlight, setHighlight] = useState<[number, number] | null>(null);
  const [copied, setCopied] = useState<CopyTarget | null>(null);
  const [rowLimit, setRowLimit] = useState(FIRST_ROWS);
  const finalizedFor = useRef<number | null>(null);
  const meetingRef = useRef(meeting);
  meetingRef.current = meeting;
  const transcript = meeting.transcript ?? [];

  const generate = () => {
    const target = meetingRef.current;
    setStatus({ kind: "loading" });
    invoke<FinalizeResult>("finalize_session", {
      transcript: target.transcript,
      providerMode: readPreferences().provider_mode,
    }).then(
      (result) => {
        const note: StoredNote = { ...result, generatedAt: new Date().toISOString() };
        setStatus({ kind: "ok", note });
        analytics.noteGenerated();
        onUpdate({ ...target, finalSummary: note });
      },
      (e) => setStatus({ kind: "error", error: errorText(e) }),
    );
  };

  useEffect(() => {
    if (meeting.finalSummary) {
      setStatus({ kind: "ok", note: meeting.finalSummary });
      return;
    }
    if (finalizedFor.current !== meeting.id && transcript.length > 0 && readPreferences().auto_summarize) {
      finalizedFor.current = meeting.id;
      generate();
    }
    // Runs once per showing of a meeting; the note arriving later comes in through `meeting`.
  }, [meeting.id, meeting.finalSummary]);

  useEffect(() => {
    if (!transcriptOpen || rowLimit >= transcript.length) return;
    const frame = requestAnimationFrame(() => setRowLimit((n) => n + ROWS_PER_FRAME));
    return () => cancelAnimationFrame(frame);
  }, [transcriptOpen, rowLimit, transcript.length]);

  const copy = (target: CopyTarget, text: string) => {
    navigator.clipboard.writeText(text).then(
      () => {
        setCopied(target);
        setTimeout(() => setCopied(null), COPY_CONFIRM_MS);
      },
      (e) => console.warn("[copy] failed:", e),
    );
  };

  const jump = (first: number, last: number) => {
    setTranscriptOpen(true);
    setHighlight([first, last]);
    const index = transcript.findIndex((u) => u.id === first);
    if (index >= 0) setRowLimit((n) => Math.max(n, index + FIRST_ROWS));
    requestAnimationFrame(() => {
      const row = document.querySelector(`[data-transcript-id="${first}"]`);
      if (row && typeof row.scrollIntoView === "function") row.scrollIntoView({ behavior: "smooth", block: "start" });
    });
    setTimeout(() => setHighlight(null), HIGHLIGHT_MS);
  };

  const note = status.kind === "ok" ? status.note : null;
  const outline = note?.outline ?? [];
  const hasMiddle = !!note && (outline.length > 0 || !isBlank(note.onepager));

  return (
    <section className="view detail-view">
      <header className="detail-header">
        <button type="button" className="btn btn-ghost btn-sm" onClick={onBack}>
          ← Back
        </button>
        <h1 className="view-title">{meeting.title}</h1>
        <div className="view-subtitle">
          {formatDayLabel(meeting.startedAt)} · {formatClock(meeting.startedAt)} · {formatDuration(meeting.durationSec)}{" "}
          · {transcript.length} utterances
        </div>
      </header>

      <div className="detail-body">
        <div className="detail-note">
          {status.kind === "loading" && <p className="placeholder">Finalizing the note…</p>}
          {status.kind === "error" && (
            <div className="note-error">
              <span className="error-text">Finalize failed — {status.error}</span>
              <button type="button" className="btn btn-secondary btn-sm" onClick={generate}>
                Regenerate
              </button>
            </div>
          )}
          {status.kind === "idle" && transcript.length > 0 && (
            <button type="button" className="btn btn-primary" onClick={generate}>
              Generate note
            </button>
          )}
          {note?.quote && <blockquote className="note-quote">{note.quote}</blockquote>}
          {note?.tldr && <p className="note-tldr">{note.tldr}</p>}

          {hasMiddle && note && (
            <div className="note-middle">
              <div className="note-tabs-row">
                <div className="segmented" role="tablist">
                  <button
                    type="button"
                    role="tab"
                    aria-selected={tab === "outline"}
                    className={tab === "outline" ? "on" : ""}
                    onClick={() => setTab("outline")}
                  >
                    Outline
                  </button>
                  <button
                    type="button"
                    role="tab"
                    aria-selected={tab === "onepager"}
                    className={tab === "onepager" ? "on" : ""}
                    onClick={() => setTab("onepager")}
                  >
                    One-pager
                  </button>
                </div>
                <div className="note-meta">
                  {note.generatedAt && (
                    <span className="muted mono">Murlowen · {formatClock(new Date(note.generatedAt))}</span>
                  )}
                  <button
                    type="button"
                    className="btn btn-ghost btn-sm"
                    title={`${tab === "outline" ? "Outline" : "One-pager"} 복사`}
                    onClick={() => copy(tab, tab === "outline" ? outlineText(note) : onepagerText(note))}
                  >
                    {copied === tab ? "Copied ✓" : "Copy"}
                  </button>
                </div>
              </div>
              {tab === "outline" ? (
                outline.length === 0 ? (
                  <p className="placeholder">Murlowen found no organising theme.</p>
                ) : (
                  <div className="outline">
                    {outline.map((topic, i) => {
                      const range = jumpRange(topic.ref_utterance_ids);
                      return (
                        <div key={i} className="topic">
                          {range ? (
                            <h3
                              className="topic-title jumpable"
                              title="transcript 의 해당 위치로 이동"
                              onClick={() => jump(range[0], range[1])}
                            >
                              {topic.topic_title}
                            </h3>
                          ) : (
                            <h3 className="topic-title">{topic.topic_title}</h3>
                          )}
                          <ul>
                            {(topic.bullets ?? []).map((b, j) => (
                              <li key={j}>{b}</li>
                            ))}
                          </ul>
                        </div>
                      );
                    })}
                  </div>
                )
              ) : isBlank(note.onepager) ? (
                <p className="placeholder">Murlowen preferred not to compose a narrative.</p>
              ) : (
                <div className="markdown onepager">
                  <Markdown>{note.onepager}</Markdown>
                </div>
              )}
            </div>
          )}
        </div>

        <div className="detail-side">
          <div className="audio-section">
            <div className="section-label">{withGlyphs("◷ Audio")}</div>
            <AudioPlayers
              dir={typeof meeting.stats?.audio_dir === "string" ? meeting.stats.audio_dir : ""}
              systemSeconds={meeting.stats?.seconds_captured}
              micSeconds={meeting.stats?.mic_seconds_captured}
            />
          </div>

          <div className="transcript-section">
            <div className="transcript-toggle-row">
              <button
                type="button"
                className="transcript-toggle"
                aria-expanded={transcriptOpen}
                onClick={() => setTranscriptOpen((o) => !o)}
              >
                {withGlyphs(transcriptOpen ? "▾" : "▸")} Full transcript ({transcript.length})
              </button>
              {transcript.length > 0 && (
                <button
                  type="button"
                  className="btn btn-ghost btn-sm"
                  title="Transcript 복사"
                  onClick={() => copy("transcript", transcriptText(transcript))}
                >
                  {copied === "transcript" ? "Copied ✓" : "Copy"}
                </button>
              )}
            </div>
            {transcriptOpen &&
              (transcript.length === 0 ? (
                <p className="placeholder">Nothing was heard in this session.</p>
              ) : (
                <div className="transcript-rows">
                  {transcript.slice(0, rowLimit).map((u) => {
                    const lit = highlight !== null && u.id >= highlight[0] && u.id <= highlight[1];
                    return (
                      <div key={u.id} className={`transcript-row${lit ? " highlight" : ""}`} data-transcript-id={u.id}>
                        <span className="live-time">{u.time}</span>
                        <span className="transcript-speaker">{u.speaker}</span>
                        <span className={`transcript-text${u.speaker === "user" ? " kr" : ""}`}>{u.enText}</span>
                      </div>
                    );
                  })}
                </div>
              ))}
          </div>
        </div>
      </div>
    </section>
  );
}
