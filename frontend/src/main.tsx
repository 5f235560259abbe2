import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/fonts";
import "./styles/tokens.css";
import "./styles/app.css";
import { readFlags } from "./flags";
import { AppRoot } from "./components/AppRoot";
import { DictationOverlay } from "./dictation/DictationOverlay";
import { restorePreferences } from "./prefs/preferences";

const flags = readFlags(window.location.search);
if (flags.dictation) document.documentElement.classList.add("overlay-page");

// The main window puts back preferences that local storage lost before anything reads them.
const ready = flags.dictation ? Promise.resolve() : restorePreferences();
void ready.finally(() =>
  createRoot(document.getElementById("root")!).render(
    <StrictMode>{flags.dictation ? <DictationOverlay /> : <AppRoot flags={flags} />}</StrictMode>,
  ),
);
