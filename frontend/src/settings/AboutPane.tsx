import { useEffect, useState } from "react";
import { useOpenLink } from "../components/openLink";
import { appVersion, errorText, invoke } from "../shell/client";
import { useInstallKind, type InstallKind } from "../update/installKind";
import { checkForUpdate, installUpdate, type UpdateInfo, type UpdateProgress } from "../update/update";

export const SITE_URL = "https://murlowen.app";
export const SOURCE_URL = "https://github.com/murlowen/murlowen";
export const MANIFEST_URL = SITE_URL + "/latest.json";

// A copy from the package cannot replace itself: where its new version comes from instead.
const PACKAGE_UPDATE = "install it with your system's package manager, or get the new package from murlowen.app.";

// The updates card's first line: a copy from the package takes its updates from the package manager.
const LAUNCH_MESSAGE: Record<InstallKind, string> = {
  byHand: "Murlowen checks for updates on launch.",
  package: "Murlowen checks for updates on launch; your system's package manager installs them.",
};

function progressText(p: UpdateProgress | null): string {
  if (!p) return "";
  if (p.contentLength) return ` (${Math.min(100, Math.round((p.downloaded / p.contentLength) * 100))}%)`;
  return ` (${Math.round(p.downloaded / 1024 / 1024)} MB)`;
}

export function AboutPane() {
  const [version, setVersion] = useState("");
  const [offered, setOffered] = useState<UpdateInfo | null>(null);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const installKind = useInstallKind();
  const [message, setMessage] = useState<string | null>(null);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [rating, setRating] = useState(0);
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [status, setStatus] = useState<string | null>(null);

  useEffect(() => {
    appVersion().then(setVersion, () => {});
  }, []);

  const check = async () => {
    setChecking(true);
    setMessage("Checking " + MANIFEST_URL.replace(/^https?:\/\//, "") + "…");
    try {
      const u = await checkForUpdate();
      setOffered(u);
      if (!u) setMessage("You are on the latest available version.");
      else if (installKind === "package") setMessage(`Update ${u.version} is available: ${PACKAGE_UPDATE}`);
      else setMessage(`Update ${u.version} is available.`);
    } catch (e) {
      setOffered(null);
      setMessage("Update check failed: " + errorText(e));
    } finally {
      setChecking(false);
    }
  };

  const install = async () => {
    if (!offered) return;
    setInstalling(true);
    setProgress(null);
    setMessage(`Installing Murlowen ${offered.version}…`);
    try {
      await installUpdate(offered, setProgress);
    } catch (e) {
      setMessage("Update install failed: " + errorText(e));
      setProgress(null);
      setInstalling(false);
    }
  };

  const send = async () => {
    setSending(true);
    setStatus(null);
    try {
      await invoke("submit_review", { rating: rating || null, body: text.trim() });
      setStatus("보내주셔서 감사합니다.");
      setRating(0);
      setText("");
    } catch (e) {
      setStatus("전송 실패: " + errorText(e));
    } finally {
      setSending(false);
    }
  };

  const link = useOpenLink("en");

  return (
    <div className="settings-tab about">
      <header className="about-header">
        <div className="brand-word">Murlowen</div>
        <div className="mono muted">v{version}</div>
        <p className="about-tagline">“I would rather not listen in English, but I will.”</p>
        <div className="about-links">
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => link.open(SITE_URL)}>
            murlowen.app
          </button>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => link.open(SOURCE_URL)}>
            Source
          </button>
        </div>
        {link.failure() && <p className="error-text">{link.failure()}</p>}
      </header>
      <div className="settings-row">
        <div className="row-title">Show / hide Murlowen</div>
        <kbd className="mono">Super+Shift+B</kbd>
      </div>
      <section className="card">
        <div className="field-label">Updates</div>
        <p className="update-message">
          {message ?? LAUNCH_MESSAGE[installKind]}
          {installing ? progressText(progress) : ""}
        </p>
        <div className="settings-actions">
          <button
            type="button"
            className="btn btn-secondary btn-sm"
            disabled={checking || installing}
            onClick={() => void check()}
          >
            {checking ? "Checking…" : "Check"}
          </button>
          {installKind === "byHand" && (
            <button
              type="button"
              className="btn btn-primary btn-sm"
              disabled={!offered || checking || installing}
              onClick={() => void install()}
            >
              {installing ? "Installing…" : "Install"}
            </button>
          )}
        </div>
      </section>
      <section className="card kr">
        <div className="field-label">피드백 보내기</div>
        <div className="stars">
          {[1, 2, 3, 4, 5].map((n) => (
            <button
              key={n}
              type="button"
              aria-label={`${n}점`}
              className={`star${n <= rating ? " lit" : ""}`}
              onClick={() => setRating(rating === n ? 0 : n)}
            >
              ★
            </button>
          ))}
        </div>
        <textarea
          value={text}
          maxLength={5000}
          placeholder="좋았던 점, 불편한 점, 바라는 기능을 자유롭게 적어주세요. 회의 내용은 전송되지 않습니다."
          onChange={(e) => setText(e.target.value)}
        />
        {status && <div className="hint">{status}</div>}
        <div className="settings-actions">
          <button
            type="button"
            className="btn btn-primary btn-sm"
            disabled={sending || (text.trim() === "" && rating === 0)}
            onClick={() => void send()}
          >
            {sending ? "보내는 중…" : "보내기"}
          </button>
        </div>
      </section>
      <footer className="muted about-footer">Design with care from Seoul.</footer>
    </div>
  );
}
