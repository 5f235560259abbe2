export { SettingsSheet } from "../settings/SettingsSheet";
export { OnboardingSheet } from "../onboarding/OnboardingSheet";
