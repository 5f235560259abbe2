// The onboarding sheet comes with its own work; until then an open sheet draws nothing.

export { SettingsSheet } from "../settings/SettingsSheet";

export function OnboardingSheet(_props: { onClose: () => void }) {
  return null;
}
