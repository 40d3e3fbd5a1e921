import { describe, expect, it } from "vitest";
import { isMissingCommand, partialBccMessage } from "./failures";

describe("failure texts", () => {
  it.each([
    ["Command startup_status not found", true],
    [new Error("Command startup_status not found"), true],
    ["Command get_accounts not found", false],
    ["database: account not found", false],
    ["Unknown command startup_status", false],
    ["database: busy", false],
  ])("missing command %s", (reason, expected) => expect(isMissingCommand(reason, "startup_status")).toBe(expected));

  it("reads the partial Bcc marker", () => {
    expect(partialBccMessage("SMTP: partial_bcc: 1 Bcc recipient refused")).toBe("1 Bcc recipient refused");
    expect(partialBccMessage("SMTP: refused")).toBeNull();
  });
});
