import { describe, expect, it } from "vitest";
import {
  findPreset,
  isGoogleRefusal,
  isValidAddress,
  matchAddress,
  mergeDiscovery,
  oauthProviderFor,
  switchProtocol,
  type DiscoveryResult,
  type ServerConfig,
} from "./servers";

const guess = matchAddress("me@example.org").server;

function discovery(over: Partial<DiscoveryResult>, server: Partial<ServerConfig> = {}): DiscoveryResult {
  return {
    server: {
      imapHost: "mail.example.org",
      imapPort: 143,
      imapSecurity: "starttls",
      smtpHost: "out.example.org",
      smtpPort: 587,
      smtpSecurity: "starttls",
      protocol: "pop3",
      ...server,
    },
    imapFound: false,
    smtpFound: false,
    trace: [],
    oauthProvider: null,
    source: null,
    canSearchWider: false,
    ...over,
  };
}

describe("provider of an address", () => {
  it.each([
    ["anne@gmail.com", "gmail"],
    ["Anne@GMail.com ", "gmail"],
    ["bob@hotmail.co.uk", "outlook"],
    ["bob@hotmail.it", "outlook"],
    ["bob@live.com.au", "outlook"],
    ["bob@outlook.jp", "outlook"],
    ["bob@passport.com", "outlook"],
    ["x@me.com", "icloud"],
    ["x@proton.me", "protonbridge"],
    ["x@wanadoo.fr", "orange"],
    ["x@tarnwick.eu", "brisane"],
  ])("%s is %s", (email, id) => {
    expect(findPreset(email)?.id).toBe(id);
  });

  it.each(["x@hotmail.example.com", "x@myhotmail.fr", "x@live.abcd", "x@example.org", "no-at-sign"])("%s has no preset", (email) => {
    expect(findPreset(email)).toBeNull();
  });

  it("guesses imap. and smtp. of the domain over SSL for an unknown one", () => {
    expect(matchAddress("me@Example.ORG")).toEqual({
      source: "guess",
      server: { imapHost: "imap.example.org", imapPort: 993, imapSecurity: "ssl", smtpHost: "smtp.example.org", smtpPort: 465, smtpSecurity: "ssl" },
    });
  });

  it("hands out a copy of the preset's servers, so an edit leaves the table alone", () => {
    const m = matchAddress("a@gmail.com");
    m.server.imapHost = "changed";
    expect(findPreset("a@gmail.com")?.server.imapHost).toBe("imap.gmail.com");
  });

  it.each([
    ["a@b.co", true],
    ["  a@b.co  ", true],
    ["a@b", false],
    ["a b@c.de", false],
    ["@c.de", false],
    ["a@@c.de", false],
  ])("address %j valid: %s", (text, ok) => {
    expect(isValidAddress(text)).toBe(ok);
  });
});

describe("merging a discovery answer", () => {
  it("a discovery that found only SMTP keeps the guessed incoming server and IMAP", () => {
    const merged = mergeDiscovery(guess, discovery({ smtpFound: true }));
    expect(merged).toEqual({ ...guess, smtpHost: "out.example.org", smtpPort: 587, smtpSecurity: "starttls", protocol: "imap" });
  });

  it("a found incoming server brings its protocol, IMAP when it names none", () => {
    expect(mergeDiscovery(guess, discovery({ imapFound: true }))).toMatchObject({ imapHost: "mail.example.org", imapPort: 143, protocol: "pop3", smtpHost: "smtp.example.org" });
    expect(mergeDiscovery(guess, discovery({ imapFound: true }, { protocol: undefined })).protocol).toBe("imap");
  });

  it("nothing found leaves the match", () => {
    expect(mergeDiscovery(guess, discovery({}))).toEqual({ ...guess, protocol: "imap" });
  });
});

describe("OAuth provider of an address", () => {
  const gmail = findPreset("a@gmail.com");
  const outlook = findPreset("a@outlook.com");
  it.each([
    ["the discovery's own answer wins", gmail, discovery({ oauthProvider: "microsoft" }), "microsoft"],
    ["a found Office 365 host is Microsoft", null, discovery({ imapFound: true }, { imapHost: " Outlook.Office365.com " }), "microsoft"],
    ["an unconfirmed Office 365 host is not", null, discovery({}, { imapHost: "outlook.office365.com" }), null],
    ["an IMAP host merely containing live.com is not", null, discovery({ imapFound: true }, { imapHost: "imap.live.com.example.net" }), null],
    ["Gmail preset", gmail, null, "google"],
    ["Outlook preset", outlook, null, "microsoft"],
    ["no preset, nothing found", null, discovery({}), null],
  ])("%s", (_name, preset, d, want) => {
    expect(oauthProviderFor(preset, d)).toBe(want);
  });
});

describe("switching the incoming protocol", () => {
  const imap = (imapPort: number, imapSecurity: ServerConfig["imapSecurity"]): ServerConfig => ({ ...guess, imapPort, imapSecurity, protocol: "imap" });
  it.each([
    [imap(993, "ssl"), "pop3", 995, "ssl"],
    [imap(143, "starttls"), "pop3", 110, "starttls"],
    [imap(143, "ssl"), "pop3", 995, "ssl"],
    [imap(1993, "ssl"), "pop3", 1993, "ssl"],
    [{ ...imap(995, "ssl"), protocol: "pop3" as const }, "imap", 993, "ssl"],
    [{ ...imap(110, "starttls"), protocol: "pop3" as const }, "imap", 143, "starttls"],
    [imap(993, "none"), "pop3", 995, "ssl"],
  ])("%j to %s gives port %i, %s", (server, to, port, security) => {
    const out = switchProtocol(server, to as "imap" | "pop3");
    expect(out).toMatchObject({ protocol: to, imapPort: port, imapSecurity: security });
  });
});

describe("failure words", () => {
  it.each([
    ["OAuth: access_denied", true],
    ["error=admin_policy_enforced", true],
    ["org_internal", true],
    ["Google rejected the token: admin_policy_enforced", true],
    ["google_canceled by user", true],
    ["no_access_denied_here", false],
    ["timeout", false],
  ])("Google refusal in %j: %s", (text, want) => {
    expect(isGoogleRefusal(text)).toBe(want);
  });
});
