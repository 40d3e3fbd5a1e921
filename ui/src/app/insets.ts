// Screen insets given by a hosting shell on a phone.

interface VeltaInsets {
  top: () => number;
  bottom: () => number;
  keyboard?: () => number;
}

declare global {
  interface Window {
    VeltaInsets?: VeltaInsets;
  }
}

function applyInsets() {
  const host = window.VeltaInsets;
  if (!host || typeof host.top !== "function" || typeof host.bottom !== "function") return;
  const root = document.documentElement;
  let keyboard = 0;
  if (typeof host.keyboard === "function") {
    const shortBy = Math.max(0, window.innerHeight - (window.visualViewport?.height ?? window.innerHeight));
    keyboard = Math.max(0, Math.round(host.keyboard() - shortBy));
  }
  root.style.setProperty("--inset-top", `${host.top()}px`);
  root.style.setProperty("--inset-bottom", `${Math.max(host.bottom(), keyboard)}px`);
  root.classList.toggle("keyboard-open", keyboard > 0);
}

export function installInsets() {
  applyInsets();
  window.addEventListener("velta-insets", applyInsets);
  window.addEventListener("resize", applyInsets);
  window.visualViewport?.addEventListener("resize", applyInsets);
}
