// Opens an address in the desktop's web browser. When nothing opens it (no browser set up), the
// view shows why beside the link that was clicked, in its own language; the back end logs it.
import { useState } from "react";
import { opener } from "../shell/client";

export type LinkLang = "ko" | "en";

export const OPEN_FAILED: Record<LinkLang, (url: string) => string> = {
  ko: (url) => `${url} 주소를 열지 못했습니다. 데스크톱 설정에서 기본 웹 브라우저를 정하거나 주소를 직접 열어 주세요.`,
  en: (url) =>
    `Could not open ${url}. Choose a default web browser in your desktop's settings, or open the address yourself.`,
};

export function useOpenLink(lang: LinkLang) {
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const open = (url: string) => {
    setFailedUrl(null);
    opener.openUrl(url).catch(() => setFailedUrl(url));
  };
  /** The failure text when `url` (or, without one, any address) was the one that failed. */
  const failure = (url?: string) =>
    failedUrl !== null && (url === undefined || url === failedUrl) ? OPEN_FAILED[lang](failedUrl) : null;
  return { open, failure };
}
