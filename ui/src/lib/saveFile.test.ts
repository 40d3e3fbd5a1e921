import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../testing/fakeShell";
import { useLanguageStore } from "../i18n/store";
import { useToastStore } from "../stores/toasts";
import { saveFile } from "./saveFile";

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
