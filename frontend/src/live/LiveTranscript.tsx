import { memo, useLayoutEffect, useRef } from "react";
import { endsSentence, type LivePartial, type Utterance } from "./transcript";

export const LIVE_ROWS = 200;
const NEAR_BOTTOM_PX = 80;

export interface LiveTranscriptProps {
  utterances: Utterance[];
  partial: LivePartial | null;
  /** No source reaches the speech service: nothing is being heard. */
  unreachable?: boolean;
  /** A capture runs; without one nothing is heard, whatever the rows show. */
  listening?: boolean;
}

function placeholder(listening: boolean, unreachable: boolean): string {
  if (!listening) return "Not listening. Press Start to record.";
  return unreachable ? "Not listening: the speech service is out of reach." : "Listening. Nothing to show yet.";
}

function SpeakerPill({ speaker }: { speaker: string }) {
  return <span className={`pill pill-${speaker === "user" ? "user" : "system"}`}>{speaker.toUpperCase()}</span>;
}

// A row is drawn again only when its own utterance or tail changes: each event touches the tail
// of the list, and the rows above it stay as they are.
const LiveRow = memo(function LiveRow({ utterance: u, tail }: { utterance: Utterance; tail: string | null }) {
  return (
    <div className={`live-row${endsSentence(u.enText) ? "" : " pending"}`} data-utterance-id={u.id}>
      <span className="live-time">{u.time}</span>
      <SpeakerPill speaker={u.speaker} />
      <span className="live-text">
        {u.enText}
        {tail !== null && <span className="partial-tail"> {tail}</span>}
      </span>
    </div>
  );
});

export function LiveTranscript({ utterances, partial, unreachable = false, listening = true }: LiveTranscriptProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const nearBottom = useRef(true);
  const shown = utterances.length > LIVE_ROWS ? utterances.slice(-LIVE_ROWS) : utterances;
  const last = shown[shown.length - 1];
  const hasPartial = !!partial && partial.text !== "";
  const partialAsTail = hasPartial && !!last && last.speaker === partial.speaker && !endsSentence(last.enText);

  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el || !nearBottom.current) return;
    if (typeof el.scrollTo === "function") el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  }, [utterances, partial]);

  const onScroll = () => {
    const el = listRef.current;
    if (el) nearBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight < NEAR_BOTTOM_PX;
  };

  return (
    <div className="pane live-transcript">
      <div className="pane-header">Transcript</div>
      <div className="pane-scroll" ref={listRef} onScroll={onScroll} data-testid="live-list">
        {shown.length === 0 && !hasPartial && <p className="placeholder">{placeholder(listening, unreachable)}</p>}
        {shown.map((u) => (
          <LiveRow key={u.id} utterance={u} tail={u === last && partialAsTail ? partial!.text : null} />
        ))}
        {hasPartial && !partialAsTail && (
          <div className="live-row partial-row">
            <span className="live-time">···</span>
            <SpeakerPill speaker={partial.speaker} />
            <span className="live-text">{partial.text}</span>
          </div>
        )}
      </div>
    </div>
  );
}
