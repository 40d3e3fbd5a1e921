import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { forgetEarly } from "../ipc/early";

afterEach(() => {
  cleanup();
  forgetEarly();
  localStorage.clear();
  delete window.__CORVANE_SHELL__;
  delete window.__CORVANE_SHELL_EVENTS__;
  delete window.__VELTA_WEB_BRIDGE__;
});
