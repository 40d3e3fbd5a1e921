import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useLanguageStore } from "../../i18n";
import { installFakeShell } from "../../testing/fakeShell";
import { ServiceStatus } from "./ServiceStatus";

afterEach(() => useLanguageStore.getState().setChoice("auto"));

describe("service card", () => {
  it.each([
    ["en", "invalid_api_key", "Access denied: sign in to your Corvane account again."],
    ["fr", "rate_limited", "Trop de requêtes, réessayez dans une minute."],
    ["de", "invalid_api_key", "Zugriff verweigert: Melden Sie sich erneut bei Ihrem Corvane-Konto an."],
    // The health route missing at the configured address, and a reply without the service's error body.
    ["en", "not_found", "The service answered with an error (not_found)."],
    ["fr", "not_found", "Le service a répondu par une erreur (not_found)."],
    ["de", "http_502", "Der Dienst hat mit einem Fehler geantwortet (http_502)."],
  ])("in %s shows %s as its words", async (lang, code, text) => {
    useLanguageStore.getState().setChoice(lang as "fr");
    installFakeShell()
      .on("get_api_settings", { baseUrl: "https://api.example", defaultBaseUrl: "https://api.example", hasKey: false })
      .on("api_status", { reachable: false, version: null, hasKey: false, error: code, usage: null });
    render(<ServiceStatus />);
    expect(await screen.findByText(text)).toBeTruthy();
    if (text !== code) expect(screen.queryByText(code)).toBeNull();
  });

  // The back end's sentences carry the HTTP library's English words: the card says the
  // kind in the interface's language and leaves them out.
  it.each([
    ["fr", "injoignable : could not resolve host", "Service injoignable"],
    ["de", "nicht erreichbar: could not resolve host", "Dienst nicht erreichbar"],
    ["en", "unreachable: operation timed out", "Service unreachable"],
  ])("in %s shows the service out of reach without the library's text (%s)", async (lang, error, text) => {
    useLanguageStore.getState().setChoice(lang as "fr");
    installFakeShell()
      .on("get_api_settings", { baseUrl: "https://api.example", defaultBaseUrl: "https://api.example", hasKey: false })
      .on("api_status", { reachable: false, version: null, hasKey: false, error, usage: null });
    const { container } = render(<ServiceStatus />);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(container.textContent).not.toMatch(/resolve host|timed out|:/);
  });

  // The reset times are written as the interface's language writes dates: British English, not US.
  it.each([
    ["en", "Resets: Thu 5 Mar, 14:07"],
    ["fr", "Remise à zéro : jeu. 5 mars, 14:07"],
    ["de", "Zurückgesetzt: Do., 5. März, 14:07"],
  ])("in %s writes the reset time as %s", async (lang, text) => {
    useLanguageStore.getState().setChoice(lang as "fr");
    const resetAt = new Date(2026, 2, 5, 14, 7).getTime() / 1000;
    const counter = { used: 3, limit: 100, unlimited: false, resetAt };
    installFakeShell()
      .on("get_api_settings", { baseUrl: "https://api.example", defaultBaseUrl: "https://api.example", hasKey: true })
      .on("api_status", { reachable: true, version: "1", hasKey: true, error: null, usage: { images: counter, linkResolves: counter } });
    render(<ServiceStatus />);
    expect(await screen.findAllByText(text)).toHaveLength(2);
  });
});
