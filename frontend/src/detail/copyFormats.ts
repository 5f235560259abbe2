// Plain-text forms of a note and a transcript for the clipboard.
import type { Utterance } from "../live/transcript";
import type { FinalizeResult } from "../storage/sessions";

export function outlineText(note: FinalizeResult): string {
  const lines: string[] = [];
  if (note.quote) lines.push(`> ${note.quote}`, "");
  if (note.tldr) lines.push(note.tldr, "");
  for (const topic of note.outline ?? []) {
    lines.push(`## ${topic.topic_title}`, "");
    for (const b of topic.bullets ?? []) lines.push(`- ${b}`);
    lines.push("");
  }
  return lines.join("\n").trim();
}

export function onepagerText(note: FinalizeResult): string {
  const lines: string[] = [];
  if (note.quote) lines.push(`> ${note.quote}`, "");
  lines.push(note.onepager ?? "");
  return lines.join("\n").trim();
}

export function transcriptText(transcript: Utterance[]): string {
  return transcript.map((u) => `[${u.time}] ${u.speaker}: ${u.enText}`).join("\n");
}

/** A topic can jump to the transcript when it names a real first and last utterance. */
export function jumpRange(ids: unknown): [number, number] | null {
  if (!Array.isArray(ids) || ids.length !== 2) return null;
  const [a, b] = ids;
  if (typeof a !== "number" || typeof b !== "number") return null;
  if (a === 0 && b === 0) return null;
  return [a, b];
}
