import { describe, expect, it } from "vitest";
import { isMissingCommand, partialBccMessage } from "./failures";

describe("failure texts", () => {
  it.each([
    ["Command startup_status not found", true],
    ["Unknown command startup_status", true],
    ["database: busy", false],
  ])("missing command %s", (text, expected) => expect(isMissingCommand(text)).toBe(expected));

  it("reads the partial Bcc marker", () => {
    expect(partialBccMessage("SMTP: partial_bcc: 1 Bcc recipient refused")).toBe("1 Bcc recipient refused");
    expect(partialBccMessage("SMTP: refused")).toBeNull();
  });
});
