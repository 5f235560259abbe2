// Every text of the update sheet, in both languages. A copy from the package is updated by the
// system's package manager: its sheet says how to get the new version and offers nothing the
// in-app install would refuse.

export type UpdateLang = "ko" | "en";

export const UPDATE_TEXTS = {
  ko: {
    required: "Required update",
    available: "Update available",
    mandatory: "이 버전은 필수 업데이트입니다. 계속하려면 설치해 주세요.",
    downloading: "다운로드 중…",
    failed: "자동 업데이트에 실패했습니다",
    failedHint: "잠시 후 다시 시도하거나, 아래에서 직접 받아 설치할 수 있습니다.",
    retry: "다시 시도",
    manual: "수동 다운로드",
    later: "나중에",
    install: "설치하고 재시작",
    preparing: "설치 준비 중…",
    package: {
      how: "패키지로 설치한 Murlowen는 시스템의 패키지 관리자가 업데이트합니다. 패키지 관리자로 업데이트하거나, Murlowen 사이트에서 새 패키지를 받아 설치해 주세요.",
      mandatory: "이 버전은 필수 업데이트입니다. 되도록 빨리 설치해 주세요.",
      download: "새 패키지 받기",
    },
  },
  en: {
    required: "Required update",
    available: "Update available",
    mandatory: "This version is a required update. Install it to continue.",
    downloading: "Downloading…",
    failed: "The automatic update failed",
    failedHint: "Try again in a moment, or download and install it yourself below.",
    retry: "Try again",
    manual: "Download manually",
    later: "Later",
    install: "Install and restart",
    preparing: "Preparing to install…",
    package: {
      how: "Murlowen was installed from a package, so your system's package manager updates it. Update it there, or download the new package from the Murlowen site and install it.",
      mandatory: "This version is a required update. Please install it soon.",
      download: "Get the new package",
    },
  },
} as const;
