import { beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useLanguageStore } from "../../i18n/store";
import { installFakeShell, type FakeShell } from "../../testing/fakeShell";
import { useToastStore } from "../../stores/toasts";
import { CertificatesGroup } from "./CertificatesGroup";
import { certificateTitle, readAsBase64, type Certificate } from "./certificate";

let shell: FakeShell;
let list: Certificate[];
const FP = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
const toasts = () => useToastStore.getState().toasts.map((t) => t.text);

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  useToastStore.setState({ toasts: [] });
  list = [];
  shell = installFakeShell().on("smime_certificates", () => list);
});

describe("certificate title", () => {
  it.each([
    [{ fingerprint: FP, subject: "  Anne Martin ", emails: ["anne@x.org"] }, "Anne Martin"],
    [{ fingerprint: FP, subject: " ", emails: ["anne@x.org"] }, "anne@x.org"],
    [{ fingerprint: FP }, "A1B2 C3D4 E5F6 0718 293"],
  ])("%j is titled %s", (c, want) => {
    expect(certificateTitle(c)).toBe(want);
  });
});

describe("certificates group", () => {
  it("shows the rows that have a value, and marks an expired range", async () => {
    const yesterday = Math.floor(Date.now() / 1000) - 86400;
    list = [{ fingerprint: FP, subject: "Anne", emails: ["anne@x.org", "a@x.org"], issuer: "Test CA", validFrom: yesterday - 86400 * 365, validUntil: yesterday }];
    render(<CertificatesGroup />);
    await waitFor(() => expect(document.querySelector("[data-certificate]")).not.toBeNull());
    const card = within(document.querySelector<HTMLElement>("[data-certificate]")!);
    expect(card.getByText("anne@x.org, a@x.org")).toBeTruthy();
    expect(card.getByText("Test CA")).toBeTruthy();
    expect(card.getByText(/^from .* to .* \(expired\)$/)).toBeTruthy();
    expect(card.getByText("A1B2 C3D4 E5F6 0718 293A 4B5C 6D7E 8F90 A1B2 C3D4 E5F6 0718 293A 4B5C 6D7E 8F90")).toBeTruthy();
  });

  it("a listing failure shows its text", async () => {
    shell.on("smime_certificates", () => {
      throw "keyring locked";
    });
    render(<CertificatesGroup />);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("keyring locked"));
  });

  it("imports the chosen file as base64 with its password, then clears the form", async () => {
    shell.on("smime_import", (a: { p12B64: string; password: string }) => {
      list = [{ fingerprint: FP, subject: "Anne" }];
      return { fingerprint: FP, subject: "Anne", got: a };
    });
    render(<CertificatesGroup />);
    await screen.findByText("No certificate imported.");
    const bytes = new Uint8Array([0x30, 0x82, 0x00, 0xff, 0x10]);
    const file = new File([bytes], "anne.p12", { type: "application/x-pkcs12" });
    fireEvent.change(document.querySelector<HTMLInputElement>("input[type=file]")!, { target: { files: [file] } });
    expect(screen.getByText("anne.p12")).toBeTruthy();
    expect(screen.getByText("Choose another file…")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("File password"), { target: { value: "s3cret" } });
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    await waitFor(() => expect(toasts()).toEqual(["Certificate imported: Anne."]));
    expect(shell.callsOf("smime_import")[0].args).toEqual({ p12B64: "MIIA/xA=", password: "s3cret" });
    expect(screen.queryByLabelText("File password")).toBeNull();
    await waitFor(() => expect(document.querySelector(`[data-certificate='${FP}']`)).not.toBeNull());
  });

  it("a refused file shows the back end's text under the form and keeps it", async () => {
    shell.on("smime_import", () => {
      throw "wrong password for the PKCS#12 file";
    });
    render(<CertificatesGroup />);
    fireEvent.change(document.querySelector<HTMLInputElement>("input[type=file]")!, { target: { files: [new File([new Uint8Array([1])], "x.pfx")] } });
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("wrong password for the PKCS#12 file"));
    expect(screen.getByText("x.pfx")).toBeTruthy();
  });

  it("removes after the warning is accepted", async () => {
    list = [{ fingerprint: FP, subject: "Anne" }];
    shell.on("plugin:dialog|message", "Ok").on("smime_delete", () => {
      list = [];
      return null;
    });
    render(<CertificatesGroup />);
    fireEvent.click(await screen.findByRole("button", { name: "Remove — Anne" }));
    await screen.findByText("No certificate imported.");
    expect(shell.callsOf("plugin:dialog|message")[0].args).toMatchObject({ message: expect.stringMatching(/^Remove Anne's certificate\?/), kind: "warning" });
    expect(shell.callsOf("smime_delete")[0].args).toEqual({ fingerprint: FP });
    expect(toasts()).toEqual(["Certificate removed."]);
  });

  it("reads a large file whole", async () => {
    const big = new Uint8Array(100_000).map((_, i) => i % 251);
    const b64 = await readAsBase64(new Blob([big]));
    expect(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))).toEqual(big);
  });
});
