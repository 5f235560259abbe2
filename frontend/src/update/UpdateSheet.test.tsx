import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { shellWithCommands } from "../test-support";
import type { InstallKind } from "./installKind";
import { UPDATE_TEXTS, type UpdateLang } from "./texts";
import type { UpdatePhase } from "./update";
import { MANUAL_DOWNLOAD_URL, UpdateSheet } from "./UpdateSheet";

const LANGS: UpdateLang[] = ["ko", "en"];
const PHASES: UpdatePhase[] = ["prompt", "downloading", "error"];

function show(lang: UpdateLang, installKind: InstallKind, mandatory: boolean, phase: UpdatePhase) {
  const actions = { onInstall: vi.fn(), onLater: vi.fn(), onRetry: vi.fn() };
  render(
    <UpdateSheet
      version="0.3.0"
      notes={null}
      mandatory={mandatory}
      phase={phase}
      progress={phase === "downloading" ? { downloaded: 1, contentLength: 4, finished: false } : null}
      error={phase === "error" ? "network timeout" : null}
      installKind={installKind}
      lang={lang}
      {...actions}
    />,
  );
  const buttons = within(screen.getByRole("dialog"))
    .queryAllByRole("button")
    .map((b) => b.textContent);
  return { actions, buttons };
}

describe("the update sheet by how this copy was installed", () => {
  const cases = LANGS.flatMap((lang) => [false, true].map((mandatory) => [lang, mandatory] as const));

  it.each(cases)("a copy put in place by hand, in %s, mandatory %s: installs itself", (lang, mandatory) => {
    const t = UPDATE_TEXTS[lang];
    const { actions, buttons } = show(lang, "byHand", mandatory, "prompt");
    expect(buttons).toEqual(mandatory ? [t.install] : [t.later, t.install]);
    expect(screen.queryByText(t.mandatory) !== null).toBe(mandatory);
    fireEvent.click(screen.getByRole("button", { name: t.install }));
    expect(actions.onInstall).toHaveBeenCalledTimes(1);
  });

  it.each(cases)(
    "a copy from the package, in %s, mandatory %s: says how to get the version, offers no install and never locks the user out",
    async (lang, mandatory) => {
      const bridge = shellWithCommands().on("plugin:opener|open_url", () => null);
      const t = UPDATE_TEXTS[lang];
      for (const phase of PHASES) {
        const { actions, buttons } = show(lang, "package", mandatory, phase);
        // Only what can work: later, and the new package from the site.
        expect(buttons).toEqual([t.later, t.package.download]);
        expect(screen.getByText(t.package.how)).toBeInTheDocument();
        expect(screen.queryByText(t.package.mandatory) !== null).toBe(mandatory);
        for (const never of [t.mandatory, t.install, t.downloading, t.failed]) {
          expect(screen.queryByText(new RegExp(never))).toBeNull();
        }
        fireEvent.click(screen.getByRole("button", { name: t.package.download }));
        fireEvent.click(screen.getByRole("button", { name: t.later }));
        expect(actions.onLater).toHaveBeenCalledTimes(1);
        expect(actions.onInstall).not.toHaveBeenCalled();
        expect(actions.onRetry).not.toHaveBeenCalled();
        cleanup();
      }
      expect(bridge.callsOf("plugin:opener|open_url")).toEqual(
        PHASES.map(() => expect.objectContaining({ url: MANUAL_DOWNLOAD_URL })),
      );
    },
  );

  it.each(LANGS)("a copy put in place by hand shows its download in %s", (lang) => {
    const t = UPDATE_TEXTS[lang];
    show(lang, "byHand", true, "downloading");
    expect(screen.getByText(`${t.downloading} 25%`)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: t.preparing })).toBeDisabled();
  });
});
