// The settings and onboarding sheets come with their own work; until then an open sheet draws
// nothing and the workspace stays usable.

export interface SettingsSheetProps {
  onClose: () => void;
  onChange: () => void;
}

export function SettingsSheet(_props: SettingsSheetProps) {
  return null;
}

export function OnboardingSheet(_props: { onClose: () => void }) {
  return null;
}
