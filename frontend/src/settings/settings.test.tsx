import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { AppRoot } from "../components/AppRoot";
import { readFlags } from "../flags";
import { PREFS_KEY, readPreferences } from "../prefs/preferences";
import { shellWithCommands } from "../test-support";
import { AboutPane } from "./AboutPane";
import { ProviderModePanel } from "./KeysTab";
import { AX_TODO, RecordingSettings } from "./RecordingSettings";
import { formatBytes, StorageSettings } from "./StorageSettings";

describe("size format", () => {
  it.each([
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.00 KB"],
    [10_240, "10.0 KB"],
    [1_048_576, "1.00 MB"],
    [1536 * 1024 ** 4, "1536.0 TB"],
  ])("%s bytes → %s", (n, text) => expect(formatBytes(n)).toBe(text));
});

describe("keys tab", () => {
  it("sends keys as typed, refuses blanks, and reports saves and clears", async () => {
    const bridge = shellWithCommands();
    bridge
      .on("api_key_status", (a) => ({
        present: a.name === "MURLOWEN_RELAY_TOKEN",
        source: a.name === "MURLOWEN_RELAY_TOKEN" ? "env" : null,
      }))
      .on("save_api_key", () => null)
      .on("verify_api_key", () => {
        throw "401 Unauthorized";
      })
      .on("clear_api_key", () => null);
    const onChange = vi.fn();
    render(<ProviderModePanel onChange={onChange} />);
    const input = await screen.findByPlaceholderText("ENV에서 불러옴 (여기에 저장하면 덮어쓰기)");
    fireEvent.change(input, { target: { value: "   " } });
    expect(screen.getByRole("button", { name: "검증" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "저장" })).toBeDisabled();
    fireEvent.change(input, { target: { value: "tok " } });
    fireEvent.click(screen.getByRole("button", { name: "검증" }));
    expect(await screen.findByText("401 Unauthorized")).toBeInTheDocument();
    expect(screen.getByText("확인 필요")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "저장" }));
    expect(await screen.findByText("로그인 키 모음에 저장했습니다. 다음 녹음부터 적용됩니다.")).toBeInTheDocument();
    expect(bridge.callsOf("save_api_key")).toEqual([{ name: "MURLOWEN_RELAY_TOKEN", value: "tok " }]);
    expect(bridge.callsOf("verify_api_key")).toEqual([{ name: "MURLOWEN_RELAY_TOKEN", value: "tok " }]);
    fireEvent.click(screen.getByRole("button", { name: "삭제" }));
    expect(await screen.findByText("로그인 키 모음에서 삭제했습니다.")).toBeInTheDocument();
    expect(onChange).toHaveBeenCalledTimes(2);
    expect(bridge.callsOf("api_key_status")).toHaveLength(9);
  });

  it("offers Clear only for a key that some source provides", async () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ provider_mode: "byok", onboarding_language: "en" }));
    const bridge = shellWithCommands();
    bridge.on("api_key_status", (a) => ({
      present: a.name === "SONIOX_API_KEY",
      source: a.name === "SONIOX_API_KEY" ? "keychain" : null,
    }));
    render(<ProviderModePanel onChange={() => {}} />);
    const stored = await screen.findByPlaceholderText("•••••••••••••••••••• stored in the login keyring");
    const soniox = stored.closest(".key-field") as HTMLElement;
    const upstage = screen.getByPlaceholderText("paste key").closest(".key-field") as HTMLElement;
    expect(within(soniox).getByRole("button", { name: "Clear" })).toBeEnabled();
    expect(within(upstage).getByRole("button", { name: "Clear" })).toBeDisabled();
  });

  it.each([
    ["ko", "키링이 잠겨 있거나 응답하지 않아"],
    ["en", "The keyring is locked or not answering"],
  ])("says when the keyring stands in the way (%s), and only then", async (lang, text) => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ provider_mode: "hosted", onboarding_language: lang }));
    const bridge = shellWithCommands();
    bridge.on("api_key_status", () => ({ present: false, source: null, keyring: "unavailable" }));
    const { unmount } = render(<ProviderModePanel onChange={() => {}} />);
    expect(await screen.findByText((t) => t.startsWith(text))).toBeInTheDocument();
    unmount();
    bridge.on("api_key_status", () => ({ present: false, source: null }));
    render(<ProviderModePanel onChange={() => {}} />);
    await waitFor(() => expect(bridge.callsOf("api_key_status").length).toBe(6));
    expect(screen.queryByText((t) => t.startsWith(text))).toBeNull();
  });

  it("a token typed in hosted mode never reaches a key field of the other mode", async () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ onboarding_language: "en" }));
    const bridge = shellWithCommands();
    bridge
      .on("api_key_status", () => ({ present: false, source: null }))
      .on("verify_api_key", () => {
        throw "token refused";
      });
    render(<ProviderModePanel onChange={() => {}} />);
    fireEvent.change(screen.getByLabelText("Murlowen Relay Token"), { target: { value: "relay-secret" } });
    fireEvent.click(screen.getByRole("button", { name: "Verify" }));
    expect(await screen.findByText("token refused")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("radio", { name: /BYOK/ }));
    for (const label of ["Soniox API Key", "Upstage API Key"]) {
      const field = screen.getByLabelText(label).closest(".key-field") as HTMLElement;
      expect(screen.getByLabelText(label)).toHaveValue("");
      expect(within(field).queryByText("token refused")).toBeNull();
      expect(within(field).getByRole("button", { name: "Save" })).toBeDisabled();
    }
    fireEvent.click(screen.getByRole("radio", { name: /Hosted/ }));
    expect(screen.getByLabelText("Murlowen Relay Token")).toHaveValue("");
    expect(bridge.callsOf("save_api_key")).toEqual([]);
  });

  it("switching modes writes the preference and re-runs the key check each time", async () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ onboarding_completed: true }));
    const bridge = shellWithCommands();
    render(<AppRoot flags={readFlags("")} />);
    fireEvent.click(screen.getByRole("button", { name: "⚙ Settings" }));
    const dialog = await screen.findByRole("dialog", { name: "Settings" });
    await waitFor(() => expect(bridge.callsOf("api_key_status").length).toBeGreaterThanOrEqual(4));
    const before = bridge.callsOf("api_key_status").filter((a) => a.name === "SONIOX_API_KEY").length;
    fireEvent.click(within(dialog).getByRole("radio", { name: /BYOK/ }));
    expect(readPreferences().provider_mode).toBe("byok");
    expect(within(dialog).getByText(/Both keys are stored in the login keyring\./)).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("radio", { name: /Hosted/ }));
    expect(readPreferences().provider_mode).toBe("hosted");
    await waitFor(() =>
      expect(bridge.callsOf("api_key_status").filter((a) => a.name === "SONIOX_API_KEY").length).toBe(before + 1),
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("storage tab", () => {
  it("shows the figures and cleans up only when confirmed, with the slider's days", async () => {
    const bridge = shellWithCommands();
    const status = { app_data_dir: "/d", audio_dir: "/d/audio", audio_bytes: 10_240, database_bytes: 512 };
    bridge.on("storage_status", () => status).on("cleanup_old_audio", () => ({ ...status, audio_bytes: 1024 }));
    const answers = [false, true];
    const confirm = vi.fn(() => answers.shift()!);
    render(<StorageSettings confirm={confirm} />);
    expect(await screen.findByText("10.0 KB")).toBeInTheDocument();
    expect(screen.getByText("Audio directory: /d/audio")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Audio retention"), { target: { value: "7" } });
    expect(readPreferences().audio_retention_days).toBe(7);
    fireEvent.click(screen.getByRole("button", { name: "Clean up old audio" }));
    expect(bridge.callsOf("cleanup_old_audio")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Clean up old audio" }));
    expect(confirm).toHaveBeenLastCalledWith(
      "Delete local audio files older than 7 days? Transcripts and notes stay in Murlowen.",
    );
    expect(await screen.findByText("1.00 KB")).toBeInTheDocument();
    expect(bridge.callsOf("cleanup_old_audio")).toEqual([{ retentionDays: 7 }]);
  });

  it("the analytics switch writes the preference at once", () => {
    shellWithCommands().on("storage_status", () => {
      throw "no data dir";
    });
    render(<StorageSettings confirm={() => false} />);
    fireEvent.click(screen.getByRole("switch", { name: "사용 통계 보내기" }));
    expect(readPreferences().analytics_enabled).toBe(false);
  });
});

describe("about tab", () => {
  it.each([
    ["a rating without text", 4, "", { rating: 4, body: "" }],
    ["text without a rating", 0, "  좋아요  ", { rating: null, body: "좋아요" }],
  ])("sends %s", async (_, stars, text, expected) => {
    const bridge = shellWithCommands();
    bridge.on("submit_review", () => null);
    render(<AboutPane />);
    expect(await screen.findByText("v0.2.7")).toBeInTheDocument();
    if (stars) fireEvent.click(screen.getByRole("button", { name: `${stars}점` }));
    if (text) fireEvent.change(screen.getByRole("textbox"), { target: { value: text } });
    fireEvent.click(screen.getByRole("button", { name: "보내기" }));
    expect(await screen.findByText("보내주셔서 감사합니다.")).toBeInTheDocument();
    expect(bridge.callsOf("submit_review")).toEqual([expected]);
  });

  it("reports the update check", async () => {
    const bridge = shellWithCommands();
    bridge.on("plugin:updater|check", () => {
      throw "offline";
    });
    render(<AboutPane />);
    fireEvent.click(screen.getByRole("button", { name: "Check" }));
    expect(await screen.findByText("Update check failed: offline")).toBeInTheDocument();
    bridge.on("plugin:updater|check", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Check" }));
    expect(await screen.findByText("You are on the latest available version.")).toBeInTheDocument();
  });

  it.each([
    ["put in place by hand", false, "Update 0.3.0 is available.", true],
    [
      "installed by the package",
      true,
      "Update 0.3.0 is available: install it with your system's package manager, or get the new package from murlowen.app.",
      false,
    ],
  ])("offers an update to a copy %s as it can be installed", async (_, packaged, text, installable) => {
    const bridge = shellWithCommands();
    bridge.on("plugin:updater|installed_by_package", () => packaged);
    bridge.on("plugin:updater|check", () => ({ version: "0.3.0", currentVersion: "0.2.7" }));
    render(<AboutPane />);
    await waitFor(() => expect(bridge.callsOf("plugin:updater|installed_by_package")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Check" }));
    expect(await screen.findByText(text)).toBeInTheDocument();
    const install = screen.queryByRole("button", { name: "Install" });
    if (installable) expect(install).toBeEnabled();
    else expect(install).toBeNull();
  });
});

describe("recording tab", () => {
  it("the dictation row follows readiness and, when not ready, says what to do instead of opening settings", async () => {
    const bridge = shellWithCommands().on("accessibility_status", () => false);
    render(<RecordingSettings />);
    expect(await screen.findByText("키보드 접근 · 필요함")).toBeInTheDocument();
    expect(screen.getByText(AX_TODO)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "설정 열기" })).toBeNull();
    act(() => bridge.dispatch("dictation_ax", true));
    expect(await screen.findByText("키보드 접근 · 허용됨 ✓")).toBeInTheDocument();
    expect(screen.queryByText(AX_TODO)).toBeNull();
    act(() => bridge.dispatch("dictation_ax", false));
    expect(await screen.findByText(AX_TODO)).toBeInTheDocument();
    expect(bridge.callsOf("open_accessibility_settings")).toEqual([]);
  });
});
