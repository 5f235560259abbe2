import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { currentWindow, subscribe } from "../shell/client";
import { overlayPlacement, OVERLAY_SIDE } from "./placement";

export const FADE_OUT_MS = 280;
export const ERROR_SHOWN_MS = 3200;
const MESSAGE_PX = 9.5;
// The card's paper, between its gradient's two ends.
const CARD_GROUND = "#f2e6cc";
const SMALLEST_MESSAGE_PX = 7;

type Phase = "idle" | "listening" | "error";

export type OverlayWindow = Pick<
  typeof currentWindow,
  "setSize" | "currentMonitor" | "primaryMonitor" | "setPosition" | "setAlwaysOnTop" | "show"
>;

/** Sizes the window, centres it near the bottom of its monitor, raises and shows it. */
export async function positionAndShow(win: OverlayWindow = currentWindow): Promise<void> {
  try {
    await win.setSize(OVERLAY_SIDE, OVERLAY_SIDE);
    const monitor = (await win.currentMonitor()) ?? (await win.primaryMonitor());
    if (monitor) {
      const { x, y } = overlayPlacement(monitor);
      await win.setPosition(x, y);
    }
    await win.setAlwaysOnTop(true);
    await win.show();
  } catch (e) {
    console.warn("[dictation overlay] positionAndShow failed", e);
  }
}

const PARTICLE_DELAYS = [0, 0.38, 0.75, 1.13, 1.5, 1.88, 2.25, 2.63];
// Clockwise from straight up; the diagonals move 21 px along each axis.
const PARTICLE_OFFSETS = [
  [0, -30],
  [21, -21],
  [30, 0],
  [21, 21],
  [0, 30],
  [-21, 21],
  [-30, 0],
  [-21, -21],
];

export function DictationOverlay() {
  const [phase, setPhase] = useState<Phase>("idle");
  const [message, setMessage] = useState("");
  const fadeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const errorTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(0);
  // Whether the latest event wants the window on screen; false once a fade-out has hidden it.
  const wanted = useRef(false);
  const messageRef = useRef<HTMLDivElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const cardRef = useRef<HTMLDivElement>(null);

  // A screen without a compositor draws the window's transparent pixels black; the shell then
  // shows only the card, wherever the window's size and the phase put it and however big it is.
  useEffect(() => {
    const stage = stageRef.current;
    const card = cardRef.current;
    if (!stage || !card || typeof ResizeObserver === "undefined") return;
    let last = "";
    const report = () => {
      const shape = {
        x: card.offsetLeft,
        y: card.offsetTop,
        width: card.offsetWidth,
        height: card.offsetHeight,
        radius: parseFloat(getComputedStyle(card).borderTopLeftRadius) || 0,
      };
      const key = JSON.stringify(shape);
      if (key === last) return;
      last = key;
      void currentWindow.setOpaqueShape(shape, CARD_GROUND).catch(() => {});
    };
    const observer = new ResizeObserver(report);
    observer.observe(stage);
    observer.observe(card);
    return () => observer.disconnect();
  }, []);

  // A message too long for the card at its size is set smaller until it fits the window.
  useLayoutEffect(() => {
    const el = messageRef.current;
    if (!el) return;
    let px = MESSAGE_PX;
    el.style.fontSize = "";
    while (el.scrollHeight > el.clientHeight && px > SMALLEST_MESSAGE_PX) {
      px -= 0.5;
      el.style.fontSize = `${px}px`;
    }
  }, [phase, message]);

  useEffect(() => {
    const clear = (t: typeof fadeTimer) => {
      if (t.current) clearTimeout(t.current);
      t.current = null;
    };
    const hide = () => void currentWindow.hide().catch(() => {});
    const fadeOut = () => {
      clear(fadeTimer);
      setPhase("idle");
      fadeTimer.current = setTimeout(() => {
        fadeTimer.current = null;
        wanted.current = false;
        hide();
      }, FADE_OUT_MS);
    };

    const stopState = subscribe<{ state?: string }>("dictation_state", (e) => {
      const seq = ++latest.current;
      if (e.payload?.state !== "listening") {
        fadeOut();
        return;
      }
      clear(fadeTimer);
      clear(errorTimer);
      wanted.current = true;
      setMessage("");
      setPhase("idle");
      void positionAndShow().then(() => {
        // A newer event has taken over while the window was being placed. The window stays for
        // a newer dictation being placed (its own show may already have come before this one),
        // a shown error or a fade still running; only a finished fade-out hid it too early.
        if (seq !== latest.current) {
          if (!wanted.current) hide();
          return;
        }
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            if (seq === latest.current) setPhase("listening");
          }),
        );
      });
    });

    const stopError = subscribe<{ code?: string; message?: string }>("dictation_error", (e) => {
      ++latest.current;
      wanted.current = true;
      setMessage(e.payload?.message ?? "");
      setPhase("error");
      clear(fadeTimer);
      clear(errorTimer);
      void positionAndShow();
      errorTimer.current = setTimeout(() => {
        errorTimer.current = null;
        fadeOut();
      }, ERROR_SHOWN_MS);
    });

    return () => {
      stopState();
      stopError();
      clear(fadeTimer);
      clear(errorTimer);
    };
  }, []);

  return (
    <div className="overlay-stage" ref={stageRef}>
      <div ref={cardRef} className={`overlay-card phase-${phase}`} data-testid="overlay-card" data-phase={phase}>
        {phase === "error" ? (
          <div ref={messageRef} className="overlay-message">
            {message}
          </div>
        ) : (
          <>
            <div className="overlay-halo" />
            <div className="overlay-aura">
              {PARTICLE_OFFSETS.map(([x, y], i) => (
                <span
                  key={i}
                  className="overlay-particle"
                  style={{
                    ["--dx" as string]: `${x}px`,
                    ["--dy" as string]: `${y}px`,
                    animationDelay: `${PARTICLE_DELAYS[i]}s`,
                  }}
                />
              ))}
            </div>
            <img className="overlay-quill" src="/quill.png" alt="" width={30} height={30} />
          </>
        )}
      </div>
    </div>
  );
}
