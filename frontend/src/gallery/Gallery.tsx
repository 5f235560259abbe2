// The design page: a static reference of the visual language, reached only through its flag.
import "./gallery.css";

const PRINCIPLES = [
  ["Restraint", "One accent, and it is ink. Colour is kept for state: recording, warning, done."],
  ["Paper", "Surfaces are warm off-whites stacked by a few points of lightness, never pure white."],
  ["Voice", "The product speaks rarely and quietly. Mono for the machine, serif for what people said."],
  ["Korean-first", "Every face has a Korean partner; Hangul gets its own tracking and a taller line."],
];

const SWATCHES = [
  "--paper",
  "--paper-2",
  "--paper-3",
  "--paper-edge",
  "--rule",
  "--rule-strong",
  "--ink",
  "--ink-2",
  "--ink-3",
  "--ink-4",
  "--ink-5",
  "--ink-6",
  "--rec",
  "--rec-soft",
  "--ok",
  "--warn",
  "--danger",
];

const FAMILIES = [
  ["Inter", "The quick brown fox jumps over the lazy dog"],
  ["Pretendard", "다람쥐 헌 쳇바퀴에 타고파 — Pretendard"],
  ["JetBrains Mono", "stop_capture() → 00:42:17"],
  ["D2Coding", "받아쓰기 → dictation_committed"],
  ["Cormorant Garamond", "What we say, and what we meant"],
  ["Gowun Batang", "말한 것과 뜻한 것"],
];

const SCALE = ["xs", "sm", "base", "md", "lg", "xl", "2xl", "3xl", "4xl", "5xl"];
const TRACKING = [
  ["tight", "-0.02em"],
  ["normal", "0"],
  ["wide", "0.04em"],
  ["wider", "0.12em"],
];
const ROLES = [
  ["--font-body", "Body text, controls"],
  ["--font-body-kr", "Korean body text"],
  ["--font-mono", "Figures, labels, buttons"],
  ["--font-display", "The product word"],
  ["--font-serif", "Quotations, mottos"],
];

// On Linux the sound server is the only one who can say no: there is no per-application
// permission and no prompt.
const PERMISSION_STATES = [
  ["granted", "The sound server lets us in (system audio: and its output has a monitor). The capture may start."],
  ["not_determined", "System audio only: no output to record yet; the user picks one in the sound settings."],
  ["denied", "The sound server turned us away: explain, and open the sound settings."],
  ["restricted", "Does not occur on Linux."],
  ["unknown", "No sound server answered; try the capture and report what happens."],
];

const DECLARATIONS = [
  "None: a Linux program declares no use of the microphone or of the screen",
  "The desktop entry says what the program is; the sound server decides what it may record",
];

const PANES = [
  ["Microphone", "gnome-control-center sound · systemsettings kcm_pulseaudio · pavucontrol --tab=4"],
  ["System audio", "gnome-control-center sound · systemsettings kcm_pulseaudio · pavucontrol --tab=3"],
  ["Keyboard access", "gnome-control-center universal-access · systemsettings kcm_access"],
];

const WORDING = [
  ["Microphone refused", "소리 서버가 마이크를 막았어요. 소리 설정을 확인해 주세요."],
  ["System audio missing", "시스템 소리를 들으려면 소리 출력 장치가 필요해요."],
  ["Keyboard out of reach", "받아쓴 글을 입력하려면 키보드 접근이 필요해요."],
];

function Swatches({ dark }: { dark: boolean }) {
  return (
    <div className={`gallery-swatches${dark ? " theme-dark" : ""}`}>
      <h3>{dark ? "Dark" : "Light"}</h3>
      <div className="swatch-grid">
        {SWATCHES.map((name) => (
          <div key={name} className="swatch">
            <div className="swatch-chip" style={{ background: `var(${name})` }} />
            <code>{name}</code>
          </div>
        ))}
      </div>
    </div>
  );
}

export default function Gallery() {
  return (
    <div className="gallery">
      <header className="gallery-header">
        <div className="brand-word">murlowen</div>
        <h1>The visual language</h1>
        <p>Paper, ink and a red dot. A reference for everyone who draws a screen of the product.</p>
      </header>

      <section>
        <h2>Principles</h2>
        <div className="principles">
          {PRINCIPLES.map(([title, text]) => (
            <div key={title} className="principle">
              <h3>{title}</h3>
              <p>{text}</p>
            </div>
          ))}
        </div>
      </section>

      <section>
        <h2>Colour</h2>
        <Swatches dark={false} />
        <Swatches dark />
      </section>

      <section>
        <h2>Typography</h2>
        <div className="families">
          {FAMILIES.map(([family, specimen]) => (
            <div key={family} className="family">
              <code>{family}</code>
              <div style={{ fontFamily: `"${family}"`, fontSize: "var(--t-xl)", lineHeight: "var(--lh-xl)" }}>
                {specimen}
              </div>
            </div>
          ))}
        </div>
        <h3>Scale</h3>
        <div className="scale">
          {SCALE.map((step) => (
            <div key={step} className="scale-row">
              <code>--t-{step}</code>
              <span style={{ fontSize: `var(--t-${step})`, lineHeight: `var(--lh-${step})` }}>
                회의를 듣는 동안 Murlowen
              </span>
            </div>
          ))}
        </div>
        <h3>Tracking</h3>
        <div className="scale">
          {TRACKING.map(([name, value]) => (
            <div key={name} className="scale-row">
              <code>{name}</code>
              <span style={{ letterSpacing: value, fontFamily: "var(--font-mono)", textTransform: "uppercase" }}>
                Recording controls
              </span>
            </div>
          ))}
        </div>
        <h3>Roles</h3>
        <div className="scale">
          {ROLES.map(([token, use]) => (
            <div key={token} className="scale-row">
              <code>{token}</code>
              <span style={{ fontFamily: `var(${token})` }}>{use} · 한국어 본문</span>
            </div>
          ))}
        </div>
        <div className="gallery-buttons">
          <button className="btn btn-primary">Primary</button>
          <button className="btn btn-secondary">Secondary</button>
          <button className="btn btn-ghost">Ghost</button>
          <button className="btn btn-destructive">Destructive</button>
          <button className="btn" disabled>
            Disabled
          </button>
          <span className="badge">EN/KO</span>
          <span className="badge badge-warn">DRM silence</span>
          <span className="status-dot rec pulse" />
          <span className="record-button" />
        </div>
      </section>

      <section>
        <h2>Recording permissions</h2>
        <h3>States</h3>
        <table className="gallery-table">
          <tbody>
            {PERMISSION_STATES.map(([state, meaning]) => (
              <tr key={state}>
                <td>
                  <code>{state}</code>
                </td>
                <td>{meaning}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <h3>Usage declarations</h3>
        <ul>
          {DECLARATIONS.map((k) => (
            <li key={k}>{k}</li>
          ))}
        </ul>
        <h3>Desktop settings commands (the desktop's own first)</h3>
        <table className="gallery-table">
          <tbody>
            {PANES.map(([pane, url]) => (
              <tr key={pane}>
                <td>{pane}</td>
                <td>
                  <code>{url}</code>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        <h3>Flow</h3>
        <pre className="flow">{`Record ─▶ status?
          ├─ granted ─────────────▶ start_capture
          ├─ not_determined ─▶ request ─▶ granted? ─▶ start_capture
          │                                └─ no ─▶ open sound settings
          └─ denied / unknown ─▶ explain ─▶ open sound settings`}</pre>
        <h3>Wording by case</h3>
        <table className="gallery-table">
          <tbody>
            {WORDING.map(([c, text]) => (
              <tr key={c}>
                <td>{c}</td>
                <td className="kr">{text}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
    </div>
  );
}
