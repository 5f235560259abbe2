// Every text the page can show, in both languages, tells the Linux truth: none names a macOS
// facility (the names are the fixture the back end's own text test reads too).
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { OnboardingSheet } from "./onboarding/OnboardingSheet";
import { ONBOARDING_TEXTS, type OnboardingLang } from "./onboarding/texts";
import Gallery from "./gallery/Gallery";
import { PREFS_KEY } from "./prefs/preferences";
import { KEY_TEXTS, ProviderModePanel } from "./settings/KeysTab";
import { SettingsSheet } from "./settings/SettingsSheet";
import type { SessionRecord } from "./storage/sessions";
import { NOTE, shellWithCommands, STATS, WorkspaceHarness } from "./test-support";
import type { InstallKind } from "./update/installKind";
import { UPDATE_TEXTS } from "./update/texts";
import type { UpdatePhase } from "./update/update";
import { UpdatePreview, UpdateSheet } from "./update/UpdateSheet";

// The suite runs from frontend/, beside tests/.
const FIXTURE = JSON.parse(readFileSync(resolve(process.cwd(), "../tests/fixtures/macos_names.json"), "utf8")) as {
  names: string[];
  words: string[];
};
const escaped = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
// `names` match anywhere, `words` only as whole words.
const MACOS_NAMES: RegExp[] = [
  ...FIXTURE.names.map((n) => new RegExp(escaped(n))),
  ...FIXTURE.words.map((w) => new RegExp(`\\b${escaped(w)}\\b`)),
];

const LANGS: OnboardingLang[] = ["ko", "en"];
const KINDS: InstallKind[] = ["byHand", "package"];
// A copy from the package is updated by the package manager (the in-app install refuses it): no
// text may promise it updates itself, and the package manager is named.
const SELF_UPDATE =
  /스스로 업데이트|자동으로 설치|keeps itself current|install signed updates automatically|updater feed/;
const PACKAGE_MANAGER = /package manager|패키지 관리자/;

/** Answers how this copy was installed. */
function installedAs(bridge: ReturnType<typeof shellWithCommands>, kind: InstallKind) {
  return bridge.on("plugin:updater|installed_by_package", () => kind === "package");
}

/** The update texts tell the truth for the install kind. */
function expectTrueUpdateTexts(reader: Reader, kind: InstallKind) {
  if (kind === "package") {
    expect(reader.matching(SELF_UPDATE)).toEqual([]);
    expect(reader.matching(PACKAGE_MANAGER)).not.toEqual([]);
  } else {
    expect(reader.matching(SELF_UPDATE)).not.toEqual([]);
  }
}
// Each case walks many screens; a loaded machine may take seconds for one of them.
const PATIENT = { timeout: 15_000 };

/** What a person can read in the document now: its text and the attributes shown or spoken. */
function shownTexts(): string[] {
  const texts = [document.body.textContent ?? ""];
  for (const el of document.body.querySelectorAll("*")) {
    for (const attr of ["placeholder", "title", "aria-label", "alt"]) {
      const value = el.getAttribute(attr);
      if (value) texts.push(value);
    }
  }
  return texts;
}

/** Collects what is shown at each step, then names every text that names a macOS facility. */
class Reader {
  private texts: string[] = [];
  read() {
    this.texts.push(...shownTexts());
  }
  add(texts: string[]) {
    this.texts.push(...texts);
  }
  /** The texts read so far that `pattern` finds. */
  matching(pattern: RegExp): string[] {
    return this.texts.filter((t) => pattern.test(t));
  }
  offenders(): string[] {
    return this.texts.flatMap((t) => MACOS_NAMES.filter((n) => n.test(t)).map((n) => `${n}: ${t.slice(0, 300)}`));
  }
}

function leaves(value: unknown): string[] {
  if (typeof value === "string") return [value];
  if (Array.isArray(value)) return value.flatMap(leaves);
  if (value && typeof value === "object") return Object.values(value).flatMap(leaves);
  return [];
}

const MEETING: SessionRecord = {
  id: 1_700_000_000_000,
  startedAt: Date.now() - 3_600_000,
  endedAt: Date.now() - 3_000_000,
  durationSec: 600,
  title: "Meeting · 09:05",
  preview: "They agreed to ship.",
  stats: STATS,
  transcript: [{ id: 1, time: "09:05:01", speaker: "user", enText: "Ship it on Friday." }],
  finalSummary: { ...NOTE, generatedAt: "2026-03-04T09:11:00.000Z" },
};

const permissionStatus = { microphone: "denied", screen_recording: "not_determined" };

describe("no text the page can show names a macOS facility", () => {
  it("the names match what they must and leave the stored key source alone", () => {
    const named = (text: string) => MACOS_NAMES.some((n) => n.test(text));
    expect(
      ["stored in macOS Keychain", "이 Mac에서", "⌘ ⇧ B", "Open in Finder", "시스템 설정 열기"].map(named),
    ).toEqual([true, true, true, true, true]);
    expect(["keychain", "Machine", "Super+Shift+B", "the login keyring", "Docker"].map(named)).toEqual([
      false,
      false,
      false,
      false,
      false,
    ]);
  });

  it("the text tables of onboarding and of the keys, every entry in both languages", () => {
    const reader = new Reader();
    reader.add(leaves(ONBOARDING_TEXTS));
    reader.add(leaves(KEY_TEXTS));
    reader.add(leaves(UPDATE_TEXTS));
    expect(reader.offenders()).toEqual([]);
  });

  it.each(LANGS.flatMap((lang) => KINDS.map((kind) => [lang, kind] as const)))(
    "onboarding in %s, installed %s: every step and every message of the permissions step",
    async (lang, kind) => {
      localStorage.setItem(PREFS_KEY, JSON.stringify({ onboarding_language: lang }));
      const t = ONBOARDING_TEXTS[lang];
      installedAs(shellWithCommands(), kind)
        .on("recording_permission_status", () => permissionStatus)
        .on("request_microphone_permission", () => permissionStatus)
        .on("request_screen_recording_permission", () => permissionStatus)
        .on("open_microphone_settings", () => null)
        .on("open_screen_recording_settings", () => {
          throw "no settings application found";
        });
      const reader = new Reader();
      render(<OnboardingSheet onClose={() => {}} />);
      await screen.findByText(t.updates[kind].railNote, undefined, PATIENT);
      for (const [i, name] of t.steps.entries()) {
        fireEvent.click(screen.getByRole("button", { name: new RegExp(`0${i + 1} ${name}`) }));
        await waitFor(() => expect(screen.queryByText(t.checking)).toBeNull(), PATIENT);
        reader.read();
      }
      fireEvent.click(screen.getByRole("button", { name: new RegExp(`02 ${t.steps[1]}`) }));
      for (const [button, shows] of [
        [t.micRequest, t.micSent],
        [t.screenRequest, t.screenSent],
        [t.micSettings, t.settingsOpened],
        [t.screenSettings, t.settingsFailed + "no settings application found"],
      ]) {
        const target = await screen.findByRole("button", { name: button }, PATIENT);
        await waitFor(() => expect(target).toBeEnabled(), PATIENT);
        fireEvent.click(target);
        await screen.findByText(shows, undefined, PATIENT);
        reader.read();
      }
      expect(reader.offenders()).toEqual([]);
      expectTrueUpdateTexts(reader, kind);
    },
  );

  it.each(LANGS)("the keys tab in %s, both modes, every key source", async (lang) => {
    const reader = new Reader();
    for (const mode of ["hosted", "byok"]) {
      for (const source of ["keychain", "env", "file", null]) {
        localStorage.setItem(PREFS_KEY, JSON.stringify({ onboarding_language: lang, provider_mode: mode }));
        shellWithCommands().on("api_key_status", () => ({ present: source !== null, source }));
        render(<ProviderModePanel onChange={() => {}} />);
        await waitFor(
          () => expect(screen.getAllByRole("button", { name: KEY_TEXTS[lang].clear })[0]).toBeVisible(),
          PATIENT,
        );
        if (source !== null) await screen.findAllByPlaceholderText(/^(•|ENV|loaded|로컬)/, undefined, PATIENT);
        reader.read();
        cleanup();
      }
    }
    expect(reader.offenders()).toEqual([]);
  });

  it.each([
    ["hosted", "package"],
    ["byok", "byHand"],
  ] as const)("the settings sheet's tabs and footnote, %s, installed %s", async (mode, kind) => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ provider_mode: mode }));
    installedAs(shellWithCommands(), kind)
      .on("accessibility_status", () => false)
      .on("open_accessibility_settings", () => null)
      .on("storage_status", () => ({
        app_data_dir: "/home/u/.local/share/app.murlowen.desktop",
        audio_dir: "/home/u/.local/share/app.murlowen.desktop/audio",
        audio_bytes: 2048,
        database_bytes: 4096,
      }));
    const reader = new Reader();
    render(<SettingsSheet onClose={() => {}} onChange={() => {}} />);
    const dialog = screen.getByRole("dialog");
    await screen.findByText(/login keyring/, undefined, PATIENT);
    reader.read();
    for (const [tab, loaded] of [
      ["Recording", "필요함"],
      ["Storage", "Audio directory: "],
      ["About", "v0.2.7"],
      ["About", kind === "package" ? "package manager installs" : "on launch\\.$"],
    ]) {
      fireEvent.click(within(dialog).getByRole("tab", { name: tab }));
      await screen.findByText(new RegExp(loaded), undefined, PATIENT);
      reader.read();
    }
    expect(reader.offenders()).toEqual([]);
  });

  it("every view of the workspace: library, recording, detail, dictations, and the empty library", async () => {
    shellWithCommands();
    const reader = new Reader();
    render(<WorkspaceHarness initial={[MEETING]} />);
    await screen.findByText("1 meeting · 10m 0s", undefined, PATIENT);
    reader.read();
    fireEvent.click(screen.getByRole("button", { name: /Record/ }));
    await screen.findByText("Idle", undefined, PATIENT);
    reader.read();
    fireEvent.click(screen.getByRole("button", { name: /All meetings/ }));
    fireEvent.click(await screen.findByText("Meeting · 09:05", undefined, PATIENT));
    await screen.findByText(NOTE.tldr, undefined, PATIENT);
    reader.read();
    fireEvent.click(screen.getByRole("button", { name: /받아쓰기 기록/ }));
    await waitFor(() => expect(document.querySelector(".dictation-list, .dictation-view")).not.toBeNull(), PATIENT);
    reader.read();
    cleanup();
    shellWithCommands();
    render(<WorkspaceHarness />);
    await screen.findByText("no meetings yet", undefined, PATIENT);
    reader.read();
    expect(reader.offenders()).toEqual([]);
  });

  it.each(LANGS.flatMap((lang) => KINDS.map((kind) => [lang, kind] as const)))(
    "the update sheet in %s, installed %s: every phase, optional and mandatory",
    (lang, kind) => {
      shellWithCommands();
      const reader = new Reader();
      for (const phase of ["prompt", "downloading", "error"] as UpdatePhase[]) {
        for (const mandatory of [false, true]) {
          render(
            <UpdateSheet
              version="0.3.0"
              notes={"### Murlowen 0.3.0"}
              mandatory={mandatory}
              phase={phase}
              progress={null}
              error={phase === "error" ? "network timeout" : null}
              installKind={kind}
              lang={lang}
              onInstall={() => {}}
              onLater={() => {}}
              onRetry={() => {}}
            />,
          );
          reader.read();
          cleanup();
        }
      }
      expect(reader.offenders()).toEqual([]);
      if (kind === "package") expectTrueUpdateTexts(reader, kind);
      // An English sheet holds no Korean line, as a Korean one holds its own texts.
      if (lang === "en") expect(reader.matching(/[\uac00-\ud7a3]/)).toEqual([]);
      else expect(reader.matching(new RegExp(UPDATE_TEXTS.ko.later))).not.toEqual([]);
    },
  );

  it("the component gallery and the update sheet's previews", async () => {
    const reader = new Reader();
    render(<Gallery />);
    reader.read();
    cleanup();
    for (const variant of ["", "mandatory", "downloading", "error"]) {
      shellWithCommands();
      render(<UpdatePreview variant={variant} />);
      await act(async () => {});
      reader.read();
      cleanup();
    }
    expect(reader.offenders()).toEqual([]);
  });
});
