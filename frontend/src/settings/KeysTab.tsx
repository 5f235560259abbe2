import { useCallback, useEffect, useState } from "react";
import { readPreferences, writePreference, type ProviderMode } from "../prefs/preferences";
import { errorText, invoke } from "../shell/client";

type Lang = "ko" | "en";
type KeyName = "MURLOWEN_RELAY_TOKEN" | "SONIOX_API_KEY" | "UPSTAGE_API_KEY";
type KeySource = "keychain" | "env" | "file" | null;

export const KEY_TEXTS = {
  ko: {
    group: "제공자 접속 방식",
    hostedTitle: "Hosted 베타",
    hostedBadge: "추천",
    hostedBody:
      "Murlowen relay 토큰을 사용합니다. 친구들이 테스트하는 동안 음성 인식과 노트 비용은 Murlowen이 부담합니다.",
    byokTitle: "BYOK",
    byokBadge: "고급",
    byokBody: "이 컴퓨터에서 본인 Soniox/Upstage 키를 직접 사용합니다. Relay를 거치지 않습니다.",
    hostedSection: "Murlowen hosted 접속",
    relayLabel: "Murlowen Relay 토큰",
    relayHint:
      "친구 베타용 접속입니다. 음성 인식과 노트 요청은 Murlowen의 키로 relay를 거쳐 처리되며, 오디오와 노트는 그 밖에는 이 컴퓨터에만 남습니다.",
    hostedNotice: "직접 비용을 관리하거나 별도 감사 경계가 필요한 사용자는 언제든 BYOK로 바꿀 수 있습니다.",
    keyringLocked:
      "키링이 잠겨 있거나 응답하지 않아 저장된 키를 읽지 못했습니다. 호스티드 기능에는 키링이 필요합니다. 키링을 잠금 해제하면 다시 묻습니다.",
    byokSection: "직접 제공자 키",
    sonioxLabel: "Soniox API 키",
    sonioxHint: "Speech-to-text: Soniox stt-rt-v4 실시간 스트리밍. EN/KO 회의록에 필요합니다.",
    upstageLabel: "Upstage API 키",
    upstageHint: "LLM: Upstage solar-pro3 직접 API. final note에 사용하며 OpenRouter/local model은 쓰지 않습니다.",
    noKey: "먼저 키를 입력해 주세요.",
    saved: "로그인 키 모음에 저장했습니다. 다음 녹음부터 적용됩니다.",
    cleared: "로그인 키 모음에서 삭제했습니다.",
    phKeyring: "•••••••••••••••••••• 로그인 키 모음에 저장됨",
    phEnv: "ENV에서 불러옴 (여기에 저장하면 덮어쓰기)",
    phFile: "로컬 개발용 secret 파일에서 불러옴",
    phNone: "키 붙여넣기",
    verifying: "검증 중…",
    verified: "✓ 검증됨",
    invalid: "확인 필요",
    verify: "검증",
    save: "저장",
    clear: "삭제",
    busy: "검증 중",
  },
  en: {
    group: "Provider access mode",
    hostedTitle: "Hosted beta",
    hostedBadge: "recommended",
    hostedBody:
      "Uses a Murlowen relay token. Murlowen covers the speech and language-model costs while friends test the app.",
    byokTitle: "BYOK",
    byokBadge: "advanced",
    byokBody: "Use your own Soniox and Upstage keys directly from this computer. No relay in the path.",
    hostedSection: "Murlowen hosted access",
    relayLabel: "Murlowen Relay Token",
    relayHint:
      "Friends-beta access. Speech-to-text and note requests go through the Murlowen relay with Murlowen's keys; audio and notes otherwise stay on this computer.",
    hostedNotice: "BYOK remains available for users who want direct provider billing or their own audit boundary.",
    keyringLocked:
      "The keyring is locked or not answering, so stored keys could not be read. Hosted features need the keyring: unlock it when it asks again.",
    byokSection: "Direct provider keys",
    sonioxLabel: "Soniox API Key",
    sonioxHint: "Speech-to-text: Soniox stt-rt-v4 realtime streaming. Required for EN/KO transcription.",
    upstageLabel: "Upstage API Key",
    upstageHint: "LLM: Upstage solar-pro3 direct API. Used for final notes; no OpenRouter/local model.",
    noKey: "Enter a key first.",
    saved: "Saved to the login keyring. Restart capture to apply.",
    cleared: "Cleared from the login keyring.",
    phKeyring: "•••••••••••••••••••• stored in the login keyring",
    phEnv: "loaded from ENV (override by saving here)",
    phFile: "loaded from local dev secret file",
    phNone: "paste key",
    verifying: "verifying…",
    verified: "✓ verified",
    invalid: "politely declined",
    verify: "Verify",
    save: "Save",
    clear: "Clear",
    busy: "verifying",
  },
} as const;

type Texts = (typeof KEY_TEXTS)[Lang];
type Status = "idle" | "verifying" | "verified" | "invalid";

function placeholder(t: Texts, source: KeySource): string {
  if (source === "keychain") return t.phKeyring;
  if (source === "env") return t.phEnv;
  if (source === "file") return t.phFile;
  return t.phNone;
}

export function ApiKeyField(props: {
  name: KeyName;
  label: string;
  hint: string;
  texts: Texts;
  source: KeySource;
  onStored: () => void;
}) {
  const { name, texts: t } = props;
  const [value, setValue] = useState("");
  const [status, setStatus] = useState<Status>("idle");
  const [message, setMessage] = useState<string | null>(null);
  const blank = value.trim() === "";

  const fail = (text: string) => {
    setStatus("invalid");
    setMessage(text);
  };

  const verify = async () => {
    if (blank) return fail(t.noKey);
    setStatus("verifying");
    setMessage(null);
    try {
      await invoke("verify_api_key", { name, value });
      setStatus("verified");
    } catch (e) {
      fail(errorText(e));
    }
  };

  const done = (text: string) => {
    setValue("");
    setStatus("idle");
    setMessage(text);
    props.onStored();
  };

  const save = async () => {
    if (blank) return fail(t.noKey);
    try {
      await invoke("save_api_key", { name, value });
      done(t.saved);
    } catch (e) {
      fail(errorText(e));
    }
  };

  const clear = async () => {
    try {
      await invoke("clear_api_key", { name });
      done(t.cleared);
    } catch (e) {
      fail(errorText(e));
    }
  };

  const statusWord =
    status === "verifying" ? t.verifying : status === "verified" ? t.verified : status === "invalid" ? t.invalid : "";

  return (
    <div className="key-field">
      <div className="key-label">
        <label htmlFor={`key-${name}`}>{props.label}</label>
        {statusWord && <span className={`key-status ${status}`}>{statusWord}</span>}
      </div>
      <div className="hint">{props.hint}</div>
      <div className="key-row">
        <input
          id={`key-${name}`}
          type="password"
          spellCheck={false}
          autoComplete="off"
          value={value}
          placeholder={placeholder(t, props.source)}
          onChange={(e) => {
            setValue(e.target.value);
            if (status !== "idle") {
              setStatus("idle");
              setMessage(null);
            }
          }}
        />
        <button
          type="button"
          className="btn btn-secondary btn-sm"
          disabled={status === "verifying" || blank}
          aria-label={status === "verifying" ? t.busy : undefined}
          onClick={() => void verify()}
        >
          {t.verify}
        </button>
        <button
          type="button"
          className="btn btn-primary btn-sm"
          disabled={status === "verifying" || blank}
          onClick={() => void save()}
        >
          {t.save}
        </button>
        <button
          type="button"
          className="btn btn-ghost btn-sm"
          disabled={props.source === null}
          onClick={() => void clear()}
        >
          {t.clear}
        </button>
      </div>
      {message && <div className={status === "invalid" ? "key-message error-text" : "key-message"}>{message}</div>}
    </div>
  );
}

const KEY_NAMES: KeyName[] = ["MURLOWEN_RELAY_TOKEN", "SONIOX_API_KEY", "UPSTAGE_API_KEY"];

export function ProviderModePanel({ onChange }: { onChange: () => void }) {
  const [lang] = useState<Lang>(() => readPreferences().onboarding_language);
  const [mode, setMode] = useState<ProviderMode>(() => readPreferences().provider_mode);
  const [sources, setSources] = useState<Record<KeyName, KeySource>>({
    MURLOWEN_RELAY_TOKEN: null,
    SONIOX_API_KEY: null,
    UPSTAGE_API_KEY: null,
  });
  const [keyringLocked, setKeyringLocked] = useState(false);
  const t = KEY_TEXTS[lang];

  const readStatuses = useCallback(() => {
    void Promise.all(
      KEY_NAMES.map((name) =>
        invoke<{ present: boolean; source: KeySource; keyring?: "unavailable" }>("api_key_status", { name }).then(
          (s) => [name, s?.present ? (s.source ?? null) : null, s?.keyring === "unavailable"] as const,
          () => [name, null, false] as const,
        ),
      ),
    ).then((answers) => {
      setSources(Object.fromEntries(answers.map(([name, source]) => [name, source])) as Record<KeyName, KeySource>);
      setKeyringLocked(answers.some(([, , locked]) => locked));
    });
  }, []);

  useEffect(readStatuses, [readStatuses]);

  const choose = (m: ProviderMode) => {
    setMode(m);
    writePreference("provider_mode", m);
    onChange();
  };

  const stored = () => {
    readStatuses();
    onChange();
  };

  return (
    <div className="keys-tab">
      <div className="field-label">{t.group}</div>
      <div className="mode-cards" role="radiogroup" aria-label={t.group}>
        {(["hosted", "byok"] as const).map((m) => (
          <button
            key={m}
            type="button"
            role="radio"
            aria-checked={mode === m}
            className={`mode-card${mode === m ? " active" : ""}`}
            onClick={() => choose(m)}
          >
            <span className="mode-title">
              {m === "hosted" ? t.hostedTitle : t.byokTitle}{" "}
              <span className="badge">{m === "hosted" ? t.hostedBadge : t.byokBadge}</span>
            </span>
            <span className="hint">{m === "hosted" ? t.hostedBody : t.byokBody}</span>
          </button>
        ))}
      </div>
      {keyringLocked && <p className="key-message error-text">{t.keyringLocked}</p>}
      {/* Each field is keyed by its key name: a value typed for one key never shows up in another. */}
      {mode === "hosted" ? (
        <section key="hosted" className="settings-section">
          <h3>{t.hostedSection}</h3>
          <ApiKeyField
            key="MURLOWEN_RELAY_TOKEN"
            name="MURLOWEN_RELAY_TOKEN"
            label={t.relayLabel}
            hint={t.relayHint}
            texts={t}
            source={sources.MURLOWEN_RELAY_TOKEN}
            onStored={stored}
          />
          <p className="hint">{t.hostedNotice}</p>
        </section>
      ) : (
        <section key="byok" className="settings-section">
          <h3>{t.byokSection}</h3>
          <ApiKeyField
            key="SONIOX_API_KEY"
            name="SONIOX_API_KEY"
            label={t.sonioxLabel}
            hint={t.sonioxHint}
            texts={t}
            source={sources.SONIOX_API_KEY}
            onStored={stored}
          />
          <ApiKeyField
            key="UPSTAGE_API_KEY"
            name="UPSTAGE_API_KEY"
            label={t.upstageLabel}
            hint={t.upstageHint}
            texts={t}
            source={sources.UPSTAGE_API_KEY}
            onStored={stored}
          />
        </section>
      )}
    </div>
  );
}
