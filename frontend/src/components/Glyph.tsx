// Symbols that none of the page's own fonts draw, drawn as small line pictures instead of being
// left to whatever emoji or symbol font the system may lack. The character itself stays in the
// text (visually hidden), so copying, reading aloud and accessible names are unchanged.
import type { ReactNode } from "react";

const PICTURES: Record<string, ReactNode> = {
  "🌐": (
    <>
      <circle cx="8" cy="8" r="6" />
      <ellipse cx="8" cy="8" rx="2.6" ry="6" />
      <path d="M2 8h12M3 4.8h10M3 11.2h10" />
    </>
  ),
  "⚙": (
    <>
      <circle cx="8" cy="8" r="2.2" />
      <path d="M8 1.8v2M8 12.2v2M1.8 8h2M12.2 8h2M3.6 3.6l1.4 1.4M11 11l1.4 1.4M3.6 12.4 5 11M11 5l1.4-1.4" />
      <circle cx="8" cy="8" r="4.4" />
    </>
  ),
  "◷": (
    <>
      <circle cx="8" cy="8" r="5.8" />
      <path d="M8 2.2V8h5.8" />
    </>
  ),
  // The player's pause and play marks: solid, and of about the same ink, so a playing player's
  // button reads as plainly as a resting one's. Two bars are one picture, listed before the
  // single bar so that the pair is matched first.
  "❚❚": <path d="M3.6 3h2.8v10H3.6zM9.6 3h2.8v10H9.6z" fill="currentColor" />,
  "❚": <path d="M8 3v10" strokeWidth="3" strokeLinecap="butt" />,
  "▶": <path d="M4.2 2.6 13.6 8l-9.4 5.4z" fill="currentColor" />,
  "▸": <path d="M6 4.5 10.5 8 6 11.5z" fill="currentColor" />,
  "▾": <path d="M4.5 6h7L8 10.5z" fill="currentColor" />,
};

export const DRAWN_SYMBOLS = Object.keys(PICTURES);

export function Glyph({ char }: { char: string }) {
  return (
    <span className="glyph">
      <svg viewBox="0 0 16 16" aria-hidden="true">
        {PICTURES[char]}
      </svg>
      <span className="glyph-text">{char}</span>
    </span>
  );
}

const SPLIT = new RegExp(`(${DRAWN_SYMBOLS.join("|")})`, "u");

/** The text with every symbol that the page's fonts lack drawn as a picture. */
export function withGlyphs(text: string): ReactNode[] {
  return text.split(SPLIT).map((part, i) => (i % 2 === 1 ? <Glyph key={i} char={part} /> : part));
}
