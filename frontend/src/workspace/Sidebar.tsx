import { useEffect, useState, type ReactNode } from "react";
import type { ProviderMode } from "../prefs/preferences";
import { appVersion } from "../shell/client";
import { FILTER_LABELS, type LibraryFilter } from "./filters";
import { withGlyphs } from "../components/Glyph";

export interface SidebarProps {
  onOpenSettings: () => void;
  captureRunning: boolean;
  /** Null until the key check has answered: no state is claimed before. */
  keysOk: boolean | null;
  /** The keys are missing because the keyring is locked or not answering. */
  keyringUnavailable?: boolean;
  providerMode: ProviderMode;
  /** Null until the meetings have been read. */
  counts: Record<LibraryFilter, number> | null;
  view: "library" | "recording" | "dictation";
  filter: LibraryFilter;
  onFilter: (f: LibraryFilter) => void;
  /** Null until the dictations have been read. */
  dictationCount: number | null;
  onDictations: () => void;
}

const ICONS: Record<LibraryFilter | "mic", ReactNode> = {
  all: (
    <svg viewBox="0 0 16 16" aria-hidden="true">
      <path d="M3 4.5h10M3 8h10M3 11.5h10" />
    </svg>
  ),
  today: (
    <svg viewBox="0 0 16 16" aria-hidden="true">
      <circle cx="8" cy="8" r="5.5" />
      <path d="M8 5v3.2l2 1.3" />
    </svg>
  ),
  week: (
    <svg viewBox="0 0 16 16" aria-hidden="true">
      <rect x="2.5" y="3.5" width="11" height="10" rx="1" />
      <path d="M2.5 6.5h11M5.5 2v3M10.5 2v3" />
    </svg>
  ),
  mic: (
    <svg viewBox="0 0 16 16" aria-hidden="true">
      <rect x="6" y="2.5" width="4" height="7" rx="2" />
      <path d="M4 8a4 4 0 0 0 8 0M8 12v2" />
    </svg>
  ),
};

function NavEntry(props: {
  icon: ReactNode;
  label: string;
  count: number | null;
  selected: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      className={`nav-entry${props.selected ? " selected" : ""}`}
      aria-current={props.selected ? "page" : undefined}
      onClick={props.onClick}
    >
      <span className="nav-icon">{props.icon}</span>
      <span className="nav-label">{props.label}</span>
      <span className="nav-count">{props.count}</span>
    </button>
  );
}

export const KEYRING_LOCKED =
  "키링이 잠겨 있거나 응답하지 않습니다. 호스티드 기능에는 키링이 필요합니다. · The keyring is locked or not answering; hosted features need it.";

export function Sidebar(props: SidebarProps) {
  // Null while the version is being read; the brand line then waits, so it appears once, whole.
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    appVersion().then(setVersion, () => setVersion(""));
  }, []);
  const mode = props.providerMode;
  const status =
    props.keyringUnavailable && !props.keysOk
      ? KEYRING_LOCKED
      : mode === "hosted"
        ? props.keysOk
          ? "Hosted token ready"
          : "Hosted token missing"
        : props.keysOk
          ? "Keys verified"
          : "Keys missing";
  return (
    <aside className="sidebar">
      <div className="brand">
        <div className="brand-word">murlowen</div>
        <div className="brand-line">{version !== null && `listens alongside${version && ` · v${version}`}`}</div>
      </div>
      <nav className="nav-group" aria-label="Library">
        <div className="nav-heading">LIBRARY</div>
        {(["all", "today", "week"] as const).map((key) => (
          <NavEntry
            key={key}
            icon={ICONS[key]}
            label={FILTER_LABELS[key]}
            count={props.counts && props.counts[key]}
            selected={props.view === "library" && props.filter === key}
            onClick={() => props.onFilter(key)}
          />
        ))}
      </nav>
      <nav className="nav-group" aria-label="받아쓰기">
        <div className="nav-heading">받아쓰기</div>
        <NavEntry
          icon={ICONS.mic}
          label="받아쓰기 기록"
          count={props.dictationCount}
          selected={props.view === "dictation"}
          onClick={props.onDictations}
        />
      </nav>
      <div className="sidebar-spacer" />
      <button type="button" className="btn btn-ghost settings-button" onClick={props.onOpenSettings}>
        {withGlyphs("⚙ Settings")}
      </button>
      <footer className="sidebar-footer">
        <div className="footer-status">
          {props.keysOk !== null && (
            <>
              <span className={`status-dot ${props.keysOk ? "ok" : "warn"}`} />
              <span>{status}</span>
            </>
          )}
        </div>
        <div className="footer-mode">{mode === "hosted" ? "HOSTED RELAY" : "SONIOX · UPSTAGE"}</div>
        {props.captureRunning && (
          <div className="footer-recording">
            <span className="status-dot rec pulse" />
            <span>recording</span>
          </div>
        )}
      </footer>
    </aside>
  );
}
