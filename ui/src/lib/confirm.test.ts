import { describe, expect, it } from "vitest";
import { installFakeShell } from "../testing/fakeShell";
import { confirm } from "./confirm";

describe("confirmation box", () => {
  it.each([
    ["the OK of the system pair", undefined, "Ok", true],
    ["the Cancel of the system pair", undefined, "Cancel", false],
    ["a custom OK label", { okLabel: "Remove" }, "Remove", true],
    ["the default OK word under custom labels", { okLabel: "Remove" }, "Ok", false],
  ])("%s", async (_n, options, answer, want) => {
    installFakeShell().on("plugin:dialog|message", answer);
    expect(await confirm("Sure?", options)).toBe(want);
  });

  it("a box that cannot show counts as not confirmed", async () => {
    installFakeShell();
    expect(await confirm("Sure?")).toBe(false);
  });
});
