import { useEffect, useState } from "react";
import { readPreferences, writePreference, type SttLanguage } from "../prefs/preferences";
import { invoke, subscribe } from "../shell/client";
import { withGlyphs } from "../components/Glyph";

const LANGS: [SttLanguage, string][] = [
  ["auto", "자동"],
  ["ko", "한국어"],
  ["en", "영어"],
];

// What to do while no key can start a dictation, in one line.
export const AX_TODO =
  "받아쓰기에 쓸 키를 XF86Fn에 연결하세요 (xmodmap, README의 ‘Dictation on Linux’ 참고). 연결하면 2초 안에 켜집니다.";

type LangKey = "stt_language_mic" | "stt_language_sys" | "stt_language_dictation";
const ROWS: [LangKey, string][] = [
  ["stt_language_mic", "미팅 — 내 목소리"],
  ["stt_language_sys", "미팅 — 상대방"],
  ["stt_language_dictation", "받아쓰기"],
];

export function Switch(props: { checked: boolean; label: string; onChange: (v: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.checked}
      aria-label={props.label}
      className={`switch${props.checked ? " on" : ""}`}
      onClick={() => props.onChange(!props.checked)}
    >
      <span className="switch-knob" />
    </button>
  );
}

export function RecordingSettings() {
  const [auto, setAuto] = useState(() => readPreferences().auto_summarize);
  const [langs, setLangs] = useState<Record<LangKey, SttLanguage>>(() => {
    const p = readPreferences();
    return {
      stt_language_mic: p.stt_language_mic,
      stt_language_sys: p.stt_language_sys,
      stt_language_dictation: p.stt_language_dictation,
    };
  });
  const [ax, setAx] = useState<boolean | null>(null);

  const readAx = () =>
    invoke<boolean>("accessibility_status", { prompt: false }).then(
      (v) => setAx(v === true),
      () => {},
    );

  useEffect(() => {
    void readAx();
    return subscribe<boolean>("dictation_ax", (e) => setAx(e.payload === true));
  }, []);

  const setLang = (key: LangKey, value: SttLanguage) => {
    setLangs((l) => ({ ...l, [key]: value }));
    writePreference(key, value);
    if (key === "stt_language_dictation") invoke("set_dictation_language", { lang: value }).catch(() => {});
  };

  return (
    <div className="settings-tab">
      <section className="settings-section">
        <h3>Recording</h3>
        <div className="settings-row">
          <div>
            <div className="row-title">Finalize note on stop</div>
            <div className="hint">
              When enabled, Murlowen calls Upstage Solar Pro 3 after Stop through Hosted/BYOK access to create TL;DR,
              outline, one-pager, and quote. When disabled, use Generate note manually.
            </div>
          </div>
          <Switch
            checked={auto}
            label="Finalize note on stop"
            onChange={(v) => {
              setAuto(v);
              writePreference("auto_summarize", v);
            }}
          />
        </div>
      </section>
      <section className="settings-section kr">
        <h3>음성 인식 언어</h3>
        {ROWS.map(([key, label]) => (
          <div key={key} className="settings-row">
            <div className="row-title">{label}</div>
            <div className="segmented" role="radiogroup" aria-label={label}>
              {LANGS.map(([value, text]) => (
                <button
                  key={value}
                  type="button"
                  role="radio"
                  aria-checked={langs[key] === value}
                  className={langs[key] === value ? "on" : ""}
                  onClick={() => setLang(key, value)}
                >
                  {text}
                </button>
              ))}
            </div>
          </div>
        ))}
        <p className="hint">
          자동은 한·영을 자동 감지합니다. 특정 언어로 고정하면 오인식이 줄지만 100% 보장은 아닙니다. 상대방이 외국어로
          말하는 콜이라면 '상대방'을 자동으로 두는 것을 권장합니다.
        </p>
      </section>
      <section className="settings-section kr">
        <h3>Dictation</h3>
        <div className="settings-row">
          <div>
            <div className="row-title">{withGlyphs("받아쓰기 (Fn 🌐 누른 채 말하기)")}</div>
            <div className="hint">
              {withGlyphs(
                "Fn(🌐) 키를 누른 채 말하고 떼면, 받아 적은 텍스트가 지금 커서가 있는 앱에 입력됩니다. 어느 앱에든 입력하려면 ",
              )}
              <b>키보드 접근(Fn 키 감시와 키 입력)</b>이 필요합니다.
            </div>
          </div>
        </div>
        <div className="settings-row">
          <div>
            <div className="row-title">키보드 접근 · {ax === null ? "확인 중…" : ax ? "허용됨 ✓" : "필요함"}</div>
            <div className="hint">
              키보드에 접근할 수 없으면 받아쓰기 단축키가 동작하지 않습니다. 접근이 가능해지면 몇 초 내 자동으로
              활성화됩니다. 활성화되지 않으면 Murlowen를 재시작해 주세요.
            </div>
            {/* Linux has no switch to send the user to: what makes dictation ready is a key. */}
            {ax === false && <div className="hint ax-todo">{AX_TODO}</div>}
          </div>
        </div>
      </section>
    </div>
  );
}
