// Every text of the first-run sheet, in both of its languages.

export type OnboardingLang = "ko" | "en";

export const ONBOARDING_TEXTS = {
  ko: {
    steps: ["시작", "권한", "모델", "완료"],
    railLabel: "온보딩 단계",
    // The update texts by how this copy was installed: a copy from the package is updated by the
    // package manager, one installed by hand by itself. The card is the welcome step's fourth,
    // the check line the finish step's third.
    updates: {
      byHand: {
        railNote: "첫 실행 체크리스트를 마치면 Murlowen는 서명된 릴리스 피드로 스스로 업데이트합니다.",
        card: [
          "4 · 업데이트",
          "배포 빌드는 Murlowen 사이트의 /latest.json을 확인하고 서명된 업데이트를 자동으로 설치할 수 있습니다.",
        ],
        check: ["업데이트", "서명된 업데이트 피드가 설정되어 있습니다"],
      },
      package: {
        railNote: "첫 실행 체크리스트를 마치면 Murlowen는 시스템의 패키지 관리자로 업데이트됩니다.",
        card: [
          "4 · 업데이트",
          "패키지로 설치한 Murlowen는 시스템의 패키지 관리자가 다른 소프트웨어와 함께 업데이트합니다.",
        ],
        check: ["업데이트", "시스템의 패키지 관리자가 설치합니다"],
      },
    },
    kicker: "첫 설치 체크리스트",
    later: "나중에 마치기",
    back: "이전",
    next: "계속",
    start: "Murlowen 시작하기",
    startDisabled: "회의를 녹음하려면 마이크 권한을 허용하고 시스템 오디오를 먼저 확인해 주세요.",
    checking: "권한 상태를 확인하는 중…",
    ready: "녹음 권한이 준비됐습니다.",
    needed: "회의를 녹음하려면 두 권한을 모두 허용해야 합니다.",
    checkFailed: "권한 상태를 확인하지 못했습니다: ",
    micSent: "마이크 권한 요청을 보냈습니다. 이전에 거부했다면 데스크톱의 소리 설정을 열어 주세요.",
    screenSent: "시스템 오디오를 다시 확인했습니다. Linux에서는 권한 없이 소리 출력만 있으면 됩니다.",
    requestFailed: "권한 요청에 실패했습니다: ",
    settingsOpened: "소리 설정을 열었습니다. 장치를 고른 뒤 Murlowen로 돌아와 주세요.",
    settingsFailed: "소리 설정을 열지 못했습니다: ",
    welcomeTitle: "회의 녹음을 네 단계로 차분하게 설정합니다.",
    welcomeLede:
      "Murlowen는 오디오와 회의록을 이 컴퓨터에 저장합니다. STT와 노트 생성은 Murlowen가 무료로 제공합니다(베타). 로컬 LLM 다운로드나 별도 키 설정이 필요 없습니다.",
    cards: [
      [
        "1 · 권한",
        "마이크와 시스템 오디오를 하나씩 확인합니다. 장치를 골라야 하면 바로 데스크톱의 소리 설정으로 이동합니다.",
      ],
      [
        "2 · 모델",
        "무거운 모델 다운로드가 없습니다. 이번 릴리스는 Soniox stt-rt-v4와 Upstage solar-pro3만 고정해 사용합니다.",
      ],
      ["3 · 무료 제공", "STT와 한국어 노트 생성은 Murlowen가 무료로 제공합니다(베타). 키를 따로 넣을 필요가 없습니다."],
    ],
    permTitle: "녹음 권한을 단계별로 허용해 주세요.",
    permLede:
      "Linux에는 권한 프롬프트가 없고 소리 서버가 녹음을 허용합니다. 장치가 없다면 설정 버튼이 데스크톱의 소리 설정을 바로 엽니다.",
    micTitle: "마이크",
    micBody: "내 목소리를 녹음하는 데 필요합니다. 이 권한이 없으면 마이크 입력은 무음으로 들어옵니다.",
    micRequest: "마이크 권한 요청",
    micSettings: "마이크 설정 열기",
    screenTitle: "시스템 오디오 / 소리 출력",
    screenBody:
      "Linux에서는 권한이 필요 없습니다. Murlowen는 소리 서버의 출력 모니터에서 컴퓨터가 재생하는 소리만 녹음하고 화면은 캡처하지 않습니다.",
    screenRequest: "시스템 오디오 확인",
    screenSettings: "소리 출력 설정 열기",
    recheck: "다시 확인",
    working: "처리 중…",
    states: {
      granted: "허용됨",
      denied: "거부됨",
      restricted: "제한됨",
      not_determined: "아직 안 물어봄",
      unknown: "알 수 없음",
    },
    modelsTitle: "이번 릴리스의 모델 설정은 자동입니다.",
    modelsLede:
      "로컬 용량 증가와 사용자 혼란을 막기 위해 첫 실행 때 LLM/STT 파일을 설치하지 않습니다. 모든 모델 호출은 Murlowen가 처리합니다.",
    sttRequired: "실시간 회의록 필수",
    sttBody:
      "마이크와 시스템 오디오 chunk를 Soniox stt-rt-v4로 스트리밍합니다. 시스템/마이크 endpointing을 분리하기 위해 두 세션을 씁니다.",
    llmRequired: "한국어 노트 필수",
    llmBody: "Upstage Solar Pro 3가 TL;DR, outline, one-pager, quote, final note를 생성합니다.",
    model: "모델",
    pricing: "가격 보기",
    boxTitle: "로컬 모델 다운로드 없음",
    boxBody:
      "이 빌드에는 Ollama, Whisper, Gemini, OpenRouter, 번들 오픈소스 모델이 숨어 있지 않습니다. 네트워크 연결만 있으면 바로 사용할 수 있습니다.",
    finishTitle: "이제 Murlowen를 사용할 준비가 됐습니다.",
    finishLede:
      "저장 정책은 언제든 Settings에서 바꿀 수 있습니다. 녹음은 마이크와 시스템 오디오가 준비됐을 때 가장 안정적입니다.",
    checks: [
      ["녹음 권한", "마이크 + 시스템 오디오"],
      ["모델 라우팅", "Soniox stt-rt-v4 + Upstage solar-pro3"],
      ["사용 통계", "익명 이벤트만 수집 · 회의 내용은 절대 미전송 · Settings에서 끄기 가능"],
    ],
  },
  en: {
    steps: ["Start", "Permissions", "Models", "Ready"],
    railLabel: "Onboarding steps",
    updates: {
      byHand: {
        railNote: "After this first-run checklist, Murlowen keeps itself current from the signed release feed.",
        card: [
          "4 · Updates",
          "The release build checks /latest.json on the Murlowen site and can install signed updates automatically.",
        ],
        check: ["Updates", "The signed updater feed is configured"],
      },
      package: {
        railNote: "After this first-run checklist, your system's package manager keeps Murlowen current.",
        card: [
          "4 · Updates",
          "Installed from the package, Murlowen is updated by your system's package manager along with your other software.",
        ],
        check: ["Updates", "Installed by your system's package manager"],
      },
    },
    kicker: "first install checklist",
    later: "Finish later",
    back: "Back",
    next: "Continue",
    start: "Start using Murlowen",
    startDisabled: "Grant Microphone and check System Audio before recording a meeting.",
    checking: "Checking permissions…",
    ready: "Recording permissions are ready.",
    needed: "Grant both permissions before recording a meeting.",
    checkFailed: "Could not check permissions: ",
    micSent: "Microphone request sent. If it was denied before, open the desktop's Sound settings.",
    screenSent: "System Audio checked again. Linux asks no permission for it, only a sound output.",
    requestFailed: "Permission request failed: ",
    settingsOpened: "Sound settings opened. Return to Murlowen after choosing the device.",
    settingsFailed: "Could not open Sound settings: ",
    welcomeTitle: "Set up meeting capture in four calm steps.",
    welcomeLede:
      "Murlowen stores audio and notes on your computer. STT and note generation are provided free by Murlowen (beta) — no local LLM download, no API keys to configure.",
    cards: [
      [
        "1 · Permissions",
        "Microphone and System Audio are checked one by one, with Sound settings links if a device needs choosing.",
      ],
      [
        "2 · Models",
        "There is nothing heavy to download. Murlowen pins Soniox stt-rt-v4 and Upstage solar-pro3 for this release.",
      ],
      ["3 · Free", "STT and Korean notes are provided free by Murlowen (beta). No keys to enter."],
    ],
    permTitle: "Grant recording permissions step by step.",
    permLede:
      "Linux shows no permission prompts: the sound server lets Murlowen record. If a device is missing, the Settings button opens the desktop's Sound settings.",
    micTitle: "Microphone",
    micBody: "Required to capture your side of the meeting. Without it the microphone delivers silence.",
    micRequest: "Request Microphone",
    micSettings: "Open Microphone Settings",
    screenTitle: "System Audio / Sound Output",
    screenBody:
      "Needs no permission on Linux. Murlowen records what your computer plays from the sound server's output monitor; nothing on screen is captured.",
    screenRequest: "Check System Audio",
    screenSettings: "Open Sound Output Settings",
    recheck: "Recheck",
    working: "Working…",
    states: {
      granted: "allowed",
      denied: "denied",
      restricted: "restricted",
      not_determined: "not asked",
      unknown: "unknown",
    },
    modelsTitle: "Model setup is automatic in this release.",
    modelsLede:
      "To avoid local storage bloat and confusion, Murlowen installs no local LLM/STT files on first launch. All model calls are handled by Murlowen.",
    sttRequired: "Required for realtime transcript",
    sttBody:
      "Streams mic + system audio chunks to Soniox stt-rt-v4. Two sessions keep system and microphone endpointing separate.",
    llmRequired: "Required for Korean notes",
    llmBody: "Upstage Solar Pro 3 generates TL;DR, outline, one-pager, quote, and final note.",
    model: "Model",
    pricing: "Pricing",
    boxTitle: "No local model download",
    boxBody: "No hidden Ollama, Whisper, Gemini, OpenRouter, or bundled models. Just network access and you're ready.",
    finishTitle: "Murlowen is ready enough to ship.",
    finishLede:
      "You can revisit storage from Settings. Recording is best once the microphone and system audio are ready.",
    checks: [
      ["Recording permissions", "Microphone + System Audio"],
      ["Model routing", "Soniox stt-rt-v4 + Upstage solar-pro3"],
      ["Usage analytics", "Anonymous events only · meeting content never sent · turn off in Settings"],
    ],
  },
} as const;
