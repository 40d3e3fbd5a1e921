import { beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useLanguageStore } from "../i18n/store";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { setNarrow } from "../testing/deferred";
import { useAccountStore, type Account } from "../stores/accounts";
import { ReauthBanners, reauthGroups } from "./ReauthBanners";

let shell: FakeShell;

const SERVERS = { imapHost: "imap.x.org", imapPort: 993, imapSecurity: "ssl", smtpHost: "smtp.x.org", smtpPort: 465, smtpSecurity: "ssl" };
const PW: Account = { id: "pw", email: "pw@x.org", authMethod: "password", allowInvalidCerts: false, ...SERVERS, color: "#123456", createdAt: 5 };
const GOOGLE: Account = { id: "g", email: "g@gmail.com", authMethod: "oauth", provider: "google", ...SERVERS };
const MS: Account = { id: "m", email: "m@outlook.com", authMethod: "oauth", provider: "microsoft", ...SERVERS };
const OTHER: Account = { id: "o", email: "o@x.org", authMethod: "oauth", provider: "acme", ...SERVERS };

function state(over: Partial<ReturnType<typeof useAccountStore.getState>>) {
  useAccountStore.setState({ accounts: [PW, GOOGLE, MS, OTHER], needsReauth: [], unreachable: [], refused: [], loading: false, ...over });
}

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  setNarrow(false);
  shell = installFakeShell();
});

describe("banner groups", () => {
  it("a sign-in need hides the account's other lines; a refusal hides its unreachable line", () => {
    const g = reauthGroups({
      accounts: [PW, GOOGLE, MS],
      needsReauth: ["g"],
      unreachable: ["g", "pw", "m"],
      refused: [
        { id: "g", certificate: false, message: "no" },
        { id: "m", certificate: true, message: "fp AB:CD" },
        { id: "gone", certificate: true, message: "x" },
      ],
    });
    expect(g.needsSignIn.map((a) => a.id)).toEqual(["g"]);
    expect(g.unreachable.map((a) => a.id)).toEqual(["pw"]);
    expect(g.refusals.map((r) => r.account.id)).toEqual(["m"]);
  });

  it("shows nothing when every group is empty", () => {
    state({});
    const { container } = render(<ReauthBanners />);
    expect(container.innerHTML).toBe("");
  });

  it.each([
    ["pw", "Can't connect to pw@x.org — sign in again to enter the password."],
    ["m", "Can't connect to m@outlook.com — sign in again with Microsoft."],
    ["o", "Can't connect to o@x.org — sign in again with its provider."],
    ["g", "Google access for g@gmail.com needs renewing, as every week while sign-in is by invitation."],
  ])("sign-in line of %s", (id, text) => {
    state({ needsReauth: [id] });
    render(<ReauthBanners />);
    const line = document.querySelector(`[data-needs-sign-in='${id}']`)!;
    expect(line.querySelector("p")!.textContent).toBe(text);
    expect(within(line as HTMLElement).getByRole("button", { name: "Sign in again" })).toBeTruthy();
  });

  it("a certificate refusal of an OAuth account has no button; of a password account it has one", () => {
    state({
      refused: [
        { id: "g", certificate: true, message: "certificate fingerprint AA:BB" },
        { id: "pw", certificate: true, message: "certificate fingerprint CC:DD" },
        { id: "m", certificate: false, message: "too many connections" },
      ],
      unreachable: ["o"],
    });
    render(<ReauthBanners />);
    const line = (id: string) => document.querySelector<HTMLElement>(`[data-refusal='${id}']`)!;
    expect(line("g").textContent).toBe("g@gmail.com: server certificate not recognised.");
    expect(within(line("g")).queryByRole("button")).toBeNull();
    expect(within(line("pw")).getByRole("button", { name: "Sign in again" })).toBeTruthy();
    expect(line("pw").querySelector("p")!.getAttribute("title")).toBe("certificate fingerprint CC:DD");
    expect(line("m").textContent).toBe("m@outlook.com: the server refuses the connection — too many connections");
    expect(within(line("m")).queryByRole("button")).toBeNull();
    expect(screen.getByRole("status").textContent).toBe("o@x.org: server unreachable for now, retrying automatically.");
  });
});

describe("password dialog", () => {
  function openFor(id: string, over: Partial<ReturnType<typeof useAccountStore.getState>> = { needsReauth: [id] }) {
    state(over);
    render(<ReauthBanners />);
    fireEvent.click(screen.getByRole("button", { name: "Sign in again" }));
  }
  const submit = (password: string) => {
    const dialog = within(screen.getByRole("dialog"));
    fireEvent.change(dialog.getByLabelText("New password"), { target: { value: password } });
    fireEvent.click(dialog.getByRole("button", { name: "Sign in again" }));
  };

  it("counts only the incoming side, then saves the whole record and clears the mark", async () => {
    shell.on("test_connection", { imapOk: true, smtpOk: false, server: SERVERS, message: "SMTP down" }).on("save_account", PW);
    openFor("pw");
    submit("new-pw");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(shell.callsOf("test_connection")[0].args).toEqual({
      req: { email: "pw@x.org", password: "new-pw", server: { ...SERVERS, protocol: "imap", allowInvalidCerts: false } },
      accountId: "pw",
    });
    expect(shell.callsOf("save_account")[0].args).toEqual({ req: { account: PW, password: "new-pw" } });
    expect(useAccountStore.getState().needsReauth).toEqual([]);
  });

  it("a refused incoming side shows its message and keeps the mark", async () => {
    shell.on("test_connection", { imapOk: false, smtpOk: true, server: SERVERS, message: null }).on("save_account", PW);
    openFor("pw");
    submit("bad");
    await waitFor(() => expect(within(screen.getByRole("dialog")).getByRole("alert").textContent).toBe("Connection failed"));
    expect(shell.callsOf("save_account")).toHaveLength(0);
    expect(useAccountStore.getState().needsReauth).toEqual(["pw"]);
  });

  it("a server asking for a client certificate shows its words and offers no certificate", async () => {
    const message = "IMAP: io: tlsv13 alert certificate required (SSL routines)";
    shell.on("test_connection", { imapOk: false, smtpOk: true, server: SERVERS, message }).on("save_account", PW);
    openFor("pw");
    submit("pw");
    await waitFor(() => expect(within(screen.getByRole("dialog")).getByRole("alert").textContent).toBe(message));
    expect(document.querySelector("[data-panel=certificate]")).toBeNull();
  });

  it("a changed certificate is told as a change, shown with both keys, and offers the allowance again", async () => {
    const certificate = {
      sha256: "0B:67", subject: "CN=imap.x.org", issuer: "CN=Other CA", notBefore: 1767225600, notAfter: 1769904000,
      publicKey: "8C:25", pinnedKey: "4D:96",
    };
    shell
      .on("test_connection", (a: { req: { server: { allowInvalidCerts: boolean } } }) =>
        a.req.server.allowInvalidCerts
          ? { imapOk: true, smtpOk: true, server: SERVERS, message: null }
          : { imapOk: false, smtpOk: true, server: SERVERS, message: "The certificate of the incoming server imap.x.org:993 has changed.", certificate },
      )
      .on("save_account", PW);
    openFor("pw", { accounts: [{ ...PW, allowInvalidCerts: true }], refused: [{ id: "pw", certificate: true, message: "certificate changed" }] } as never);
    submit("pw");
    const accept = await screen.findByRole("button", { name: "Accept the certificate and sign in again" });
    const panel = document.querySelector<HTMLElement>("[data-panel=certificate]")!;
    expect(panel.querySelector("p")!.textContent).toBe("This server's certificate has changed");
    expect(within(screen.getByRole("dialog")).getByRole("alert").textContent).toBe("The certificate of the incoming server imap.x.org:993 has changed.");
    const rows = Object.fromEntries([...panel.querySelectorAll("dt")].map((dt) => [dt.textContent, dt.nextElementSibling!.textContent]));
    expect(rows).toMatchObject({
      "Issued to": "CN=imap.x.org", "Issued by": "CN=Other CA", "SHA-256 fingerprint": "0B:67",
      "Public key (SHA-256)": "8C:25", "Replaces the key (SHA-256)": "4D:96",
    });
    expect(rows["Valid"]).toMatch(/^from .*2026.* to .*2026/);
    // One primary action: signing in again as before would only meet the refusal again.
    expect([...screen.getByRole("dialog").querySelectorAll("button.btn-primary")].map((b) => b.textContent)).toEqual([
      "Accept the certificate and sign in again",
    ]);
    expect(shell.callsOf("test_connection")[0].args).toMatchObject({ accountId: "pw" });
    fireEvent.click(accept);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect((shell.callsOf("save_account")[0].args as { req: { account: Account } }).req.account.allowInvalidCerts).toBe(true);
    expect(useAccountStore.getState().refused).toEqual([]);
  });

  it("a certificate that replaced the shown one before the click is shown in turn and nothing is saved", async () => {
    const shown = { sha256: "0B:67", subject: "CN=imap.x.org", issuer: "CN=imap.x.org", notBefore: 0, notAfter: 1 };
    const other = { ...shown, sha256: "9F:12", subject: "CN=someone-else" };
    shell
      .on("test_connection", (a: { req: { server: { allowInvalidCerts: boolean } } }) =>
        a.req.server.allowInvalidCerts
          ? { imapOk: false, smtpOk: true, server: SERVERS, message: "The certificate of the incoming server imap.x.org:993 has changed.", certificates: [other] }
          : { imapOk: false, smtpOk: true, server: SERVERS, message: "IMAP: TLS: certificate verify failed: self-signed certificate", certificates: [shown] },
      )
      .on("save_account", PW);
    openFor("pw");
    submit("pw");
    fireEvent.click(await screen.findByRole("button", { name: "Accept the certificate and sign in again" }));
    await waitFor(() => expect(document.querySelector("[data-panel=certificate]")?.textContent).toContain("CN=someone-else"));
    expect(shell.callsOf("save_account")).toHaveLength(0);
  });

  it("after a certificate refusal, a sign-in that meets the account's pinned certificates keeps its allowance", async () => {
    // The back end tried each side with the account's own pins under its allowance: they passed.
    shell.on("test_connection", { imapOk: true, smtpOk: true, server: SERVERS, message: null }).on("save_account", PW);
    openFor("pw", { accounts: [{ ...PW, allowInvalidCerts: true }], refused: [{ id: "pw", certificate: true, message: "certificate changed" }] } as never);
    submit("pw");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect((shell.callsOf("test_connection")[0].args as { req: { server: { allowInvalidCerts: boolean } } }).req.server.allowInvalidCerts).toBe(false);
    expect((shell.callsOf("save_account")[0].args as { req: { account: Account } }).req.account.allowInvalidCerts).toBe(true);
  });
});

describe("OAuth dialog", () => {
  function openFor(id: string) {
    state({ needsReauth: [id] });
    render(<ReauthBanners />);
    fireEvent.click(screen.getByRole("button", { name: "Sign in again" }));
  }

  it("signs in with the account's provider and reconnects with the signed-in address", async () => {
    shell.on("oauth_login", { flowId: "f", email: "m@outlook.com" }).on("reconnect_oauth_account", null);
    openFor("m");
    expect(screen.queryByText(/asks for this renewal every week/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Sign in again with Microsoft" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(shell.callsOf("oauth_login")[0].args).toEqual({ provider: "microsoft" });
    expect(shell.callsOf("reconnect_oauth_account")[0].args).toEqual({ accountId: "m", flowId: "f", email: "m@outlook.com" });
    expect(useAccountStore.getState().needsReauth).toEqual([]);
  });

  it("a back-end refusal (another address) shows its text and keeps the mark", async () => {
    shell.on("oauth_login", { flowId: "f", email: "else@gmail.com" }).on("reconnect_oauth_account", () => {
      throw "signed in as another address";
    });
    openFor("g");
    fireEvent.click(screen.getByRole("button", { name: "Sign in again with Google" }));
    await screen.findByText("signed in as another address");
    expect(useAccountStore.getState().needsReauth).toEqual(["g"]);
  });

  it("“Use an app password” after Google's refusal saves the account as a password account", async () => {
    shell
      .on("oauth_login", () => {
        throw "Google rejected the token: admin_policy_enforced";
      })
      .on("test_connection", { imapOk: true, smtpOk: true, server: SERVERS, message: null })
      .on("save_account", { ...GOOGLE, authMethod: "password", provider: null });
    openFor("g");
    fireEvent.click(screen.getByRole("button", { name: "Sign in again with Google" }));
    fireEvent.click(await screen.findByRole("button", { name: "Use an app password" }));
    const dialog = within(screen.getByRole("dialog"));
    fireEvent.change(dialog.getByLabelText("App password"), { target: { value: "abcdabcdabcdabcd" } });
    fireEvent.click(dialog.getByRole("button", { name: "Sign in again" }));
    await waitFor(() => expect(shell.callsOf("save_account")).toHaveLength(1));
    expect((shell.callsOf("save_account")[0].args as { req: { account: Account } }).req.account).toMatchObject({ id: "g", authMethod: "password", provider: null });
  });
});
