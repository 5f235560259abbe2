import { describe, expect, it, vi } from "vitest";
import { PREFS_KEY } from "../prefs/preferences";
import { CLIENT_OPTIONS, createAnalytics, durationBucket, type AnalyticsClient } from "./analytics";

const CONFIGURED_KEY = "phc_" + "a1".repeat(22);

function fakeClient() {
  const log: string[] = [];
  const client: AnalyticsClient & { log: string[]; captured: [string, Record<string, unknown> | undefined][] } = {
    log,
    captured: [],
    init: vi.fn((key: string) => log.push(`init ${key.slice(0, 4)}`)),
    opt_out_capturing: vi.fn(() => log.push("opt_out")),
    opt_in_capturing: vi.fn(() => log.push("opt_in")),
    register: vi.fn((p: Record<string, unknown>) => log.push(`register ${JSON.stringify(p)}`)),
    capture: vi.fn((e: string, p?: Record<string, unknown>) => {
      log.push(`capture ${e}`);
      client.captured.push([e, p]);
    }),
  };
  return client;
}

function setup(projectKey: string, version: () => Promise<string> = async () => "0.2.7") {
  const client = fakeClient();
  const loadClient = vi.fn(async () => client);
  return { client, loadClient, analytics: createAnalytics({ projectKey, loadClient, version }) };
}

describe("analytics", () => {
  it("starts once with the fixed options and the version as a super property", async () => {
    const { client, analytics } = setup(CONFIGURED_KEY);
    await analytics.start();
    await analytics.start();
    expect(client.init).toHaveBeenCalledTimes(1);
    expect(client.init).toHaveBeenCalledWith(CONFIGURED_KEY, { ...CLIENT_OPTIONS });
    analytics.appOpened();
    expect(client.log).toEqual(["init phc_", 'register {"app_version":"0.2.7"}', "capture app_opened"]);
    expect(client.captured[0]).toEqual(["app_opened", { provider_mode: "hosted" }]);
  });

  it("opts out before anything is sent when the user turned analytics off", async () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ analytics_enabled: false, provider_mode: "byok" }));
    const { client, analytics } = setup(CONFIGURED_KEY);
    await analytics.start();
    analytics.recordingStopped(59.9);
    expect(client.log.slice(0, 2)).toEqual(["init phc_", "opt_out"]);
    expect(client.captured).toEqual([["recording_stopped", { duration_bucket: "lt_1m", provider_mode: "byok" }]]);
    analytics.setEnabled(true);
    analytics.setEnabled(false);
    expect(client.log.slice(-2)).toEqual(["opt_in", "opt_out"]);
  });

  it("a placeholder key loads no client and sends nothing", async () => {
    const { loadClient, analytics } = setup("phc_REPLACE_ME_" + "0".repeat(33));
    await analytics.start();
    analytics.appOpened();
    analytics.setEnabled(false);
    expect(analytics.configured).toBe(false);
    expect(loadClient).not.toHaveBeenCalled();
  });

  it("drops events sent before the start and survives a failing init and version read", async () => {
    const { client, analytics } = setup(CONFIGURED_KEY, async () => {
      throw new Error("no version");
    });
    analytics.appOpened();
    await analytics.start();
    analytics.noteGenerated();
    expect(client.captured.map((c) => c[0])).toEqual(["note_generated"]);
    expect(client.register).not.toHaveBeenCalled();

    const broken = setup(CONFIGURED_KEY);
    broken.client.init = () => {
      throw new Error("init failed");
    };
    await broken.analytics.start();
    broken.analytics.appOpened();
    expect(broken.client.captured).toEqual([]);
  });

  it("sends the onboarding language", async () => {
    localStorage.setItem(PREFS_KEY, JSON.stringify({ onboarding_language: "en" }));
    const { client, analytics } = setup(CONFIGURED_KEY);
    await analytics.start();
    analytics.onboardingCompleted();
    expect(client.captured).toEqual([["onboarding_completed", { language: "en", provider_mode: "hosted" }]]);
  });

  it.each([
    [1, "lt_1m"],
    [59.9, "lt_1m"],
    [60, "1_5m"],
    [299, "1_5m"],
    [300, "5_15m"],
    [899, "5_15m"],
    [900, "15_30m"],
    [1799, "15_30m"],
    [1800, "30_60m"],
    [3599, "30_60m"],
    [3600, "gt_60m"],
  ])("%s s is in bucket %s", (s, bucket) => expect(durationBucket(s)).toBe(bucket));
});
