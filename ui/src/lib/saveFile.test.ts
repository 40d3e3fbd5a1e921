import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../testing/fakeShell";
import { useLanguageStore } from "../i18n/store";
import { useToastStore } from "../stores/toasts";
import { safeFileName, saveFile } from "./saveFile";

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  useToastStore.setState({ toasts: [] });
});

const notices = () => useToastStore.getState().toasts.map((t) => [t.text, t.tone]);

describe("saving a file", () => {
  it("ends silently when no path is chosen", async () => {
    const shell = installFakeShell().on("plugin:dialog|save", null);
    await expect(saveFile({ defaultName: "a.csv", content: { text: "x" }, savedText: "Saved" })).resolves.toBe("cancelled");
    expect(shell.callsOf("plugin:fs|write_file")).toHaveLength(0);
    expect(notices()).toEqual([]);
  });

  it.each([
    ["text as UTF-8", { text: "é" }, [0xc3, 0xa9]],
    ["base64 decoded", { base64: "AP8=" }, [0x00, 0xff]],
  ])("writes %s and confirms", async (_n, content, bytes) => {
    const shell = installFakeShell().on("plugin:dialog|save", "/tmp/out.bin").on("plugin:fs|write_file", null);
    await expect(saveFile({ defaultName: "out.bin", content, savedText: "Saved" })).resolves.toBe("saved");
    expect(shell.callsOf("plugin:dialog|save")[0].args).toMatchObject({ options: { defaultPath: "out.bin" } });
    expect(Array.from(shell.callsOf("plugin:fs|write_file")[0].args as Uint8Array)).toEqual(bytes);
    expect(notices()).toEqual([["Saved", "info"]]);
  });

  it("reports a failed write with the back end's text", async () => {
    installFakeShell().on("plugin:dialog|save", "/ro/x").on("plugin:fs|write_file", () => {
      throw "I/O: read-only file system";
    });
    await expect(saveFile({ defaultName: "x", content: { text: "" }, savedText: "Saved" })).resolves.toBe("failed");
    expect(notices()).toEqual([["Failed: I/O: read-only file system", "error"]]);
  });
});

describe("the proposed file name", () => {
  // The name often comes from a sender: it must never pick the folder the file lands in.
  it.each([
    ["report.pdf", "report.pdf"],
    ["../../.config/autostart/evil.desktop", "evil.desktop"],
    ["C:\\Users\\me\\Startup\\run.bat", "run.bat"],
    ["..", "file"],
    ["...hidden", "hidden"],
    [".bashrc", "bashrc"],
    ["a\u0000b\nc.txt", "a_b_c.txt"],
    ['what?"<>|.txt', "what_____.txt"],
    ["dir/", "dir"],
    ["", "file"],
  ])("%j is proposed as %j", (name, safe) => {
    expect(safeFileName(name)).toBe(safe);
  });

  it("caps a long name and keeps its extension", () => {
    const out = safeFileName(`${"x".repeat(500)}.pdf`);
    expect(out.length).toBe(200);
    expect(out.endsWith(".pdf")).toBe(true);
  });

  it("hands the dialog the reduced name", async () => {
    const shell = installFakeShell().on("plugin:dialog|save", null);
    await saveFile({ defaultName: "../../x/evil.sh", content: { text: "" }, savedText: "Saved" });
    expect(shell.callsOf("plugin:dialog|save")[0].args).toMatchObject({ options: { defaultPath: "evil.sh" } });
  });

  it("gets deferred content only once a path is chosen, and reports its failure", async () => {
    const content = vi.fn(async () => ({ base64: "AP8=" }));
    let shell = installFakeShell().on("plugin:dialog|save", null);
    await saveFile({ defaultName: "a.bin", content, savedText: "Saved" });
    expect(content).not.toHaveBeenCalled();

    shell = installFakeShell().on("plugin:dialog|save", "/tmp/a.bin").on("plugin:fs|write_file", null);
    await expect(saveFile({ defaultName: "a.bin", content, savedText: "Saved" })).resolves.toBe("saved");
    expect(Array.from(shell.callsOf("plugin:fs|write_file")[0].args as Uint8Array)).toEqual([0x00, 0xff]);

    shell = installFakeShell().on("plugin:dialog|save", "/tmp/a.bin").on("plugin:fs|write_file", null);
    const failing = async () => Promise.reject("connection lost");
    await expect(saveFile({ defaultName: "a.bin", content: failing, savedText: "Saved", failedText: (r) => `No: ${r}` })).resolves.toBe("failed");
    expect(shell.callsOf("plugin:fs|write_file")).toHaveLength(0);
    expect(notices().pop()).toEqual(["No: connection lost", "error"]);
  });
});
