import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppRoot } from "../components/AppRoot";
import { readFlags } from "../flags";
import { PREFS_KEY, readPreferences } from "../prefs/preferences";
import { shellWithCommands } from "../test-support";
import { OnboardingSheet } from "./OnboardingSheet";

const status = (microphone: string, screen_recording: string) => ({ microphone, screen_recording });

afterEach(() => vi.useRealTimers());

describe("onboarding", () => {
  it("opens on a first start only after the key check has answered", async () => {
    const bridge = shellWithCommands();
    let answer: (v: unknown) => void = () => {};
    bridge
      .on("api_key_status", () => new Promise((r) => (answer = r)))
      .on("recording_permission_status", () => status("granted", "granted"));
    render(<AppRoot flags={readFlags("")} />);
    await act(async () => {});
    expect(screen.queryByText("첫 설치 체크리스트")).toBeNull();
    await act(async () => answer({ present: true, source: "keychain" }));
    expect(await screen.findByText("첫 설치 체크리스트")).toBeInTheDocument();
  });

  it("with both permissions granted the start button completes onboarding", async () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ onboarding_language: "en" }));
    shellWithCommands().on("recording_permission_status", () => status("granted", "granted"));
    const onClose = vi.fn();
    render(<OnboardingSheet onClose={onClose} />);
    fireEvent.click(screen.getByRole("button", { name: /04 Ready/ }));
    const start = screen.getByRole("button", { name: "Start using Murlowen" });
    await waitFor(() => expect(start).toBeEnabled());
    fireEvent.click(start);
    expect(readPreferences()).toMatchObject({ onboarding_completed: true, onboarding_language: "en" });
    expect(onClose).toHaveBeenCalled();
  });

  it("without system audio the start stays disabled, but finishing later completes", async () => {
    shellWithCommands().on("recording_permission_status", () => status("granted", "not_determined"));
    const onClose = vi.fn();
    render(<OnboardingSheet onClose={onClose} />);
    fireEvent.click(screen.getByRole("button", { name: /02 권한/ }));
    expect(await screen.findByText("회의를 녹음하려면 두 권한을 모두 허용해야 합니다.")).toBeInTheDocument();
    expect(screen.getByText("아직 안 물어봄")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: /04 완료/ }));
    expect(screen.getByRole("button", { name: "Murlowen 시작하기" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Murlowen 시작하기" })).toHaveAttribute(
      "title",
      "회의를 녹음하려면 마이크 권한을 허용하고 시스템 오디오를 먼저 확인해 주세요.",
    );
    fireEvent.click(screen.getByRole("button", { name: "나중에 마치기" }));
    expect(readPreferences().onboarding_completed).toBe(true);
    expect(onClose).toHaveBeenCalled();
  });

  it("a request shows its sent text for 800 ms, then the check replaces it; a language switch retranslates", async () => {
    vi.useFakeTimers();
    const bridge = shellWithCommands();
    bridge
      .on("recording_permission_status", () => status("granted", "denied"))
      .on("request_screen_recording_permission", () => status("granted", "denied"))
      .on("open_screen_recording_settings", () => null);
    render(<OnboardingSheet onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: /02 권한/ }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    fireEvent.click(screen.getByRole("button", { name: "시스템 오디오 확인" }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(screen.getByText(/^시스템 오디오를 다시 확인했습니다/)).toBeInTheDocument();
    await act(async () => void (await vi.advanceTimersByTimeAsync(800)));
    expect(screen.getByText("회의를 녹음하려면 두 권한을 모두 허용해야 합니다.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "소리 출력 설정 열기" }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(screen.getByText("소리 설정을 열었습니다. 장치를 고른 뒤 Murlowen로 돌아와 주세요.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "EN" }));
    expect(screen.getByText("Grant both permissions before recording a meeting.")).toBeInTheDocument();
    expect(readPreferences().onboarding_language).toBe("en");
    const checks = bridge.callsOf("recording_permission_status").length;
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(bridge.callsOf("recording_permission_status")).toHaveLength(checks + 1);
  });

  it("a failed check shows its prefix and the error", async () => {
    shellWithCommands().on("recording_permission_status", () => {
      throw "audio server unreachable";
    });
    render(<OnboardingSheet onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: /02 권한/ }));
    expect(await screen.findByText("권한 상태를 확인하지 못했습니다: audio server unreachable")).toBeInTheDocument();
  });
});
