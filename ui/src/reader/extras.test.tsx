import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useLanguageStore } from "../i18n/store";
import { useAccountStore } from "../stores/accounts";
import { useToastStore } from "../stores/toasts";
import { useUiStore } from "../stores/ui";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { AttachmentList } from "./AttachmentList";
import { DigestView } from "./DigestView";
import { EnclosedMessages } from "./EnclosedMessages";
import { OnlineAttachments } from "./OnlineAttachments";
import { TransferCards } from "./TransferCards";
import type { AttachedMessage } from "./attachments";

const MiB = 1024 * 1024;
let shell: FakeShell;
const place = (message: Record<string, unknown>) => ({ accountId: "a", folder: "INBOX", message: { uid: 7, from: { name: "Ann", addr: "ann@corp.com" }, ...message } });
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const toasts = () => useToastStore.getState().toasts.map((t) => [t.text, t.tone]);

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  useToastStore.setState({ toasts: [] });
  useAccountStore.setState({ accounts: [{ id: "a", email: "me@home.org", protocol: "imap" }], activeId: "a", loading: false } as never);
  shell = installFakeShell().on("link_rules", []).on("get_link_rules", []);
});

describe("attachment list", () => {
  const message = {
    bodyHtml: '<p>Hi</p><img src="cid:pic@1">',
    attachments: [
      { name: "pic.png", mime: "image/png", size: 900, contentId: "<pic@1>" },
      { name: "../../.config/autostart/report.pdf", mime: "application/pdf", size: 2048 },
      { name: "notes.txt", mime: "text/plain", size: 3, contentBase64: "aGk=" },
    ],
  };

  it("lists the files not drawn inline, with type and size", () => {
    render(<AttachmentList {...place(message)} />);
    const list = screen.getByRole("list", { name: "2 attachments" });
    expect(within(list).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "../../.config/autostart/report.pdfapplication/pdf · 2 KB",
      "notes.txttext/plain · 3 B",
    ]);
  });

  it("fetches a file by its index once a path is chosen, under a safe proposed name", async () => {
    shell.on("plugin:dialog|save", "/home/me/report.pdf").on("plugin:fs|write_file", null).on("fetch_attachment", "JVBERg==");
    render(<AttachmentList {...place(message)} />);
    fireEvent.click(screen.getByRole("button", { name: "Save ../../.config/autostart/report.pdf" }));
    await waitFor(() => expect(toasts()).toEqual([['"../../.config/autostart/report.pdf" saved.', "info"]]));
    expect(shell.callsOf("plugin:dialog|save")[0].args).toMatchObject({ options: { defaultPath: "report.pdf", title: "Save attachment" } });
    expect(shell.callsOf("fetch_attachment")[0].args).toEqual({ accountId: "a", folder: "INBOX", uid: 7, index: 1, name: "../../.config/autostart/report.pdf" });
    expect(Array.from(shell.callsOf("plugin:fs|write_file")[0].args as Uint8Array)).toEqual([0x25, 0x50, 0x44, 0x46]);
  });

  it("uses included content, stops on cancel and reports a failed fetch", async () => {
    shell.on("plugin:dialog|save", null);
    render(<AttachmentList {...place(message)} />);
    fireEvent.click(screen.getByRole("button", { name: "Save notes.txt" }));
    await flush();
    expect(shell.callsOf("plugin:fs|write_file")).toHaveLength(0);
    expect(toasts()).toEqual([]);

    shell.on("plugin:dialog|save", "/tmp/r.pdf").on("fetch_attachment", () => {
      throw "IMAP: connection reset";
    });
    fireEvent.click(screen.getByRole("button", { name: /Save .*report\.pdf/ }));
    await waitFor(() => expect(toasts()).toEqual([["Couldn't save: IMAP: connection reset", "error"]]));
    expect(shell.callsOf("plugin:fs|write_file")).toHaveLength(0);
    for (const b of screen.getAllByRole("button")) expect((b as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("transfer-package cards", () => {
  const pkg = (size: number, more: Record<string, unknown> = {}) => place({ attachments: [{ name: "Files.VLTR", mime: "application/octet-stream", size, ...more }] });
  const card = () => screen.getByRole("region", { name: "VeltaTransfert package" });

  it("inspects a package of 7 MiB on display and shows its verdict and files", async () => {
    shell
      .on("fetch_attachment", "UEtH")
      .on("inspect_transfer_b64", { verified: true, signature: { valid: true, trust: "full", signerUid: "Ann <ann@corp.com>" }, originalFiles: ["a.pdf", "b.pdf"] });
    render(<TransferCards {...pkg(7 * MiB)} />);
    await waitFor(() => expect(card().textContent).toContain("Verified sender: Ann <ann@corp.com>"));
    expect(shell.callsOf("inspect_transfer_b64")[0].args).toEqual({ accountId: "a", dataB64: "UEtH", auto: true });
    expect(card().textContent).toContain("2 files");
    expect(within(card()).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["a.pdf", "b.pdf"]);
    expect(within(card()).queryByRole("button", { name: "Verify" })).toBeNull();
  });

  it("fetches a package of 9 MiB only when asked", async () => {
    shell.on("fetch_attachment", "UEtH").on("inspect_transfer_b64", { verified: false, filename: "x.bin" });
    render(<TransferCards {...pkg(9 * MiB)} />);
    await flush();
    expect(shell.callsOf("fetch_attachment")).toHaveLength(0);
    expect(card().textContent).toContain("9.0 MB package: downloaded and verified only when you ask.");
    fireEvent.click(within(card()).getByRole("button", { name: "Verify" }));
    await waitFor(() => expect(card().textContent).toContain("Package altered"));
    expect(shell.callsOf("inspect_transfer_b64")[0].args).toMatchObject({ auto: false });
    expect(card().textContent).toContain("1 file");
  });

  it.each([
    ["a GnuPG package reads as legacy, without an error", "inspect: needs_gnupg", "Legacy GnuPG package", false],
    ["a package for someone else says so", "inspect: not_a_recipient", "Cannot decrypt: none of your local identities", true],
    ["any other failure shows its text", "corrupt header", "corrupt header", true],
  ])("%s", async (_n, failure, text, alert) => {
    shell.on("inspect_transfer_b64", () => {
      throw failure;
    });
    render(<TransferCards {...pkg(100, { contentBase64: "UEtH" })} />);
    await waitFor(() => expect(card().textContent).toContain(text));
    expect(shell.callsOf("fetch_attachment")).toHaveLength(0);
    expect(within(card()).queryAllByRole("alert")).toHaveLength(alert ? 1 : 0);
    expect(within(card()).getByRole("button", { name: "Verify" })).toBeTruthy();
  });

  it("'Open' that cannot fetch the package shows the back end's reason on the card and opens nothing", async () => {
    shell.on("fetch_attachment", () => {
      throw "fetch: IMAP connection lost (timeout)";
    });
    render(<TransferCards {...pkg(9 * MiB)} />);
    await flush();
    fireEvent.click(within(card()).getByRole("button", { name: "Open" }));
    await waitFor(() => expect(within(card()).getByRole("alert").textContent).toBe("fetch: IMAP connection lost (timeout)"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.body.textContent).not.toContain("Attachment unavailable");
  });

  it("ignores an answer that arrives after the message changed", async () => {
    const answers: ((v: unknown) => void)[] = [];
    shell.on("inspect_transfer_b64", () => new Promise((r) => answers.push(r)));
    const first = pkg(100, { contentBase64: "UEtH" });
    const view = render(<TransferCards {...first} />);
    await flush();
    view.rerender(<TransferCards {...first} message={{ ...first.message, uid: 8 }} />);
    await flush();
    expect(answers).toHaveLength(2);
    await act(async () => answers[0]({ verified: false }));
    expect(card().textContent).toContain("Verifying…");
    await act(async () => answers[1]({ verified: true }));
    expect(card().textContent).toContain("Unsigned package");
  });
});

describe("online attachments", () => {
  it("shows one card per shared file and opens it with the system", async () => {
    shell.on("plugin:opener|open_url", null);
    render(<OnlineAttachments {...place({ bodyHtml: '<a href="https://www.dropbox.com/s/x/plan.pdf">Plan</a>', bodyText: "https://we.tl/t-1 and https://www.dropbox.com/s/x/plan.pdf" })} />);
    const section = screen.getByRole("region", { name: "2 online attachments" });
    const buttons = within(section).getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(["PlanDropbox · dropbox.com", "WeTransferwe.tl"]);
    expect(buttons[0].title).toBe("Open in Dropbox\nhttps://www.dropbox.com/s/x/plan.pdf");
    fireEvent.click(buttons[1]);
    await waitFor(() => expect(shell.callsOf("plugin:opener|open_url")[0]?.args).toEqual({ url: "https://we.tl/t-1" }));
  });
});

describe("enclosed messages", () => {
  const chain = (depth: number): AttachedMessage => ({
    from: { name: `Sender ${depth}`, addr: `s${depth}@x.org` },
    subject: `Level ${depth}`,
    bodyText: `Body ${depth}`,
    attachments: depth < 10 ? [{ name: "inner.eml", mime: "message/rfc822", size: 1, message: chain(depth + 1) }] : [],
  });

  it("draws ten nested messages as eight cards, folded below the first", () => {
    render(<EnclosedMessages {...place({ attachments: [{ name: "fwd.eml", mime: "message/rfc822", size: 1, message: chain(1) }] })} />);
    for (let opened = 0; opened < 7; opened++) fireEvent.click(screen.getAllByRole("button", { name: "Show forwarded message" })[0]);
    expect(screen.queryByRole("button", { name: "Show forwarded message" })).toBeNull();
    const cards = screen.getAllByRole("region", { name: "Forwarded message" });
    expect(cards).toHaveLength(8);
    expect(screen.getByText("Body 8")).toBeTruthy();
    expect(screen.queryByText("Body 9")).toBeNull();
    expect(cards[0].textContent).toContain("Forwarded by Ann");
    expect(cards[1].textContent).toContain("Forwarded by Sender 1");
    expect(cards[0].textContent).toContain("Sender 1 <s1@x.org>");
  });
});

describe("digest view", () => {
  const digest = ["Intro", "-".repeat(70), "From: Ann <ann@x.org>", "Subject: Hello", "Message-ID: <h@x>", "", "Hi all", "-".repeat(30), "End of Team Digest", "*****"].join("\n");

  it("lists the entries and answers one through the composer", () => {
    render(<DigestView {...place({ bodyText: digest })} />);
    expect(screen.getByRole("navigation", { name: "Contents" }).textContent).toBe("Digest: 1 message1. Hello Ann");
    fireEvent.click(screen.getByRole("button", { name: "Reply to “Hello”" }));
    expect(useUiStore.getState().composerReplyTo).toMatchObject({ to: "ann@x.org", inReplyTo: "<h@x>", subject: "Re: Hello" });
    expect(screen.getByText("End of digest")).toBeTruthy();
  });

  it("draws a body that is no digest as plain text", () => {
    render(<DigestView {...place({ bodyText: digest.replace("\n*****", "") })} />);
    expect(screen.queryByRole("navigation")).toBeNull();
    expect(document.body.textContent).toContain("Hi all");
  });
});
