// Anonymous product analytics: five events, the app version as a super property, off when the
// user opts out. A build whose project key is a placeholder never loads the client at all.
import { readPreferences } from "../prefs/preferences";
import { appVersion } from "../shell/client";

export const POSTHOG_PROJECT_KEY = "phc_REPLACE_WITH_PROJECT_KEY_0000000000000000000";
export const POSTHOG_API_HOST = "https://us.i.posthog.com";

export const CLIENT_OPTIONS = {
  api_host: POSTHOG_API_HOST,
  defaults: "2025-05-24",
  person_profiles: "identified_only",
  autocapture: false,
  capture_pageview: false,
  capture_pageleave: false,
  disable_session_recording: true,
  disable_surveys: true,
  respect_dnt: true,
} as const;

/** The part of the analytics client used here. */
export interface AnalyticsClient {
  init(key: string, options: Record<string, unknown>): unknown;
  opt_out_capturing(): void;
  opt_in_capturing(): void;
  register(props: Record<string, unknown>): void;
  capture(event: string, props?: Record<string, unknown>): unknown;
}

export interface AnalyticsDeps {
  projectKey: string;
  loadClient: () => Promise<AnalyticsClient>;
  version: () => Promise<string>;
}

export function durationBucket(seconds: number): string {
  const n = Math.floor(seconds);
  if (n < 60) return "lt_1m";
  if (n < 300) return "1_5m";
  if (n < 900) return "5_15m";
  if (n < 1800) return "15_30m";
  if (n < 3600) return "30_60m";
  return "gt_60m";
}

export function createAnalytics(deps: AnalyticsDeps) {
  const configured = !deps.projectKey.includes("REPLACE");
  let started = false;
  let client: AnalyticsClient | undefined;

  const send = (event: string, props: Record<string, unknown>) => {
    if (!started || !configured || !client) return;
    try {
      client.capture(event, { ...props, provider_mode: readPreferences().provider_mode });
    } catch {
      // A failing client never reaches the user.
    }
  };

  return {
    configured,
    async start(): Promise<void> {
      if (started || !configured) return;
      started = true;
      try {
        client = await deps.loadClient();
        client.init(deps.projectKey, { ...CLIENT_OPTIONS });
        if (!readPreferences().analytics_enabled) client.opt_out_capturing();
      } catch {
        started = false;
        client = undefined;
        return;
      }
      try {
        const version = await deps.version();
        client.register({ app_version: version });
      } catch {
        // Without the version the events still go out.
      }
    },
    setEnabled(value: boolean): void {
      if (!configured || !client) return;
      try {
        if (value) client.opt_in_capturing();
        else client.opt_out_capturing();
      } catch {
        // Ignored: the preference still holds the choice for the next start.
      }
    },
    appOpened: () => send("app_opened", {}),
    onboardingCompleted: () => send("onboarding_completed", { language: readPreferences().onboarding_language }),
    recordingStarted: () => send("recording_started", {}),
    recordingStopped: (durationSec: number) =>
      send("recording_stopped", { duration_bucket: durationBucket(durationSec) }),
    noteGenerated: () => send("note_generated", {}),
  };
}

export type Analytics = ReturnType<typeof createAnalytics>;

export const analytics: Analytics = createAnalytics({
  projectKey: POSTHOG_PROJECT_KEY,
  loadClient: async () => (await import("posthog-js")).default as unknown as AnalyticsClient,
  version: appVersion,
});
