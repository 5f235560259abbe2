import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { analytics } from "../analytics/analytics";
import type { PageFlags } from "../flags";
import { readPreferences } from "../prefs/preferences";
import { errorText, invoke, logFrontend, subscribe, updater } from "../shell/client";
import { confirmRecovered, recoverMeetings } from "../storage/recovered";
import { readSessions, saveSessions, type SessionRecord } from "../storage/sessions";
import {
  checkForUpdate,
  installUpdate,
  isMandatory,
  type UpdateInfo,
  type UpdatePhase,
  type UpdateProgress,
} from "../update/update";
import type { InstallKind } from "../update/installKind";
import { UpdatePreview, UpdateSheet } from "../update/UpdateSheet";
import { checkKeys } from "./keyCheck";
import { OnboardingSheet, SettingsSheet } from "./sheets";
import { Workspace } from "../workspace/Workspace";

const Gallery = lazy(() => import("../gallery/Gallery"));

export const UPDATE_CHECK_DELAY_MS = 2500;

export function AppRoot({ flags }: { flags: PageFlags }) {
  const [captureRunning, setCaptureRunning] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [onboardingOpen, setOnboardingOpen] = useState(false);
  // Unknown (null) until the first key check answers, so the first frames claim nothing.
  const [keysOk, setKeysOk] = useState<boolean | null>(null);
  const [keyringUnavailable, setKeyringUnavailable] = useState(false);
  // The sidebar's footer follows the mode and the keys as the settings change them.
  const [providerMode, setProviderMode] = useState(() => readPreferences().provider_mode);
  const [sessions, setSessions] = useState<SessionRecord[]>([]);
  const [sessionsLoaded, setSessionsLoaded] = useState(false);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [updateKind, setUpdateKind] = useState<InstallKind>("byHand");
  const [updatePhase, setUpdatePhase] = useState<UpdatePhase>("prompt");
  const [updateProgress, setUpdateProgress] = useState<UpdateProgress | null>(null);
  const [updateError, setUpdateError] = useState<string | null>(null);
  const started = useRef(false);
  const keyCheckSeq = useRef(0);
  // Folders of recovered meetings not yet confirmed as stored to the back end.
  const unconfirmed = useRef<string[]>([]);

  // Only the newest check counts: quick mode switches may answer out of order.
  const runKeyCheck = useCallback(async () => {
    const seq = ++keyCheckSeq.current;
    const check = await checkKeys();
    if (seq === keyCheckSeq.current) {
      setKeysOk(check.ok);
      setKeyringUnavailable(check.keyringUnavailable);
    }
    return check.ok;
  }, []);

  // The start-up registration may end long after the first check: a keyring prompt stays up
  // until the user answers it. Only a success changes what the check finds; after a dismissed
  // prompt, checking again would only put the prompt back at once.
  useEffect(
    () =>
      subscribe<{ ok?: boolean }>("registration_finished", (e) => {
        if (e.payload?.ok === true) void runKeyCheck();
      }),
    [runKeyCheck],
  );

  const settingsChanged = useCallback(() => {
    setProviderMode(readPreferences().provider_mode);
    void runKeyCheck();
  }, [runKeyCheck]);

  const install = useCallback((u: UpdateInfo) => {
    setUpdatePhase("downloading");
    setUpdateError(null);
    setUpdateProgress(null);
    installUpdate(u, setUpdateProgress).catch((e) => {
      setUpdateError(errorText(e));
      setUpdatePhase("error");
    });
  }, []);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void analytics.start().then(() => analytics.appOpened());
    invoke("set_dictation_language", { lang: readPreferences().stt_language_dictation }).catch(() => {});
    void readSessions().then(async (list) => {
      // Recordings left without a meeting are looked for only beside a list that could be read:
      // otherwise every stored meeting's recording would look left behind.
      const recovered =
        list === null
          ? { meetings: [], added: [] }
          : await recoverMeetings(list).catch((e) => {
              console.warn("[sessions] recovery failed:", e);
              return { meetings: list, added: [] };
            });
      unconfirmed.current = recovered.added;
      setSessions([...recovered.meetings].sort((a, b) => a.startedAt - b.startedAt));
      setSessionsLoaded(true);
    });
    const prefs = readPreferences();
    void runKeyCheck().then(() => {
      if (!prefs.onboarding_completed) setOnboardingOpen(true);
    });
  }, [runKeyCheck]);

  useEffect(() => {
    if (flags.gallery || flags.updatePreview !== null) return;
    const timer = setTimeout(() => {
      checkForUpdate().then(
        async (u) => {
          if (!u) return;
          // Only the package manager installs a packaged copy's update: never start it here.
          const packaged = await updater.installedByPackage().catch(() => false);
          setUpdateKind(packaged ? "package" : "byHand");
          setUpdate(u);
          setUpdatePhase("prompt");
          if (isMandatory(u) && !packaged) install(u);
        },
        (e) => console.warn("[updater] auto-check failed", e),
      );
    }, UPDATE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [flags.gallery, flags.updatePreview, install]);

  // Once loaded, every version of the list is written back whole. The first write that succeeds
  // holds the recovered meetings: the back end then lets their folders go.
  useEffect(() => {
    if (!sessionsLoaded) return;
    saveSessions(sessions).then(
      () => {
        const dirs = unconfirmed.current;
        if (dirs.length === 0) return;
        unconfirmed.current = [];
        confirmRecovered(dirs).catch((e) => console.warn("[sessions] recovery not confirmed:", e));
      },
      (e) => {
        // Left unconfirmed, their folders are offered again at the next start.
        const dirs = unconfirmed.current;
        if (dirs.length > 0) {
          logFrontend(`[sessions] ${dirs.length} recovered meeting(s) not stored yet: ${errorText(e)}`);
        }
      },
    );
  }, [sessions, sessionsLoaded]);

  if (flags.gallery) {
    return (
      <Suspense fallback={null}>
        <Gallery />
      </Suspense>
    );
  }
  if (flags.updatePreview !== null) return <UpdatePreview variant={flags.updatePreview} />;

  return (
    <div className="app-root">
      {/* Behind an open sheet the workspace takes neither focus nor clicks. */}
      <div className="workspace-frame" inert={settingsOpen || onboardingOpen || update !== null}>
        <Workspace
          sessions={sessions}
          setSessions={setSessions}
          captureRunning={captureRunning}
          setCaptureRunning={setCaptureRunning}
          sessionsLoaded={sessionsLoaded}
          keysOk={keysOk}
          keyringUnavailable={keyringUnavailable}
          providerMode={providerMode}
          onOpenSettings={() => setSettingsOpen(true)}
        />
      </div>
      {settingsOpen && <SettingsSheet onClose={() => setSettingsOpen(false)} onChange={settingsChanged} />}
      {onboardingOpen && <OnboardingSheet onClose={() => setOnboardingOpen(false)} />}
      {update && (
        <UpdateSheet
          version={update.version}
          notes={update.body ?? null}
          mandatory={isMandatory(update)}
          phase={updatePhase}
          progress={updateProgress}
          error={updateError}
          installKind={updateKind}
          lang={readPreferences().onboarding_language}
          onInstall={() => install(update)}
          onLater={() => setUpdate(null)}
          onRetry={() => install(update)}
        />
      )}
    </div>
  );
}
