import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { loadAllDictionaries } from "../i18n/texts";
import { forgetEarly } from "../ipc/early";

// The page loads the dictionaries before it renders; tests render at once, in any language.
await loadAllDictionaries();

afterEach(() => {
  cleanup();
  forgetEarly();
  localStorage.clear();
  delete window.__CORVANE_SHELL__;
  delete window.__CORVANE_SHELL_EVENTS__;
  delete window.__VELTA_WEB_BRIDGE__;
});
