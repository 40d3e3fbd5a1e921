import { describe, expect, it } from "vitest";
import { isMissingCommand } from "./failures";

describe("failure texts", () => {
  it.each([
    ["Command startup_status not found", true],
    [new Error("Command startup_status not found"), true],
    ["Command get_accounts not found", false],
    ["database: account not found", false],
    ["Unknown command startup_status", false],
    ["database: busy", false],
  ])("missing command %s", (reason, expected) => expect(isMissingCommand(reason, "startup_status")).toBe(expected));
});
