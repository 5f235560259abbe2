import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { readFlags } from "../flags";
import { OnboardingSheet } from "../onboarding/OnboardingSheet";
import { PREFS_KEY } from "../prefs/preferences";
import { shellWithCommands } from "../test-support";
import { UpdateSheet, type UpdateSheetProps } from "../update/UpdateSheet";
import { AppRoot } from "./AppRoot";

async function openSettings() {
  localStorage.setItem(PREFS_KEY, JSON.stringify({ onboarding_completed: true, onboarding_language: "en" }));
  shellWithCommands();
  render(<AppRoot flags={readFlags("")} />);
  const opener = screen.getByRole("button", { name: "⚙ Settings" });
  opener.focus();
  fireEvent.click(opener);
  const dialog = await screen.findByRole("dialog", { name: "Settings" });
  return { opener, dialog };
}

describe("settings sheet as a dialog", () => {
  it("takes the focus, keeps Tab inside, and gives the focus back when Escape closes it", async () => {
    const user = userEvent.setup();
    const { opener, dialog } = await openSettings();
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    for (let i = 0; i < 30; i++) {
      await user.tab();
      expect(dialog).toContainElement(document.activeElement as HTMLElement);
    }
    const done = within(dialog).getByRole("button", { name: "Done" });
    done.focus();
    await user.tab();
    expect(document.activeElement).toBe(within(dialog).getByRole("tab", { name: "Keys" }));
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(done);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("closes only on a click that starts and ends on the backdrop", async () => {
    const { dialog } = await openSettings();
    const backdrop = dialog.parentElement!;
    const field = within(dialog).getByLabelText("Murlowen Relay Token");
    fireEvent.change(field, { target: { value: "typed token" } });
    // A text selection dragged out of the field ends on the backdrop.
    fireEvent.mouseDown(field);
    fireEvent.mouseUp(backdrop);
    fireEvent.click(backdrop);
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeInTheDocument();
    expect(field).toHaveValue("typed token");
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("the workspace behind an open sheet is inert", async () => {
    const { dialog } = await openSettings();
    expect(document.querySelector(".workspace-frame")).toHaveAttribute("inert");
    fireEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    expect(document.querySelector(".workspace-frame")).not.toHaveAttribute("inert");
  });
});

describe("sheets that may not be put away", () => {
  const update = (over: Partial<UpdateSheetProps>): UpdateSheetProps => ({
    version: "0.3.0",
    notes: null,
    mandatory: false,
    phase: "prompt",
    progress: null,
    error: null,
    installKind: "byHand",
    lang: "ko",
    onInstall: () => {},
    onLater: vi.fn(),
    onRetry: () => {},
    ...over,
  });

  it.each([
    ["an optional update", update({}), 1],
    ["a mandatory update", update({ mandatory: true }), 0],
    ["an update being installed", update({ phase: "downloading" }), 0],
    // Only its package manager installs it: the user is never held behind it.
    ["a mandatory update of a packaged copy", update({ mandatory: true, installKind: "package" }), 1],
  ])("Escape and the backdrop put away %s only when it may be put off", async (_, props, calls) => {
    const user = userEvent.setup();
    render(<UpdateSheet {...props} />);
    const dialog = screen.getByRole("dialog");
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    await user.keyboard("{Escape}");
    fireEvent.mouseDown(dialog.parentElement!);
    fireEvent.click(dialog.parentElement!);
    expect(props.onLater).toHaveBeenCalledTimes(calls * 2);
  });

  it("onboarding ignores Escape and keeps the focus", async () => {
    const user = userEvent.setup();
    shellWithCommands().on("recording_permission_status", () => ({
      microphone: "granted",
      screen_recording: "granted",
    }));
    const onClose = vi.fn();
    render(<OnboardingSheet onClose={onClose} />);
    const dialog = screen.getByRole("dialog");
    await user.keyboard("{Escape}");
    for (let i = 0; i < 15; i++) await user.tab();
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    expect(onClose).not.toHaveBeenCalled();
  });
});
