import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { OnboardingSheet } from "../onboarding/OnboardingSheet";
import { PREFS_KEY } from "../prefs/preferences";
import { AboutPane } from "../settings/AboutPane";
import { shellWithCommands } from "../test-support";
import { UpdatePreview } from "../update/UpdateSheet";
import { OPEN_FAILED, type LinkLang } from "./openLink";

function onboardingModels(lang: LinkLang) {
  localStorage.setItem(PREFS_KEY, JSON.stringify({ onboarding_language: lang }));
  render(<OnboardingSheet onClose={() => {}} />);
  fireEvent.click(screen.getByRole("button", { name: new RegExp(`03 ${lang === "ko" ? "모델" : "Models"}`) }));
}

const CASES: [string, () => void, string, string, LinkLang][] = [
  ["onboarding's pricing link, Korean", () => onboardingModels("ko"), "가격 보기", "https://soniox.com/pricing", "ko"],
  ["onboarding's pricing link, English", () => onboardingModels("en"), "Pricing", "https://soniox.com/pricing", "en"],
  ["About's site link", () => render(<AboutPane />), "murlowen.app", "https://murlowen.app", "en"],
  [
    "the update sheet's download",
    () => render(<UpdatePreview variant="error" />),
    "수동 다운로드",
    "https://murlowen.app",
    "ko",
  ],
];

describe("a link that no browser opens", () => {
  it.each(CASES)("%s says so beside it, and clears once a browser opens it", async (_, show, button, url, lang) => {
    let browser = false;
    shellWithCommands().on("plugin:opener|open_url", () => {
      if (!browser) throw `cannot open ${url}: no default web browser is set to open https addresses`;
      return null;
    });
    show();
    const link = () => screen.getAllByRole("button", { name: button })[0];
    fireEvent.click(link());
    const message = await screen.findByText(OPEN_FAILED[lang](url));
    // Beside the link that was clicked: in the same card or row.
    expect(message.parentElement?.contains(link())).toBe(true);
    browser = true;
    fireEvent.click(link());
    await waitFor(() => expect(screen.queryByText(OPEN_FAILED[lang](url))).toBeNull());
  });
});
