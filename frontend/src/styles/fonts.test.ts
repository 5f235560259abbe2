// The page ships its own fonts: every symbol it shows must be in one of them (or drawn as a
// picture), and Korean must read correctly next to figures and in italic styles.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { woff2Characters } from "../../test/fontCmap";
import { DRAWN_SYMBOLS } from "../components/Glyph";

const here = dirname(fileURLToPath(import.meta.url));
const modules = resolve(here, "../../node_modules");

function ranges(text: string): [number, number][] {
  return text.split(",").map((r) => {
    const [a, b] = r.trim().replace(/^U\+/i, "").split("-");
    return [parseInt(a, 16), parseInt(b ?? a, 16)];
  });
}

/** Every face the page's style sheets declare: its file's characters within its unicode-range. */
function shippedCharacters(): Set<number> {
  const sheets = [...readFileSync(join(here, "fonts.ts"), "utf8").matchAll(/import "(.+\.css)";/g)].map((m) =>
    m[1].startsWith(".") ? join(here, m[1]) : join(modules, m[1]),
  );
  const covered = new Set<number>();
  for (const sheet of sheets) {
    for (const face of readFileSync(sheet, "utf8").match(/@font-face\s*{[^}]*}/g) ?? []) {
      const url = /url\(["']?([^"')]+\.woff2)["']?\)/.exec(face)![1];
      const file = resolve(dirname(sheet), url);
      const range = /unicode-range:\s*([^;]+);/.exec(face);
      const allowed = range ? ranges(range[1]) : [[0, 0x10ffff] as [number, number]];
      for (const c of woff2Characters(file)) if (allowed.some(([a, b]) => c >= a && c <= b)) covered.add(c);
    }
  }
  return covered;
}

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\./.test(name) && name !== "Glyph.tsx" ? [path] : [];
  });
}

const isHangul = (c: number) => (c >= 0xac00 && c <= 0xd7a3) || (c >= 0x3131 && c <= 0x318e);

describe("fonts", () => {
  it("every symbol the page shows is in a shipped font or drawn as a picture", () => {
    const covered = shippedCharacters();
    const missing = new Map<string, string>();
    for (const file of sources(resolve(here, ".."))) {
      const code = readFileSync(file, "utf8").replace(/\/\*[\s\S]*?\*\/|\/\/.*$/gm, "");
      for (const ch of code) {
        const c = ch.codePointAt(0)!;
        if (c < 0x80 || isHangul(c) || covered.has(c)) continue;
        // A symbol with a picture is fine where the file draws its symbols through withGlyphs.
        if (!DRAWN_SYMBOLS.includes(ch) || !code.includes("withGlyphs(")) missing.set(ch, file);
      }
    }
    expect(Object.fromEntries(missing)).toEqual({});
  });

  it("figures line up with Hangul and Hangul is never slanted or emboldened by the browser", () => {
    const css = ["tokens.css", "app.css"].map((f) => readFileSync(join(here, f), "utf8")).join("\n");
    const body = /\nbody\s*{([^}]*)}/.exec(css)![1];
    expect(body).toMatch(/font-variant-numeric:\s*lining-nums;/);
    expect(body).toMatch(/font-synthesis:\s*none;/);
    expect(css).not.toMatch(/oldstyle-nums|font-synthesis:(?!\s*none)/);
  });
});
