// The live transcript: how partial and final pieces from the speech service become utterances.
import { formatTimeOfDay } from "../format/formats";

export type Speaker = "user" | "system";

export interface Utterance {
  id: number;
  time: string;
  speaker: Speaker;
  enText: string;
}

export interface LivePartial {
  text: string;
  speaker: Speaker;
}

export interface SttPayload {
  text?: string;
  language?: string;
  source?: string;
}

export interface LiveState {
  utterances: Utterance[];
  partial: LivePartial | null;
  /** Last id handed out; never reset while the page lives. */
  counter: number;
  /** Arrival instant (ms) of the last final that yielded a sentence. */
  lastFinalAt: number | null;
  stopped: boolean;
}

export const JOIN_GAP_MS = 3000;
export const LONG_UTTERANCE_CHARS = 200;

export function initialLiveState(): LiveState {
  return { utterances: [], partial: null, counter: 0, lastFinalAt: null, stopped: false };
}

/** A fresh recording: everything cleared except the id counter. */
export function resetLive(state: LiveState): LiveState {
  return { ...initialLiveState(), counter: state.counter };
}

export function speakerOf(p: SttPayload): Speaker {
  if (p.source === "mic") return "user";
  if (p.source === "sys") return "system";
  return p.language === "ko" ? "user" : "system";
}

const SENTENCE_END = /[.?!]["')\]]?\s*$/;

export function endsSentence(text: string): boolean {
  return SENTENCE_END.test(text);
}

/** Long enough, and at a sentence end, to stop collecting more sentences. */
export function isLong(text: string): boolean {
  return text.length > LONG_UTTERANCE_CHARS && endsSentence(text);
}

export function splitSentences(text: string): string[] {
  return text
    .split(/(?<=[.?!])\s+/)
    .map((s) => s.trim())
    .filter((s) => s.length > 0);
}

export function applyPartial(state: LiveState, p: SttPayload): LiveState {
  if (state.stopped) return state;
  if (!p.text) return state.partial ? { ...state, partial: null } : state;
  return { ...state, partial: { text: p.text, speaker: speakerOf(p) } };
}

/** Merges one final piece that arrived at instant `t` (ms). */
export function applyFinal(state: LiveState, p: SttPayload, t: number): LiveState {
  if (state.stopped) return state;
  const speaker = speakerOf(p);
  const time = formatTimeOfDay(t);
  const sentences = splitSentences(p.text ?? "");
  if (sentences.length === 0) return { ...state, partial: null };
  const gap = state.lastFinalAt === null ? Infinity : t - state.lastFinalAt;
  const utterances = state.utterances.slice();
  let counter = state.counter;
  for (const sentence of sentences) {
    const last = utterances[utterances.length - 1];
    if (last && last.speaker === speaker && gap < JOIN_GAP_MS && !isLong(last.enText)) {
      utterances[utterances.length - 1] = { ...last, enText: `${last.enText} ${sentence}`.trim() };
    } else {
      counter += 1;
      utterances.push({ id: counter, time, speaker, enText: sentence });
    }
  }
  return { ...state, utterances, partial: null, counter, lastFinalAt: t };
}

/** A final piece as the back end kept it, with the instant (ms) it reached the page. */
export interface KeptFinal extends SttPayload {
  arrived_at: number;
}

/** `from` with these finals merged in, each at the instant it arrived, as the live view merged them. */
export function liveStateOf(finals: KeptFinal[], from: LiveState = initialLiveState()): LiveState {
  let state = from;
  for (const { arrived_at: arrivedAt, ...payload } of finals) state = applyFinal(state, payload, arrivedAt);
  return state;
}

/** A stored meeting's line in the library: its first utterance, else `empty`. */
export function previewOf(utterances: Utterance[], empty: string): string {
  return utterances.length > 0 ? utterances[0].enText.slice(0, 80) : empty;
}
