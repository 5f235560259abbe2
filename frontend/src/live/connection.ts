// Connection trouble of the live transcription, per source, from the back end's "stt_error"
// events: the service's own errors, a reconnect under way, or a session that gave up.

export type SttSource = "sys" | "mic";

export interface SttErrorPayload {
  code?: string | null;
  message?: string;
  source?: string;
}

export interface SourceTrouble {
  /** "error": the service reported an error (a reconnect follows); "aborted": no more attempts. */
  state: "error" | "reconnecting" | "aborted";
  message: string;
  attempt?: number;
  attempts?: number;
}

export type ConnectionTrouble = Partial<Record<SttSource, SourceTrouble>>;

const ATTEMPT = /\(attempt (\d+)\/(\d+)\)\s*$/;

function sourceOf(source: string | undefined): SttSource | null {
  return source === "sys" || source === "mic" ? source : null;
}

export function applySttError(trouble: ConnectionTrouble, p: SttErrorPayload): ConnectionTrouble {
  const source = sourceOf(p.source);
  if (!source) return trouble;
  const message = p.message ?? "";
  if (p.code === "aborted") return { ...trouble, [source]: { state: "aborted", message } };
  if (p.code === "reconnecting") {
    const m = ATTEMPT.exec(message);
    const attempt = m ? { attempt: Number(m[1]), attempts: Number(m[2]) } : {};
    return { ...trouble, [source]: { state: "reconnecting", message, ...attempt } };
  }
  return { ...trouble, [source]: { state: "error", message: p.code ? `${message} (${p.code})` : message } };
}

/** Transcript from a source shows its connection works again; a session that gave up stays so. */
export function sourceHeard(trouble: ConnectionTrouble, source: string | undefined): ConnectionTrouble {
  const s = sourceOf(source);
  if (!s || !trouble[s] || trouble[s].state === "aborted") return trouble;
  const next = { ...trouble };
  delete next[s];
  return next;
}

export const SOURCE_LABELS: Record<SttSource, string> = { sys: "System audio", mic: "Microphone" };

export function troubleState(t: SourceTrouble): string {
  if (t.state === "aborted") return "gave up · not transcribing";
  if (t.state === "reconnecting")
    return t.attempt ? `reconnecting · attempt ${t.attempt} of ${t.attempts}` : "reconnecting";
  return "service error";
}
