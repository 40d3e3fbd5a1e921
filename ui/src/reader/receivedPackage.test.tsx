import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useLanguageStore } from "../i18n/store";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { ReceivedPackageDialog, type PreviewFile } from "./ReceivedPackageDialog";
import { TransferCards } from "./TransferCards";

const pdf = vi.hoisted(() => ({ total: 3, released: 0 }));
vi.mock("./pdfRender", () => ({
  MAX_PDF_PAGES: 30,
  renderPdf: () => ({
    total: Promise.resolve(pdf.total),
    pages: async (onPage: (uri: string) => void, cancelled: () => boolean) => {
      for (let i = 1; i <= Math.min(pdf.total, 30) && !cancelled(); i++) onPage(`data:image/png;base64,P${i}`);
    },
    release: () => void pdf.released++,
  }),
}));

let shell: FakeShell;
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const dialog = () => screen.getByRole("dialog", { name: "Encrypted file received" });
const info = (more: Record<string, unknown> = {}) => ({
  filename: "payload.tar",
  originalFiles: ["photo.png", "notes.txt"],
  verified: true,
  signature: { signerFingerprint: "AAAA BBBB CCCC DDDD EEEE FFFF 0000 1111", signerUid: "ann@corp.com", valid: true, trust: "directory" },
  ...more,
});
const file = (name: string, mime: string, content: string | null, size = 10, previewable = true): PreviewFile => ({
  name,
  mime,
  size,
  previewable,
  contentBase64: content,
});

async function mount(dataB64: string | null = "UEtH") {
  render(<ReceivedPackageDialog accountId="acc" name="files.vltr" dataB64={dataB64} onClose={() => undefined} />);
  await flush();
}

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  pdf.total = 3;
  shell = installFakeShell().on("inspect_transfer_b64", info());
});

describe("received package", () => {
  it.each([
    ["no signature, intact", { signature: null }, "Unsigned file: nothing indicates who sent it.", "Save…"],
    ["no signature, not intact", { signature: null, verified: false }, "Unsigned file", "Save anyway…"],
    ["confirmed by the directory", {}, "Signed by ann@corp.com: key published in the Corvane directory by the verified owner of this address.", "Save…"],
    ["a trusted key", { signature: { signerFingerprint: "F", signerUid: "ann@corp.com", valid: true, trust: "full" } }, "Signed by ann@corp.com, with a trusted key.", "Save…"],
    ["tofu", { signature: { signerFingerprint: "AAAA BBBB CCCC DDDD EEEE FFFF 0000 1111", signerUid: null, valid: true, trust: "tofu" } }, "Signed with a key in the name of EEEE FFFF 0000 1111. This key is not verified", "Save…"],
    ["sent by me", { signature: { signerFingerprint: "F", signerUid: "me@x", valid: true, trust: "self" } }, "Sent by you, signed with your VeltaKey.", "Save…"],
    ["an invalid signature, even intact", { signature: { signerFingerprint: "F", signerUid: "ann@corp.com", valid: false, trust: "tofu" } }, "Invalid signature (attributed to ann@corp.com): the file may have been modified or forged. Do not open it.", "Save anyway…"],
  ])("%s", async (_n, more, banner, save) => {
    shell.on("inspect_transfer_b64", info(more));
    await mount();
    expect(dialog().textContent).toContain(banner);
    expect(within(dialog()).getByRole("button", { name: save })).toBeTruthy();
    expect(shell.callsOf("inspect_transfer_b64")[0].args).toEqual({ accountId: "acc", dataB64: "UEtH", auto: false });
  });

  it("shows contents and integrity, and the recipient sentence instead of the raw code", async () => {
    await mount();
    expect(within(dialog()).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["photo.png", "notes.txt"]);
    expect(dialog().textContent).toContain("File intact: identical to the one that was sent.");
    shell.on("inspect_transfer_b64", () => {
      throw "not_a_recipient: none of your local identities is among the recipients of this package";
    });
    await mount("T1RIRVI=");
    const second = screen.getAllByRole("dialog")[1];
    expect(second.textContent).toContain("Cannot decrypt: none of your local identities is among the recipients of this package.");
    expect(within(second).queryByRole("button", { name: "Save…" })).toBeNull();
  });

  it("without the attachment's content it asks nothing", async () => {
    await mount(null);
    expect(dialog().textContent).toContain("Attachment unavailable (not downloaded).");
    expect(shell.callsOf("inspect_transfer_b64")).toHaveLength(0);
  });

  it("previews as text, images and PDF pages only, never as markup", async () => {
    shell.on("preview_transfer_b64", {
      info: info(),
      files: [
        file("archive.bin", "application/octet-stream", null, 10, false),
        file("page.html", "text/html", btoa("<b id='x'>bold</b>")),
        file("photo.png", "image/png", "iVBORw0K"),
        file("data.json", "application/json", btoa('{"a":1}')),
        file("huge.txt", "text/plain", null, 30 * 1024 * 1024),
        file("odd.webp", "image/webp", null, 10, true),
        file("doc.pdf", "application/pdf", "JVBERi0="),
        file("weird.csv", "text/csv", btoa("\xff\xfe")),
      ],
    });
    await mount();
    fireEvent.click(within(dialog()).getByRole("button", { name: "Preview" }));
    await flush();
    // The first file that can be shown is selected.
    expect(within(dialog()).getByRole("button", { name: "page.html" }).getAttribute("aria-pressed")).toBe("true");
    expect(dialog().querySelector("pre")?.textContent).toBe("<b id='x'>bold</b>");
    expect(dialog().querySelector("#x")).toBeNull();
    expect(within(dialog()).queryByRole("button", { name: "Preview" })).toBeNull();
    const show = async (name: string) => {
      fireEvent.click(within(dialog()).getByRole("button", { name }));
      await flush();
    };
    await show("photo.png");
    expect(within(dialog()).getByRole("img", { name: "photo.png" }).getAttribute("src")).toBe("data:image/png;base64,iVBORw0K");
    await show("data.json");
    expect(dialog().querySelector("pre")?.textContent).toBe('{"a":1}');
    await show("huge.txt");
    expect(dialog().textContent).toContain("No preview for this file type (too large). Extract it to open it.");
    await show("odd.webp");
    expect(dialog().textContent).toContain("No preview for this file type. Extract it to open it.");
    await show("weird.csv");
    expect(dialog().textContent).toContain("No preview available. Extract the file to open it.");
    await show("doc.pdf");
    await waitFor(() => expect(within(dialog()).getAllByRole("img")).toHaveLength(3));
    expect(within(dialog()).getAllByRole("img")[2].getAttribute("alt")).toBe("doc.pdf, page 3 of 3");
    expect(dialog().textContent).not.toContain("Preview limited");
    await show("archive.bin");
    expect(pdf.released).toBeGreaterThan(0);
  });

  it("a PDF over 30 pages shows the first 30 and says so", async () => {
    pdf.total = 40;
    shell.on("preview_transfer_b64", { info: info(), files: [file("long.pdf", "application/pdf", "JVBERi0=")] });
    await mount();
    fireEvent.click(within(dialog()).getByRole("button", { name: "Preview" }));
    await waitFor(() => expect(within(dialog()).getAllByRole("img")).toHaveLength(30));
    expect(dialog().textContent).toContain("Preview limited to the first 30 pages of 40. Extract the file for the rest.");
    expect(within(dialog()).queryByRole("status")).toBeNull();
  });

  it("saves into the chosen folder; a cancelled picker changes nothing", async () => {
    shell.on("plugin:dialog|open", null).on("open_transfer_b64", info({ verified: true }));
    await mount();
    fireEvent.click(within(dialog()).getByRole("button", { name: "Save…" }));
    await flush();
    expect(shell.callsOf("open_transfer_b64")).toHaveLength(0);
    expect(dialog().textContent).not.toContain("Saved to");
    shell.on("plugin:dialog|open", "/home/me/Received");
    fireEvent.click(within(dialog()).getByRole("button", { name: "Save…" }));
    await flush();
    expect(shell.callsOf("plugin:dialog|open")[1].args).toEqual({ options: { directory: true, multiple: false } });
    expect(shell.callsOf("open_transfer_b64")[0].args).toEqual({ accountId: "acc", dataB64: "UEtH", extractDir: "/home/me/Received" });
    expect(dialog().textContent).toContain("Saved to: /home/me/Received");
  });

  it("the card's Open hands the package to the dialog", async () => {
    shell.on("inspect_transfer_b64", info({ verified: false }));
    render(
      <TransferCards
        accountId="acc"
        folder="INBOX"
        message={{ uid: 3, from: { name: "Ann", addr: "ann@corp.com" }, attachments: [{ name: "x.vltr", mime: "application/octet-stream", size: 10, contentBase64: "UEtH" }] } as never}
      />,
    );
    await flush();
    const open = screen.getByRole("button", { name: "Open" });
    // The verdict is "altered": the button loses its primary look.
    expect(open.className).toContain("btn-soft");
    fireEvent.click(open);
    await flush();
    expect(dialog().textContent).toContain("x.vltr");
    expect(shell.callsOf("inspect_transfer_b64").map((c) => (c.args as { auto: boolean }).auto)).toEqual([true, false]);
  });
});
