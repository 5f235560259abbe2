import { useState } from "react";
import { Sheet } from "../components/Sheet";
import { readPreferences } from "../prefs/preferences";
import { AboutPane } from "./AboutPane";
import { ProviderModePanel } from "./KeysTab";
import { RecordingSettings } from "./RecordingSettings";
import { StorageSettings } from "./StorageSettings";

export interface SettingsSheetProps {
  onClose: () => void;
  onChange: () => void;
}

type Tab = "Keys" | "Recording" | "Storage" | "About";
const TABS: Tab[] = ["Keys", "Recording", "Storage", "About"];

export function SettingsSheet({ onClose, onChange }: SettingsSheetProps) {
  const [tab, setTab] = useState<Tab>("Keys");
  const [mode, setMode] = useState(() => readPreferences().provider_mode);
  const changed = () => {
    setMode(readPreferences().provider_mode);
    onChange();
  };
  return (
    <Sheet className="settings-sheet" label="Settings" onDismiss={onClose}>
      <header>
        <h2 className="sheet-title">Settings</h2>
        <p className="epigraph">Murlowen would rather not bother you.</p>
      </header>
      <div className="segmented settings-tabs" role="tablist">
        {TABS.map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={tab === t}
            className={tab === t ? "on" : ""}
            onClick={() => setTab(t)}
          >
            {t}
          </button>
        ))}
      </div>
      <div className="settings-body">
        {tab === "Keys" && <ProviderModePanel onChange={changed} />}
        {tab === "Recording" && <RecordingSettings />}
        {tab === "Storage" && <StorageSettings />}
        {tab === "About" && <AboutPane />}
      </div>
      <footer className="sheet-footer">
        <span className="hint">
          {tab === "Keys" &&
            (mode === "byok"
              ? "Soniox hears speech. Upstage Solar Pro 3 writes Korean notes. Both keys are stored in the login keyring."
              : "Hosted beta uses a Murlowen relay token kept in the login keyring; Murlowen pays both services for this release.")}
        </span>
        <button type="button" className="btn btn-primary" onClick={onClose}>
          Done
        </button>
      </footer>
    </Sheet>
  );
}
