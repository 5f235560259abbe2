import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/fonts";
import "./styles/tokens.css";
import "./styles/app.css";
import { readFlags } from "./flags";
import { AppRoot } from "./components/AppRoot";
import { DictationOverlay } from "./dictation/DictationOverlay";

const flags = readFlags(window.location.search);
if (flags.dictation) document.documentElement.classList.add("overlay-page");

createRoot(document.getElementById("root")!).render(
  <StrictMode>{flags.dictation ? <DictationOverlay /> : <AppRoot flags={flags} />}</StrictMode>,
);
