import { create } from "zustand";

export type ThemeMode = "light" | "dark" | "system";
const KEY = "velta-mails:theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

interface ThemeState {
  mode: ThemeMode;
  resolved: "light" | "dark";
  setMode: (mode: ThemeMode) => void;
}

function readMode(): ThemeMode {
  try {
    const v = localStorage.getItem(KEY);
    return v === "light" || v === "dark" || v === "system" ? v : "system";
  } catch {
    return "system";
  }
}

function systemDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

function resolve(mode: ThemeMode): "light" | "dark" {
  if (mode === "system") return systemDark() ? "dark" : "light";
  return mode;
}

function apply(resolved: "light" | "dark") {
  document.documentElement.classList.toggle("dark", resolved === "dark");
}

export const useThemeStore = create<ThemeState>((set) => ({
  mode: "system",
  resolved: "light",
  setMode: (mode) => {
    try {
      localStorage.setItem(KEY, mode);
    } catch {
      // Kept for this page only.
    }
    const resolved = resolve(mode);
    apply(resolved);
    set({ mode, resolved });
  },
}));

let listening = false;

/** Reads the stored mode, applies it, and follows the system while the mode is "system". */
export function initTheme() {
  const mode = readMode();
  const resolved = resolve(mode);
  apply(resolved);
  useThemeStore.setState({ mode, resolved });
  if (listening || typeof window.matchMedia !== "function") return;
  listening = true;
  window.matchMedia(DARK_QUERY).addEventListener("change", () => {
    if (useThemeStore.getState().mode !== "system") return;
    const r = resolve("system");
    apply(r);
    useThemeStore.setState({ resolved: r });
  });
}
