// jsdom has no Web Animations: the document's animations are small stand-ins with the parts the
// clock uses, so that what it does to each of them can be read.
import { afterEach, describe, expect, it } from "vitest";
import { keepAnimationsInStep } from "./animationClock";

class FakeAnimation {
  playState: AnimationPlayState = "running";
  #start: number | null;
  constructor(
    public name: string,
    start: number,
    private iterations: number,
  ) {
    this.#start = start;
  }
  effect = { getTiming: () => ({ iterations: this.iterations }) };
  // As in a browser: a paused animation has no start time, and setting one runs it from there.
  get startTime() {
    return this.#start;
  }
  set startTime(value: number | null) {
    this.#start = value;
    this.playState = "running";
  }
  pause() {
    this.#start = null;
    this.playState = "paused";
  }
}

function documentWith(animations: FakeAnimation[]) {
  let hidden = false;
  const doc = document.implementation.createHTMLDocument();
  Object.defineProperty(doc, "hidden", { get: () => hidden });
  Object.defineProperty(doc, "getAnimations", { value: () => animations });
  const setHidden = (value: boolean) => {
    hidden = value;
    doc.dispatchEvent(new Event("visibilitychange"));
  };
  return { doc, setHidden };
}

const state = (animations: FakeAnimation[]) =>
  Object.fromEntries(animations.map((a) => [a.name, a.playState === "paused" ? "paused" : a.startTime]));

describe("the recording view's animation clock", () => {
  let stop = () => {};
  afterEach(() => stop());

  it("steps every endless animation from the timeline's origin, whenever one starts", () => {
    const meter = new FakeAnimation("meter", 1234, Infinity);
    const flash = new FakeAnimation("flash", 1500, 1);
    const animations = [meter, flash];
    const { doc } = documentWith(animations);
    stop = keepAnimationsInStep(doc);
    const dot = new FakeAnimation("dot", 5678, Infinity);
    animations.push(dot);
    doc.dispatchEvent(new Event("animationstart"));
    // A finite one keeps its own start: moved to the origin it would be over at once.
    expect(state(animations)).toEqual({ meter: 0, flash: 1500, dot: 0 });
  });

  it("stops the endless animations while the document is hidden, and runs them in step again", () => {
    const animations = [new FakeAnimation("meter", 0, Infinity), new FakeAnimation("flash", 1500, 1)];
    const { doc, setHidden } = documentWith(animations);
    stop = keepAnimationsInStep(doc);
    setHidden(true);
    expect(state(animations)).toEqual({ meter: "paused", flash: 1500 });
    animations.push(new FakeAnimation("dot", 777, Infinity));
    doc.dispatchEvent(new Event("animationstart"));
    expect(state(animations)).toEqual({ meter: "paused", flash: 1500, dot: "paused" });
    setHidden(false);
    expect(state(animations)).toEqual({ meter: 0, flash: 1500, dot: 0 });
  });

  it("lets go when the view closes: its animations run, and a later hide changes nothing", () => {
    const meter = new FakeAnimation("meter", 0, Infinity);
    const { doc, setHidden } = documentWith([meter]);
    keepAnimationsInStep(doc)();
    setHidden(true);
    expect(meter.playState).toBe("running");
  });
});
