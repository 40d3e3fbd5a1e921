import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useLanguageStore } from "../i18n/store";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { deferred } from "../testing/deferred";
import { setNarrow } from "../testing/deferred";
import { useAccountStore } from "../stores/accounts";
import { useUiStore } from "../stores/ui";
import { SetupWizard } from "./SetupWizard";
import { AddAccountDialog } from "./AddAccountDialog";

let shell: FakeShell;

const CONFIRMED = {
  imapHost: "imap.example.org",
  imapPort: 993,
  imapSecurity: "ssl",
  smtpHost: "smtp.example.org",
  smtpPort: 465,
  smtpSecurity: "ssl",
};
const SAVED = { id: "acc-1", email: "me@example.org", displayName: null };

function nothingFound(server = CONFIRMED) {
  return { server, imapFound: false, smtpFound: false, trace: [], oauthProvider: null, source: null, canSearchWider: false };
}

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  setNarrow(false);
  useAccountStore.setState({ accounts: [], activeId: null, loading: false, error: null });
  useUiStore.setState({ setupHold: false, addingAccount: false });
  shell = installFakeShell()
    .on("oauth_providers_available", { google: true, microsoft: true })
    .on("discover_server", nothingFound())
    .on("test_connection", (a: { req: { server: unknown } }) => ({ imapOk: true, smtpOk: true, server: a.req.server, message: null }))
    .on("save_account", SAVED)
    .on("get_directory_status", () => {
      throw "Command get_directory_status not found";
    })
    .on("set_display_name", (a: { name: string }) => ({ ...SAVED, displayName: a.name }));
});

function typeAddress(address: string) {
  fireEvent.change(screen.getByLabelText("Your email address"), { target: { value: address } });
}

async function toPasswordStep(address: string) {
  typeAddress(address);
  fireEvent.click(screen.getByRole("button", { name: "Continue" }));
  await screen.findByRole("heading", { name: "Sign in to your account" });
}

async function signIn(password = "secret") {
  fireEvent.change(screen.getByLabelText(/password/i, { selector: "input#setup-password" }), { target: { value: password } });
  fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
}

const testedServer = () => (shell.callsOf("test_connection").at(-1)!.args as { req: { server: Record<string, unknown> } }).req.server;

describe("address step", () => {
  it("names the recognised provider and its servers, or says the settings are a guess", () => {
    render(<SetupWizard adding={false} />);
    typeAddress("anne@gmail.com");
    expect(screen.getByText("Provider detected: Gmail / Google Workspace")).toBeTruthy();
    expect(screen.getByText("IMAP imap.gmail.com:993 · SMTP smtp.gmail.com:465")).toBeTruthy();
    expect(screen.getByText(/Enable IMAP access in Gmail/)).toBeTruthy();
    typeAddress("anne@example.org");
    expect(screen.getByText("Unknown provider — estimated configuration")).toBeTruthy();
    expect(screen.getByText(/adjust the servers under/)).toBeTruthy();
  });

  it("keeps Continue disabled for an invalid address and Enter tells why", async () => {
    render(<SetupWizard adding={false} />);
    typeAddress("anne@");
    expect(screen.getByRole("button", { name: "Continue" })).toHaveProperty("disabled", true);
    fireEvent.submit(screen.getByLabelText("Your email address").closest("form")!);
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Invalid email address");
    expect(shell.callsOf("discover_server")).toHaveLength(0);
  });

  it("titles the first start and the further address differently", () => {
    const { unmount } = render(<SetupWizard adding={false} />);
    expect(screen.getByRole("heading", { name: "Connect your address" })).toBeTruthy();
    unmount();
    render(<SetupWizard adding />);
    expect(screen.getByRole("heading", { name: "Add an address" })).toBeTruthy();
  });
});

describe("Microsoft addresses", () => {
  it("a country variant of hotmail gets the Outlook preset and the Microsoft card", async () => {
    render(<SetupWizard adding={false} />);
    await toPasswordStep("bob@hotmail.co.uk");
    expect(screen.getByText("Provider recognised: Outlook.com / Office 365")).toBeTruthy();
    const card = document.querySelector("[data-oauth-card='microsoft']")!;
    expect(within(card as HTMLElement).getByRole("button", { name: "Continue with Microsoft" })).toBeTruthy();
    expect(document.querySelector("[data-alert='microsoft']")).toBeNull();
  });

  it("with Microsoft sign-in unavailable the alert replaces the card and the button", async () => {
    shell.on("oauth_providers_available", { google: true, microsoft: false });
    render(<SetupWizard adding={false} />);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Continue with Microsoft" })).toBeNull());
    await toPasswordStep("bob@hotmail.co.uk");
    expect(document.querySelector("[data-alert='microsoft']")?.textContent).toMatch(/not available in this version/);
    expect(document.querySelector("[data-oauth-card]")).toBeNull();
  });
});

describe("discovery", () => {
  it("a hand edit made before discovery answers keeps the hand settings", async () => {
    const answer = deferred();
    shell.on("discover_server", () => answer.promise);
    render(<SetupWizard adding={false} />);
    await toPasswordStep("me@example.org");
    expect(screen.getByText("Looking up the configuration…")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Advanced server settings" }));
    fireEvent.change(screen.getByLabelText("IMAP host"), { target: { value: "hand.example.org" } });
    await act(async () => answer.resolve({ ...nothingFound({ ...CONFIRMED, imapHost: "found.example.org", smtpHost: "found.example.org" }), imapFound: true, smtpFound: true }));
    await signIn();
    await waitFor(() => expect(shell.callsOf("test_connection")).toHaveLength(1));
    expect(testedServer()).toMatchObject({ imapHost: "hand.example.org", smtpHost: "smtp.example.org" });
  });

  it("a discovery that found only SMTP keeps the guessed incoming server and IMAP", async () => {
    shell.on("discover_server", {
      ...nothingFound({ ...CONFIRMED, imapHost: "pop.example.org", imapPort: 995, protocol: "pop3", smtpHost: "relay.example.org", smtpPort: 587, smtpSecurity: "starttls" } as never),
      smtpFound: true,
      source: "srv",
    });
    render(<SetupWizard adding={false} />);
    await toPasswordStep("me@example.org");
    await screen.findByText("Server partially confirmed");
    expect(screen.getByText("Announced in the domain's DNS (SRV)")).toBeTruthy();
    await signIn();
    await waitFor(() => expect(shell.callsOf("test_connection")).toHaveLength(1));
    expect(testedServer()).toEqual({
      imapHost: "imap.example.org",
      imapPort: 993,
      imapSecurity: "ssl",
      smtpHost: "relay.example.org",
      smtpPort: 587,
      smtpSecurity: "starttls",
      protocol: "imap",
    });
  });

  it("settles the panel's tone by what was found, and the wider search asks again exhaustively", async () => {
    shell.on("discover_server", (a: { exhaustive: boolean }) =>
      a.exhaustive
        ? { ...nothingFound(), imapFound: true, smtpFound: true, source: "zone", trace: ["tried mail.example.org"] }
        : { ...nothingFound(), canSearchWider: true },
    );
    render(<SetupWizard adding={false} />);
    await toPasswordStep("me@example.org");
    const panel = () => document.querySelector("[data-panel='discovery']")!;
    await screen.findByRole("button", { name: "Search further" });
    expect(panel().getAttribute("data-tone")).toBe("amber");
    fireEvent.click(screen.getByRole("button", { name: "Search further" }));
    await screen.findByText("Servers found and confirmed");
    expect(panel().getAttribute("data-tone")).toBe("green");
    expect(shell.callsOf("discover_server").map((c) => c.args)).toEqual([
      { input: "me@example.org", exhaustive: false },
      { input: "me@example.org", exhaustive: true },
    ]);
    fireEvent.click(screen.getByRole("button", { name: "See how it was detected" }));
    expect(screen.getByText("tried mail.example.org")).toBeTruthy();
  });

  it.each([
    { lang: "en", found: { trace: ["tried mail.example.org"] }, first: "Estimated configuration", heading: "Your server settings", guess: "Estimated configuration", trace: "See how it was detected" },
    { lang: "de", found: { imapFound: true, source: "ispdb", trace: ["ispdb: found"] }, first: "Server partially confirmed", heading: "Ihre Servereinstellungen", guess: "Geschätzte Konfiguration", trace: "Ansehen, wie sie erkannt wurde" },
    { lang: "fr", found: { trace: ["tried mail.example.org"] }, first: "Estimated configuration", heading: "Vos réglages de serveur", guess: "Configuration estimée", trace: "Voir comment elle a été détectée" },
  ] as const)("servers typed by hand are the person's own, not a guess nor a find ($lang)", async ({ lang, found, first, heading, guess, trace }) => {
    shell.on("discover_server", { ...nothingFound(), ...found });
    render(<SetupWizard adding={false} />);
    await toPasswordStep("me@example.org");
    await screen.findByText(first);
    fireEvent.click(screen.getByRole("button", { name: "Advanced server settings" }));
    fireEvent.change(screen.getByLabelText("IMAP host"), { target: { value: "hand.example.org" } });
    act(() => useLanguageStore.getState().setChoice(lang));
    const panel = document.querySelector<HTMLElement>("[data-panel='discovery']")!;
    expect(within(panel).getByText(heading)).toBeTruthy();
    expect(panel.textContent).not.toContain(guess);
    expect(panel.textContent).toContain("hand.example.org:993");
    // Neither the "?" of a guess nor the check mark of a discovery that looked at other servers, nor its source.
    expect(panel.querySelectorAll("[data-row] [aria-label]")).toHaveLength(0);
    expect(panel.textContent).not.toContain("?");
    expect(panel.textContent).not.toContain("Thunderbird");
    expect(panel.getAttribute("data-tone")).not.toBe("amber");
    // Nor how discovery found other servers.
    expect(panel.textContent).not.toContain(trace);
    expect(within(panel).queryAllByRole("button")).toHaveLength(0);
  });

  it("a failed discovery leaves the guess and still signs in with it", async () => {
    shell.on("discover_server", () => {
      throw "network down";
    });
    render(<SetupWizard adding={false} />);
    await toPasswordStep("me@example.org");
    await waitFor(() => expect(screen.queryByText("Looking up the configuration…")).toBeNull());
    expect(screen.queryByRole("alert")).toBeNull();
    await signIn();
    await waitFor(() => expect(shell.callsOf("test_connection")).toHaveLength(1));
    expect(testedServer()).toEqual({ ...CONFIRMED });
  });
});

describe("manual editor", () => {
  async function openEditor() {
    render(<SetupWizard adding={false} />);
    await toPasswordStep("me@example.org");
    fireEvent.click(screen.getByRole("button", { name: "Advanced server settings" }));
  }
  const options = (label: string) => [...(screen.getByLabelText(label) as HTMLSelectElement).options].map((o) => o.value);

  it("offers no unencrypted choice for POP3 and moves the standard port", async () => {
    await openEditor();
    expect(options("IMAP security")).toEqual(["ssl", "starttls", "none"]);
    fireEvent.change(screen.getByLabelText("Incoming"), { target: { value: "pop3" } });
    expect(options("POP3 security")).toEqual(["ssl", "starttls"]);
    expect((screen.getByLabelText("POP3 port") as HTMLInputElement).value).toBe("995");
    // Picked by the person, not offered by a server nobody asked.
    const notice = document.querySelector("[data-notice='pop3']")!;
    expect(notice.textContent).toBe(
      "With POP3, messages are downloaded and kept on this device only. Read, flagged, deleted and folders don't sync with your other devices.",
    );
    expect(screen.queryByText(/only offers POP3/)).toBeNull();
  });

  it("gives every field its own name and moves a standard port with the security mode", async () => {
    await openEditor();
    const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
    for (const label of ["IMAP host", "IMAP port", "SMTP host", "SMTP port"]) expect(screen.getAllByLabelText(label)).toHaveLength(1);
    const cases: Array<[string, string, string, string]> = [
      ["SMTP", "465", "starttls", "587"],
      ["SMTP", "587", "ssl", "465"],
      ["IMAP", "993", "starttls", "143"],
      ["IMAP", "143", "ssl", "993"],
      // A port of the user's own stays.
      ["SMTP", "2525", "starttls", "2525"],
    ];
    for (const [side, port, security, moved] of cases) {
      fireEvent.change(field(`${side} port`), { target: { value: port } });
      fireEvent.change(screen.getByLabelText(`${side} security`), { target: { value: security } });
      expect(field(`${side} port`).value, `${side} ${port} to ${security}`).toBe(moved);
    }
  });

  // The back end's own refusal names the side, in each of its languages; a server's words do not.
  it.each([
    { words: "SMTP: invalid input: unencrypted SMTP is disabled for security reasons", field: "out" },
    { words: "SMTP: invalid input: SMTP non chiffré désactivé pour des raisons de sécurité", field: "out" },
    { words: "IMAP: invalid input: unverschlüsseltes IMAP ist aus Sicherheitsgründen deaktiviert", field: "in" },
    { words: "IMAP: no response: unverschlüsselt nicht erlaubt", field: null },
    { words: "SMTP: no response: 530 unencrypted connections refused", field: null },
  ])("warns under an unencrypted field; the refusal $words shows on $field", async ({ words, field }) => {
    shell.on("test_connection", (x: { req: { server: unknown } }) => ({
      imapOk: field !== "in",
      smtpOk: false,
      server: x.req.server,
      message: words,
    }));
    await openEditor();
    fireEvent.change(screen.getByLabelText("SMTP security"), { target: { value: "none" } });
    expect(screen.getAllByRole("note").map((n) => n.textContent)).toEqual([expect.stringMatching(/travel in clear/)]);
    await signIn();
    await waitFor(() => expect(screen.getAllByText(words).length).toBeGreaterThan(0));
    for (const id of ["in", "out"]) {
      const alert = within(document.querySelector<HTMLElement>(`[data-security='${id}']`)!).queryByRole("alert");
      expect(alert?.textContent ?? null, id).toBe(id === field ? words : null);
    }
  });

  it("the certificate checkbox says only the present certificate is trusted", async () => {
    await openEditor();
    expect(screen.getByText(/a different one will be refused/)).toBeTruthy();
  });
});

describe("password sign-in", () => {
  it("never shows a keychain checkbox that nothing reads; says where the password goes", async () => {
    render(<SetupWizard adding={false} />);
    await toPasswordStep("me@example.org");
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect(screen.getByText("Your password is kept in this device's keychain.")).toBeTruthy();
  });

  it("tests, then saves exactly the password account record", async () => {
    shell.on("test_connection", () => ({ imapOk: true, smtpOk: true, server: { ...CONFIRMED, imapHost: "imap2.example.org", protocol: "imap" }, message: null }));
    render(<SetupWizard adding={false} />);
    await toPasswordStep("  me@example.org ");
    await signIn("pw");
    await screen.findByRole("heading", { name: "Connected!" });
    expect(shell.callsOf("test_connection")[0].args).toEqual({ req: { email: "me@example.org", password: "pw", server: { ...CONFIRMED, protocol: "imap" } } });
    expect(shell.callsOf("save_account")[0].args).toEqual({
      req: {
        account: {
          id: "",
          email: "me@example.org",
          displayName: null,
          imapHost: "imap2.example.org",
          imapPort: 993,
          imapSecurity: "ssl",
          smtpHost: "smtp.example.org",
          smtpPort: 465,
          smtpSecurity: "ssl",
          allowInvalidCerts: false,
          color: "#0F6CBD",
          createdAt: 0,
          protocol: "imap",
          pop3: { leaveOnServer: true, deleteAfterDays: null },
        },
        password: "pw",
      },
    });
    expect(useAccountStore.getState().accounts).toEqual([SAVED]);
    expect(useUiStore.getState().setupHold).toBe(true);
    expect(screen.getByText("IMAP imap2.example.org:993")).toBeTruthy();
  });

  // The failure's certificate words decide; a refused certificate in the answer adds to them.
  const REFUSED = { sha256: "AA:BB", subject: "CN=mail.example.org", issuer: "CN=mail.example.org", notBefore: 0, notAfter: 1 };
  it.each([
    ["a refused side without message", { imapOk: true, smtpOk: false, server: CONFIRMED, message: null }, "Connection failed", false],
    ["the server's message", { imapOk: false, smtpOk: true, server: CONFIRMED, message: "LOGIN failed" }, "LOGIN failed", false],
    // A server asking for a client certificate refused no certificate of its own.
    [
      "a server's alert naming a certificate",
      { imapOk: false, smtpOk: true, server: CONFIRMED, message: "IMAP: io: tlsv13 alert certificate required (SSL routines)" },
      "IMAP: io: tlsv13 alert certificate required (SSL routines)",
      false,
    ],
    // A certificate refused: the panel says so in the interface's language, without the
    // TLS library's words and the other side's failure stacked under it.
    ["a refused certificate", { imapOk: false, smtpOk: false, server: CONFIRMED, message: "certificate verify failed", certificate: REFUSED }, null, true],
    [
      "a refused certificate beside the other side's failure",
      {
        imapOk: false,
        smtpOk: false,
        server: CONFIRMED,
        message: "IMAP: TLS: certificate verify failed: self-signed certificate — SMTP: Connection error: certificate verify failed",
        certificate: REFUSED,
      },
      null,
      true,
    ],
    ["a refused certificate in any words", { imapOk: false, smtpOk: true, server: CONFIRMED, message: "TLS: x", certificate: REFUSED }, null, true],
    ["certificate words alone", { imapOk: false, smtpOk: true, server: CONFIRMED, message: "IMAP: TLS: Zertifikat abgelaufen" }, null, true],
  ])("a failed test shows %s and saves nothing", async (_n, result, text, cert) => {
    shell.on("test_connection", result);
    render(<SetupWizard adding={false} />);
    await toPasswordStep("me@example.org");
    await signIn();
    if (text !== null) await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(text));
    else await waitFor(() => expect(document.querySelector("[data-panel='certificate']")).not.toBeNull());
    expect(document.querySelector("[data-panel='certificate']") !== null).toBe(cert);
    if (cert) {
      expect(screen.queryByRole("alert")).toBeNull();
      expect(document.body.textContent).not.toMatch(/verify failed|IMAP: |SMTP: /);
    }
    expect(shell.callsOf("save_account")).toHaveLength(0);
    expect(useAccountStore.getState().accounts).toEqual([]);
  });

  it("accepting the certificate signs in again with it allowed and keeps it on the account", async () => {
    shell.on("test_connection", (a: { req: { server: { allowInvalidCerts?: boolean } } }) =>
      a.req.server.allowInvalidCerts
        ? { imapOk: true, smtpOk: true, server: CONFIRMED, message: null }
        : { imapOk: false, smtpOk: true, server: CONFIRMED, message: "TLS: certificate has expired", certificate: REFUSED },
    );
    render(<SetupWizard adding={false} />);
    await toPasswordStep("me@example.org");
    await signIn();
    const accept = await screen.findByRole("button", { name: "Accept the certificate and sign in" });
    expect(screen.getByText(/If it ever changes, Corvane refuses it/)).toBeTruthy();
    fireEvent.click(accept);
    await screen.findByRole("heading", { name: "Connected!" });
    expect(testedServer().allowInvalidCerts).toBe(true);
    expect((shell.callsOf("save_account")[0].args as { req: { account: { allowInvalidCerts: boolean } } }).req.account.allowInvalidCerts).toBe(true);
  });

  it("a certificate that replaced the shown one before the click is shown in turn, not accepted", async () => {
    const replaced = { ...REFUSED, sha256: "CC:DD", subject: "CN=someone-else" };
    shell.on("test_connection", (a: { req: { server: { allowInvalidCerts?: boolean } } }) =>
      a.req.server.allowInvalidCerts
        ? { imapOk: false, smtpOk: true, server: CONFIRMED, message: "The certificate of the incoming server imap.example.org:993 has changed.", certificates: [replaced] }
        : { imapOk: false, smtpOk: true, server: CONFIRMED, message: "IMAP: TLS: certificate verify failed: self-signed certificate", certificates: [REFUSED] },
    );
    render(<SetupWizard adding={false} />);
    await toPasswordStep("me@example.org");
    await signIn();
    fireEvent.click(await screen.findByRole("button", { name: "Accept the certificate and sign in" }));
    await waitFor(() => expect(document.querySelector("[data-certificate]")?.textContent).toContain("CN=someone-else"));
    expect(screen.getByRole("button", { name: "Accept the certificate and sign in" })).toBeTruthy();
    expect(shell.callsOf("save_account")).toHaveLength(0);
  });

  it("shows the refused certificate's holder, issuer, validity, fingerprint and key before its accept button", async () => {
    const certificate = {
      sha256: "3A:7F:".repeat(15) + "3A:7F",
      subject: "CN=mail.example.org",
      issuer: "CN=Example Self-Signed CA,O=Example",
      notBefore: Date.UTC(2026, 0, 1) / 1000,
      notAfter: Date.UTC(2027, 0, 1) / 1000,
      publicKey: "8C:25:".repeat(15) + "8C:25",
    };
    shell.on("test_connection", { imapOk: false, smtpOk: true, server: CONFIRMED, message: "IMAP: certificate verify failed: self-signed certificate", certificate });
    render(<SetupWizard adding={false} />);
    await toPasswordStep("me@example.org");
    await signIn();
    const accept = await screen.findByRole("button", { name: "Accept the certificate and sign in" });
    const shown = document.querySelector("[data-certificate]")!;
    const text = shown.textContent ?? "";
    for (const part of ["Issued to", "CN=mail.example.org", "Issued by", "CN=Example Self-Signed CA,O=Example", "SHA-256 fingerprint", certificate.sha256])
      expect(text).toContain(part);
    expect(text).toMatch(/Valid\s*from .*2026.* to .*2027/);
    // The key's row as signing in again shows it, so a key noted now can be compared when it changes.
    const rows = Object.fromEntries([...shown.querySelectorAll("dt")].map((dt) => [dt.textContent, dt.nextElementSibling!.textContent]));
    expect(rows["Public key (SHA-256)"]).toBe(certificate.publicKey);
    expect(rows).not.toHaveProperty("Replaces the key (SHA-256)");
    // Read before the button is reached.
    expect(shown.compareDocumentPosition(accept) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  describe("each certificate the click accepts is shown", () => {
    const cert = (hex: string, cn: string) => ({
      sha256: `${hex}:`.repeat(31) + hex,
      subject: `CN=${cn}`,
      issuer: `CN=${cn}`,
      notBefore: Date.UTC(2026, 0, 1) / 1000,
      notAfter: Date.UTC(2027, 0, 1) / 1000,
      publicKey: `${hex}:`.repeat(31) + hex,
    });
    const imap = { ...cert("A1", "imap.example.org"), side: "incoming", server: "imap.example.org:993" };
    const smtp = { ...cert("B2", "smtp.example.org"), side: "outgoing", server: "smtp.example.org:465" };
    const sameOnSmtp = { ...imap, side: "outgoing", server: "imap.example.org:465" };
    it.each([
      ["two different ones: both, each with its server", [imap, smtp], ["Incoming server imap.example.org:993", "Outgoing server smtp.example.org:465"], "Accept both certificates and sign in", /Both certificates shown here will be trusted/],
      ["the same one on both sides: once, naming both", [imap, sameOnSmtp], ["Incoming server imap.example.org:993 and outgoing server imap.example.org:465"], "Accept the certificate and sign in", /Only the certificate this server shows now/],
      ["the outgoing side's alone: named as the outgoing one", [smtp], ["Outgoing server smtp.example.org:465"], "Accept the certificate and sign in", /Only the certificate this server shows now/],
    ])("%s", async (_, certificates, headings, button, words) => {
      shell.on("test_connection", { imapOk: false, smtpOk: false, server: CONFIRMED, message: "IMAP: x — SMTP: y", certificate: certificates[0], certificates });
      render(<SetupWizard adding={false} />);
      await toPasswordStep("me@example.org");
      await signIn();
      await screen.findByRole("button", { name: button });
      const blocks = [...document.querySelectorAll("[data-panel='certificate'] section")];
      expect(blocks.map((b) => b.querySelector("p")?.textContent)).toEqual(headings);
      blocks.forEach((b, i) => expect(b.textContent).toContain(certificates[i].subject));
      expect(screen.getByText(words)).toBeTruthy();
    });

    it.each(["en", "fr", "de"] as const)("breaks a fingerprint only after a colon (%s)", async (lang) => {
      shell.on("test_connection", { imapOk: false, smtpOk: true, server: CONFIRMED, message: "x", certificates: [imap] });
      render(<SetupWizard adding={false} />);
      await toPasswordStep("me@example.org");
      await signIn();
      await waitFor(() => expect(document.querySelector("[data-certificate]")).not.toBeNull());
      act(() => useLanguageStore.getState().setChoice(lang));
      const hexes = [...document.querySelectorAll("[data-certificate] dd.font-mono")];
      expect(hexes).toHaveLength(2);
      for (const dd of hexes) {
        // Nothing may cut inside a pair: the cells break at their <wbr>, each one right after a colon.
        expect(dd.className).not.toMatch(/break-all|break-words/);
        const breaks = [...dd.querySelectorAll("wbr")];
        expect(breaks).toHaveLength(31);
        for (const wbr of breaks) expect(wbr.previousSibling?.textContent?.endsWith(":")).toBe(true);
        expect(dd.textContent).toBe(imap.sha256);
      }
    });
  });

  it("a save failure naming a certificate offers the allowance", async () => {
    shell.on("save_account", () => {
      throw "Zertifikat ungültig";
    });
    render(<SetupWizard adding={false} />);
    await toPasswordStep("me@example.org");
    await signIn();
    await screen.findByRole("button", { name: "Accept the certificate and sign in" });
    expect(useAccountStore.getState().accounts).toEqual([]);
  });

  it("Sign in stays disabled with an empty password, and Back returns to the address", async () => {
    render(<SetupWizard adding={false} />);
    await toPasswordStep("me@example.org");
    expect(screen.getByRole("button", { name: "Sign in" })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.getByLabelText("Your email address")).toHaveProperty("value", "me@example.org");
  });
});

describe("OAuth sign-in", () => {
  const GOOGLE = { flowId: "f-2", email: "anne@gmail.com", provider: "google", server: { ...CONFIRMED, imapHost: "imap.gmail.com", smtpHost: "smtp.gmail.com" } };

  it("ignores the late answer of an abandoned Google sign-in and saves only the latest", async () => {
    const first = deferred();
    const second = deferred();
    const answers = [first, second];
    shell.on("oauth_login", () => answers.shift()!.promise).on("save_oauth_account", { id: "g", email: "anne@gmail.com" });
    render(<SetupWizard adding={false} />);
    fireEvent.click(screen.getByRole("button", { name: "Continue with Google" }));
    expect(screen.getByText("Google sign-in is by invitation")).toBeTruthy();
    expect(shell.callsOf("oauth_login")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Continue with Google" }));
    fireEvent.click(await screen.findByRole("button", { name: "Google shows “Access blocked”?" }));
    expect(document.querySelector("[data-panel='google-invite']")?.getAttribute("data-mode")).toBe("denied");
    fireEvent.click(screen.getByRole("button", { name: "Try Google again" }));
    await act(async () => first.resolve({ ...GOOGLE, flowId: "f-1", email: "old@gmail.com" }));
    expect(shell.callsOf("save_oauth_account")).toHaveLength(0);
    await act(async () => second.resolve(GOOGLE));
    await screen.findByRole("heading", { name: "Connected!" });
    expect(shell.callsOf("save_oauth_account").map((c) => c.args)).toEqual([
      {
        account: {
          id: "",
          email: "anne@gmail.com",
          displayName: null,
          imapHost: "imap.gmail.com",
          imapPort: 993,
          imapSecurity: "ssl",
          smtpHost: "smtp.gmail.com",
          smtpPort: 465,
          smtpSecurity: "ssl",
          color: "#0F6CBD",
          createdAt: 0,
          allowInvalidCerts: false,
          authMethod: "oauth",
          provider: "google",
        },
        flowId: "f-2",
      },
    ]);
  });

  it.each([
    "authorization denied: access_denied",
    "Autorisierung verweigert: org_internal",
    "Google rejected the token: admin_policy_enforced",
    "google_canceled",
  ])("Google's refusal %j opens the denied panel", async (text) => {
    shell.on("oauth_login", () => {
      throw text;
    });
    render(<SetupWizard adding={false} />);
    fireEvent.click(screen.getByRole("button", { name: "Continue with Google" }));
    fireEvent.click(screen.getByRole("button", { name: "Continue with Google" }));
    await screen.findByText("Signing in with Google didn't go through");
    expect(screen.queryByText(text)).toBeNull();
  });

  it("another Google failure shows its text; a Microsoft one never opens the panel", async () => {
    shell.on("oauth_login", (a: { provider: string }) => {
      throw a.provider === "google" ? "browser closed" : "access_denied";
    });
    render(<SetupWizard adding={false} />);
    fireEvent.click(screen.getByRole("button", { name: "Continue with Microsoft" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("access_denied"));
    fireEvent.click(screen.getByRole("button", { name: "Continue with Google" }));
    fireEvent.click(screen.getByRole("button", { name: "Continue with Google" }));
    await waitFor(() => expect(screen.getByText("browser closed")).toBeTruthy());
    expect(document.querySelector("[data-mode='denied']")).toBeNull();
  });

  it("“Use an app password” for a Google address saves it as a password account", async () => {
    render(<SetupWizard adding={false} />);
    typeAddress("anne@gmail.com");
    shell.on("oauth_login", () => new Promise(() => undefined));
    fireEvent.click(screen.getByRole("button", { name: "Continue with Google" }));
    fireEvent.click(await screen.findByRole("button", { name: "Use an app password" }));
    await screen.findByRole("heading", { name: "Sign in to your account" });
    expect(screen.getByLabelText("App password")).toBeTruthy();
    expect(screen.getByText("16 letters, created in your Google Account.")).toBeTruthy();
    expect(document.querySelector("[data-oauth-card]")).toBeNull();
    await signIn("abcdabcdabcdabcd");
    await screen.findByRole("heading", { name: "Connected!" });
    const saved = (shell.callsOf("save_account")[0].args as { req: { account: Record<string, unknown> } }).req.account;
    expect(saved).not.toHaveProperty("authMethod");
    expect(saved).not.toHaveProperty("provider");
    expect(shell.callsOf("save_oauth_account")).toHaveLength(0);
  });
});

describe("done step", () => {
  async function reachDone(adding: boolean) {
    render(adding ? <AddAccountDialog /> : <SetupWizard adding={false} />);
    await toPasswordStep("me@example.org");
    await signIn();
    await screen.findByRole("heading", { name: "Connected!" });
  }

  it("first start: saves the sender name, then releases the hold", async () => {
    await reachDone(false);
    fireEvent.change(screen.getByLabelText("Your name, as your recipients will see it"), { target: { value: "  Me Myself " } });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await waitFor(() => expect(useUiStore.getState().setupHold).toBe(false));
    expect(shell.callsOf("set_display_name")[0].args).toEqual({ accountId: "acc-1", name: "Me Myself" });
    expect(useAccountStore.getState().accounts[0].displayName).toBe("Me Myself");
  });

  it("adding: a blank name skips the call, and Finish closes the dialog", async () => {
    useUiStore.setState({ addingAccount: true });
    await reachDone(true);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull());
    expect(useUiStore.getState().setupHold).toBe(false);
    fireEvent.change(screen.getByLabelText("Your name, as your recipients will see it"), { target: { value: "   " } });
    fireEvent.click(screen.getByRole("button", { name: "Finish" }));
    await waitFor(() => expect(useUiStore.getState().addingAccount).toBe(false));
    expect(shell.callsOf("set_display_name")).toHaveLength(0);
  });

  it("a failed name stays on the step with its text", async () => {
    shell.on("set_display_name", () => {
      throw "database locked";
    });
    await reachDone(false);
    fireEvent.change(screen.getByLabelText("Your name, as your recipients will see it"), { target: { value: "Me" } });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("database locked"));
    expect(useUiStore.getState().setupHold).toBe(true);
  });

  it.each([
    ["not signed in", { loggedIn: false }, true],
    ["signed in", { loggedIn: true }, false],
  ])("offers the Corvane account only when the directory says %s", async (_n, status, shown) => {
    shell.on("get_directory_status", status).on("directory_login", { outcome: "restored" });
    await reachDone(false);
    if (!shown) {
      await act(async () => undefined);
      expect(screen.queryByText("Do you have a Corvane account with this address?")).toBeNull();
      return;
    }
    const field = await screen.findByLabelText("Corvane account password");
    fireEvent.change(field, { target: { value: "pw" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await screen.findByText(/The account key has been recovered/);
    expect(shell.callsOf("directory_login")[0].args).toEqual({ email: "me@example.org", password: "pw" });
  });

  it("a directory sign-in failure shows the fixed text", async () => {
    shell.on("get_directory_status", { loggedIn: false }).on("directory_login", () => {
      throw "401";
    });
    await reachDone(false);
    const field = await screen.findByLabelText("Corvane account password");
    fireEvent.change(field, { target: { value: "pw" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign in to Corvane account" }));
    await screen.findByText("Couldn't sign in: wrong password, or no Corvane account with this address.");
  });
});

describe("add-address dialog", () => {
  it("Cancel before the end discards everything", async () => {
    shell.on("plugin:dialog|message", "Discard");
    useUiStore.setState({ addingAccount: true });
    render(<AddAccountDialog />);
    await toPasswordStep("me@example.org");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(useUiStore.getState().addingAccount).toBe(false));
    expect(shell.callsOf("save_account")).toHaveLength(0);
  });

  // Escape is easily pressed: what was typed is lost only once the person says so.
  it.each([
    ["nothing typed: closes at once", "", null, false],
    ["an address typed, kept writing", "me@exa", "Keep editing", true],
    ["an address typed, discarded", "me@exa", "Discard", false],
  ])("Escape with %s", async (_, typed, answer, stays) => {
    if (answer) shell.on("plugin:dialog|message", answer);
    useUiStore.setState({ addingAccount: true });
    render(<AddAccountDialog />);
    if (typed) typeAddress(typed);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await act(async () => void (await new Promise((r) => setTimeout(r, 20))));
    expect(shell.callsOf("plugin:dialog|message")).toHaveLength(answer ? 1 : 0);
    expect(useUiStore.getState().addingAccount).toBe(stays);
    if (stays) expect((screen.getByLabelText("Your email address") as HTMLInputElement).value).toBe(typed);
  });

  it("fills the progress bar up to the current step", async () => {
    render(<SetupWizard adding={false} />);
    const filled = () => document.querySelectorAll("[role='progressbar'] [data-filled]").length;
    expect(filled()).toBe(1);
    await toPasswordStep("me@example.org");
    expect(filled()).toBe(2);
  });
});
