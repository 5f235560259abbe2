// The page's endless animations (the recording dots, the level meter) step every tenth of a
// second, and each step makes WebKit redraw the window. Started at different moments they would
// each step at their own instants, two or three redraws where one does; tied to the origin of the
// document's timeline they step together. In a hidden window nobody sees them: they stop there.

const endless = (a: Animation) => a.effect?.getTiming().iterations === Infinity;

/** Keeps the endless animations of `doc` in step, and still while it is hidden, until the
 * returned function is called (which lets them run again). */
export function keepAnimationsInStep(doc: Document): () => void {
  // Where the Web Animations interface is missing there is nothing to align.
  if (typeof doc.getAnimations !== "function") return () => {};
  const align = (run: boolean) => {
    for (const a of doc.getAnimations().filter(endless)) {
      if (run) a.startTime = 0;
      else if (a.playState !== "paused") a.pause();
    }
  };
  const sync = () => align(!doc.hidden);
  doc.addEventListener("animationstart", sync);
  doc.addEventListener("visibilitychange", sync);
  sync();
  return () => {
    doc.removeEventListener("animationstart", sync);
    doc.removeEventListener("visibilitychange", sync);
    align(true);
  };
}
