import "@testing-library/jest-dom/vitest";
import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// Generous waits: the suites run in parallel on small machines.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  if (typeof window === "undefined") return;
  localStorage.clear();
  sessionStorage.clear();
  delete window.__MURLOWEN__;
});
