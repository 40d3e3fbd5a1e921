import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useLanguageStore } from "../i18n/store";
import { useMailStore } from "../stores/mail";
import { useToastStore } from "../stores/toasts";
import { useUiStore } from "../stores/ui";
import { deferred } from "../testing/deferred";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import {
  addressOfText,
  fingerprintText,
  mergeDecrypted,
  offersAutocrypt,
  sameMessage,
  signatureBadge,
  transferVerdict,
  utf8Base64,
  type SignatureCheck,
} from "./security";
import { SecurityRow } from "./SecurityRow";

let shell: FakeShell;
beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  shell = installFakeShell();
  useMailStore.getState().reset();
  useUiStore.setState({ settingsOpen: false });
  useToastStore.setState({ toasts: [] });
});

const sig = (over: Partial<SignatureCheck>): SignatureCheck => ({ scheme: "smime", status: "verified", reason: "trusted", signerName: "Ann", ...over });

describe("signature badge", () => {
  it.each([
    [{}, "verified", "Signed by Ann", "The signature is intact and belongs to the sender's address."],
    [{ reason: "unknownIssuer" }, "unverifiable", "Signed by Ann (cannot be verified)", /unknown authority/],
    [{ partial: true }, "unverifiable", "Signed by Ann (cannot be verified)", /^The signature is intact.* Only part of the message is signed/],
    [{ status: "unverifiable", reason: "partial", partial: true, signerName: null }, "unverifiable", "Signed — only part of the message", /^Only part/],
    [{ status: "invalid", reason: "badSignature" }, "invalid", "Invalid signature", /does not match/],
    [{ status: "unverifiable", reason: "what-is-this" }, "unverifiable", "Signed by Ann (cannot be verified)", "Unreadable signature."],
    [{ status: "verified", signerName: " ", signerEmail: "ann@x.org" }, "verified", "Signed by ann@x.org", /intact/],
  ])("%j", (over, tone, label, reason) => {
    const b = signatureBadge(sig(over));
    expect(b.tone).toBe(tone);
    expect(b.label).toBe(label);
    if (typeof reason === "string") expect(b.reason).toBe(reason);
    else expect(b.reason).toMatch(reason);
  });

  it.each([
    ["ab:cd:ef", "AB:CD:EF"],
    ["0123456789abcdef0123456789abcdef01234567", "0123 4567 89AB CDEF 0123 4567 89AB CDEF 0123 4567"],
    [" not hex ", "NOT HEX"],
  ])("fingerprint %j", (raw, text) => expect(fingerprintText(raw)).toBe(text));

  it("offers an Autocrypt key only without another signature vouching", () => {
    const autocrypt = { addr: "ann@x.org" };
    expect(offersAutocrypt({ autocrypt })).toBe(true);
    expect(offersAutocrypt({ autocrypt, signature: sig({ scheme: "openpgp", status: "unverifiable", reason: "unknownKey" }) })).toBe(true);
    expect(offersAutocrypt({ autocrypt, signature: sig({}) })).toBe(false);
  });
});

describe("transfer-package verdict", () => {
  it.each([
    [{ verified: false }, "invalid", "Package altered"],
    [{ verified: true }, "unverifiable", "Unsigned package"],
    [{ verified: true, signature: { valid: false } }, "invalid", "Invalid signature"],
    [{ verified: true, signature: { valid: true, trust: "self" } }, "verified", "Sent by you"],
    [{ verified: true, signature: { valid: true, trust: "directory", signerUid: "Ann <ANN@x.org>" } }, "verified", "Verified sender: Ann <ANN@x.org>"],
    [{ verified: true, signature: { valid: true, trust: "full", signerUid: "Eve <eve@y.org>" } }, "unverifiable", "Signed by Eve <eve@y.org>"],
    [{ verified: true, signature: { valid: true, trust: "unknown", signerFingerprint: "abcd1234abcd1234" } }, "unverifiable", "Unverified sender: ABCD 1234 ABCD 1234"],
  ])("%j", (pkg, tone, label) => {
    const v = transferVerdict(pkg, "ann@x.org");
    expect([v.tone, v.label]).toEqual([tone, label]);
  });

  it.each([
    ["Ann <Ann@X.org>", "ann@x.org"],
    ["reach me at Bob@Y.org today", "bob@y.org"],
    ["no address", null],
  ])("address of %j", (text, addr) => expect(addressOfText(text)).toBe(addr));
});

describe("decrypted content", () => {
  it("belongs to one account's message: colliding uids of another account never match", () => {
    const ref = { accountId: "a", folder: "INBOX", uid: 7, messageId: "<m@a>" };
    expect(sameMessage(ref, { ...ref })).toBe(true);
    expect(sameMessage(ref, { ...ref, accountId: "b" })).toBe(false);
    expect(sameMessage(ref, { ...ref, messageId: "<other@b>" })).toBe(false);
  });

  it("merges without integrity as unprotected, with no remote content", () => {
    const merged = mergeDecrypted(
      { uid: 7, bodyText: "-----BEGIN PGP MESSAGE-----", security: { encryption: { scheme: "openpgp", payloadAttachment: 1 }, signature: null } },
      { bodyText: "secret", bodyHtml: null, attachments: [], integrity: false },
    );
    expect(merged).toMatchObject({ bodyText: "secret", noRemoteContent: true, security: { encryption: { payloadAttachment: null, decrypted: true, unprotected: true } } });
  });

  it("encodes inline text as UTF-8 base64", () => expect(utf8Base64("é")).toBe("w6k="));
});

describe("security row", () => {
  const smimeMail = (uid: number, accountId = "a") => ({
    uid,
    messageId: `<m${uid}@${accountId}>`,
    from: { addr: "ann@x.org" },
    attachments: [{ name: "smime.p7m", contentBase64: "UDdN" }],
    security: { encryption: { scheme: "smime", payloadAttachment: 0 } },
  });
  const show = (m: Record<string, unknown>, accountId = "a") =>
    act(() => useMailStore.setState({ currentAccountId: accountId, openFolder: "INBOX", currentEmail: m as never }));

  it("decrypts S/MIME mail on opening and says it was for this view only", async () => {
    shell.on("decrypt_smime_mail", { mail: { bodyText: "plain", integrity: true } });
    const m = smimeMail(7);
    show(m);
    const { rerender } = render(<SecurityRow message={m as never} accountId="a" folder="INBOX" />);
    await waitFor(() => expect(useMailStore.getState().currentEmail).toMatchObject({ bodyText: "plain", noRemoteContent: false }));
    expect(shell.callsOf("decrypt_smime_mail")[0].args).toEqual({ dataB64: "UDdN", from: "ann@x.org" });
    rerender(<SecurityRow message={useMailStore.getState().currentEmail as never} accountId="a" folder="INBOX" />);
    expect(screen.getByText("Message decrypted on this device, for this view only: nothing is saved.")).toBeTruthy();
  });

  it("drops a decryption for another account's message with the same folder and uid", async () => {
    const late = deferred<unknown>();
    shell.on("decrypt_smime_mail", () => late.promise);
    const m = smimeMail(7, "a");
    show(m, "a");
    render(<SecurityRow message={m as never} accountId="a" folder="INBOX" />);
    await waitFor(() => expect(shell.callsOf("decrypt_smime_mail")).toHaveLength(1));
    const other = { ...smimeMail(7, "b"), bodyText: "b's own" };
    show(other, "b");
    await act(async () => late.resolve({ mail: { bodyText: "a's secret", integrity: true } }));
    expect(useMailStore.getState().currentEmail).toMatchObject({ bodyText: "b's own" });
  });

  it("shows a missing certificate with the import button, and tries again once the settings close", async () => {
    let answer: unknown = { error: "noCertificate" };
    shell.on("decrypt_smime_mail", () => answer);
    const m = smimeMail(7);
    show(m);
    render(<SecurityRow message={m as never} accountId="a" folder="INBOX" />);
    expect((await screen.findByRole("alert")).textContent).toContain("Import your personal certificate");
    fireEvent.click(screen.getByRole("button", { name: "Import a certificate" }));
    expect(useUiStore.getState()).toMatchObject({ settingsOpen: true, settingsTab: "account", settingsSection: "certificates" });
    answer = { mail: { bodyText: "now readable", integrity: true } };
    act(() => useUiStore.setState({ settingsOpen: false }));
    await waitFor(() => expect(useMailStore.getState().currentEmail).toMatchObject({ bodyText: "now readable" }));
    expect(shell.callsOf("decrypt_smime_mail")).toHaveLength(2);
  });

  it("opens the signature details with its rows", () => {
    const m = { uid: 7, security: { signature: sig({ fingerprint: "ab".repeat(16), issuer: "Test CA" }) } };
    render(<SecurityRow message={m as never} accountId="a" folder="INBOX" />);
    fireEvent.click(screen.getByRole("button", { name: "Signed by Ann" }));
    const dialog = screen.getByRole("dialog", { name: "Message signature" });
    expect(dialog.textContent).toContain("Test CA");
    expect(dialog.textContent).toContain("ABAB ABAB");
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("asks before replacing a contact's key and imports the offered one", async () => {
    shell
      .on("import_autocrypt_key", (a: { replace: string | null }) =>
        a.replace ? { status: "imported", fingerprint: "ffff0000ffff0000" } : { status: "confirmReplace", current: "aaaa", offered: "ffff0000ffff0000" },
      )
      .on("plugin:dialog|message", () => "Add the new key");
    const m = { uid: 7, security: { autocrypt: { addr: "ann@x.org" } } };
    render(<SecurityRow message={m as never} accountId="a" folder="INBOX" />);
    fireEvent.click(screen.getByRole("button", { name: "Add the key" }));
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.text)).toContain("Key added to your GnuPG keyring: FFFF 0000 FFFF 0000."));
    expect(shell.callsOf("import_autocrypt_key").map((c) => (c.args as { replace: unknown }).replace)).toEqual([null, "ffff0000ffff0000"]);
  });
});
