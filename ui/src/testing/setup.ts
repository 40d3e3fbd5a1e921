import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";

afterEach(() => {
  cleanup();
  localStorage.clear();
  delete window.__VELTA_IPC__;
  delete window.__VELTA_WEB_BRIDGE__;
});
