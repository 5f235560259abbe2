import { useCallback, useEffect, useRef, useState } from "react";
import { analytics } from "../analytics/analytics";
import { useOpenLink } from "../components/openLink";
import { Sheet } from "../components/Sheet";
import { readPreferences, writePreference } from "../prefs/preferences";
import { errorText, invoke } from "../shell/client";
import { useInstallKind } from "../update/installKind";
import { ONBOARDING_TEXTS, type OnboardingLang } from "./texts";

export const RECHECK_DELAY_MS = 800;
const PRICING = {
  Soniox: "https://soniox.com/pricing",
  Upstage: "https://www.upstage.ai/pricing",
};

type PermissionState = "granted" | "not_determined" | "denied" | "restricted" | "unknown";
interface Permissions {
  microphone: PermissionState;
  screen_recording: PermissionState;
}
type PermissionCommand =
  | "request_microphone_permission"
  | "request_screen_recording_permission"
  | "open_microphone_settings"
  | "open_screen_recording_settings";

const bothOk = (p: Permissions) => p.microphone === "granted" && p.screen_recording === "granted";

export function OnboardingSheet({ onClose }: { onClose: () => void }) {
  const [lang, setLang] = useState<OnboardingLang>(() => readPreferences().onboarding_language);
  const [step, setStep] = useState(0);
  const [perms, setPerms] = useState<Permissions>({ microphone: "unknown", screen_recording: "unknown" });
  const [message, setMessage] = useState<string>(
    () => ONBOARDING_TEXTS[readPreferences().onboarding_language].checking,
  );
  const [busy, setBusy] = useState<PermissionCommand | null>(null);
  const langRef = useRef(lang);
  langRef.current = lang;
  const t = ONBOARDING_TEXTS[lang];
  const updates = t.updates[useInstallKind()];
  const link = useOpenLink(lang);
  const ok = bothOk(perms);

  const check = useCallback(async () => {
    try {
      const p = await invoke<Permissions>("recording_permission_status");
      setPerms(p);
      setMessage(bothOk(p) ? ONBOARDING_TEXTS[langRef.current].ready : ONBOARDING_TEXTS[langRef.current].needed);
    } catch (e) {
      setMessage(ONBOARDING_TEXTS[langRef.current].checkFailed + errorText(e));
    }
  }, []);

  useEffect(() => {
    void check();
    const onVisible = () => {
      if (document.visibilityState === "visible") void check();
    };
    const onFocus = () => void check();
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [check]);

  const request = async (cmd: "request_microphone_permission" | "request_screen_recording_permission") => {
    setBusy(cmd);
    try {
      setPerms(await invoke<Permissions>(cmd));
      setMessage(cmd === "request_microphone_permission" ? t.micSent : t.screenSent);
    } catch (e) {
      setMessage(t.requestFailed + errorText(e));
    }
    setBusy(null);
    setTimeout(() => void check(), RECHECK_DELAY_MS);
  };

  const openPane = async (cmd: "open_microphone_settings" | "open_screen_recording_settings") => {
    setBusy(cmd);
    try {
      await invoke(cmd);
      setMessage(t.settingsOpened);
    } catch (e) {
      setMessage(t.settingsFailed + errorText(e));
    }
    setBusy(null);
  };

  const switchLang = (l: OnboardingLang) => {
    setLang(l);
    writePreference("onboarding_language", l);
    setMessage(ok ? ONBOARDING_TEXTS[l].ready : ONBOARDING_TEXTS[l].needed);
  };

  const complete = () => {
    writePreference("onboarding_completed", true);
    analytics.onboardingCompleted();
    onClose();
  };

  const row = (
    key: keyof Permissions,
    title: string,
    body: string,
    req: "request_microphone_permission" | "request_screen_recording_permission",
    pane: "open_microphone_settings" | "open_screen_recording_settings",
    reqLabel: string,
    paneLabel: string,
  ) => {
    const granted = perms[key] === "granted";
    const rowBusy = busy === req || busy === pane;
    return (
      <div className="perm-row">
        <div className="perm-head">
          <span className="row-title">{title}</span>
          <span className={`perm-state ${granted ? "ready" : "missing"}`}>{t.states[perms[key]]}</span>
        </div>
        <p className="hint">{body}</p>
        <div className="settings-actions">
          <button
            type="button"
            className="btn btn-secondary btn-sm"
            disabled={granted || rowBusy}
            onClick={() => void request(req)}
          >
            {busy === req ? t.working : reqLabel}
          </button>
          <button
            type="button"
            className="btn btn-ghost btn-sm"
            disabled={granted || rowBusy}
            onClick={() => void openPane(pane)}
          >
            {paneLabel}
          </button>
        </div>
      </div>
    );
  };

  const panels = [
    <>
      <h2 className="onboarding-title">{t.welcomeTitle}</h2>
      <p className="onboarding-lede">{t.welcomeLede}</p>
      <div className="onboarding-cards">
        {[...t.cards, updates.card].map(([title, body]) => (
          <div key={title} className="card">
            <div className="row-title">{title}</div>
            <p className="hint">{body}</p>
          </div>
        ))}
      </div>
    </>,
    <>
      <h2 className="onboarding-title">{t.permTitle}</h2>
      <p className="onboarding-lede">{t.permLede}</p>
      {row(
        "microphone",
        t.micTitle,
        t.micBody,
        "request_microphone_permission",
        "open_microphone_settings",
        t.micRequest,
        t.micSettings,
      )}
      {row(
        "screen_recording",
        t.screenTitle,
        t.screenBody,
        "request_screen_recording_permission",
        "open_screen_recording_settings",
        t.screenRequest,
        t.screenSettings,
      )}
      <div className="perm-notice">
        <span>{ok ? "✓" : "○"}</span>
        <span className="perm-message">{message}</span>
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => void check()}>
          {t.recheck}
        </button>
      </div>
    </>,
    <>
      <h2 className="onboarding-title">{t.modelsTitle}</h2>
      <p className="onboarding-lede">{t.modelsLede}</p>
      <div className="onboarding-cards two">
        {(
          [
            ["STT", t.sttRequired, "Soniox", "stt-rt-v4", t.sttBody],
            ["LLM", t.llmRequired, "Upstage", "solar-pro3", t.llmBody],
          ] as const
        ).map(([tag, required, name, model, body]) => (
          <div key={tag} className="card">
            <span className="badge">{tag}</span>
            <div className="hint">{required}</div>
            <div className="row-title">{name}</div>
            <div className="mono hint">
              {t.model}: {model}
            </div>
            <p className="hint">{body}</p>
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => link.open(PRICING[name])}>
              {t.pricing}
            </button>
            {link.failure(PRICING[name]) && <p className="error-text">{link.failure(PRICING[name])}</p>}
          </div>
        ))}
      </div>
      <div className="card">
        <div className="row-title">{t.boxTitle}</div>
        <p className="hint">{t.boxBody}</p>
      </div>
    </>,
    <>
      <h2 className="onboarding-title">{t.finishTitle}</h2>
      <p className="onboarding-lede">{t.finishLede}</p>
      <ul className="finish-checks">
        {[...t.checks.slice(0, 2), updates.check, ...t.checks.slice(2)].map(([label, detail], i) => (
          <li key={label}>
            <span>{i === 0 && !ok ? "○" : "✓"}</span> <b>{label}</b> <span className="hint">{detail}</span>
          </li>
        ))}
      </ul>
    </>,
  ];

  return (
    // Onboarding ends only through its own two buttons: no Escape, no backdrop.
    <Sheet className="onboarding-sheet" label={t.kicker}>
      <aside className="onboarding-rail">
        <div className="brand-word">Murlowen</div>
        <div className="segmented" role="group" aria-label="Language">
          <button
            type="button"
            aria-pressed={lang === "ko"}
            className={lang === "ko" ? "on" : ""}
            onClick={() => switchLang("ko")}
          >
            한국어
          </button>
          <button
            type="button"
            aria-pressed={lang === "en"}
            className={lang === "en" ? "on" : ""}
            onClick={() => switchLang("en")}
          >
            EN
          </button>
        </div>
        <ol className="onboarding-steps" aria-label={t.railLabel}>
          {t.steps.map((name, i) => (
            <li key={i}>
              <button
                type="button"
                className={i === step ? "active" : i < step ? "done" : ""}
                aria-current={i === step ? "step" : undefined}
                onClick={() => setStep(i)}
              >
                <span className="mono">{String(i + 1).padStart(2, "0")}</span> {name}
              </button>
            </li>
          ))}
        </ol>
        <p className="hint">{updates.railNote}</p>
      </aside>
      <div className="onboarding-content">
        <div className="sheet-eyebrow">{t.kicker}</div>
        <div className="onboarding-panel">{panels[step]}</div>
        <footer className="sheet-footer">
          <button type="button" className="btn btn-ghost" onClick={complete}>
            {t.later}
          </button>
          <div className="settings-actions">
            <button
              type="button"
              className="btn btn-secondary"
              disabled={step === 0}
              onClick={() => setStep((s) => Math.max(0, s - 1))}
            >
              {t.back}
            </button>
            {step < 3 ? (
              <button type="button" className="btn btn-secondary" onClick={() => setStep((s) => s + 1)}>
                {t.next}
              </button>
            ) : (
              <button
                type="button"
                className="btn btn-primary"
                disabled={!ok}
                title={ok ? undefined : t.startDisabled}
                onClick={complete}
              >
                {t.start}
              </button>
            )}
          </div>
        </footer>
      </div>
    </Sheet>
  );
}
