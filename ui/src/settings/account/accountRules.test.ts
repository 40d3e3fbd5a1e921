import { describe, expect, it } from "vitest";
import { exportFileName, isAddressNotVerified, newPasswordProblem, signInCode, waitSeconds } from "./accountRules";

describe("account panel rules", () => {
  it.each([
    ["adresse non vérifiée", true],
    ["address not verified", true],
    ["Adresse nicht bestätigt", true],
    ["invalid credentials", false],
  ])("recognises the unverified-address text: %s", (text, expected) => expect(isAddressNotVerified(text)).toBe(expected));

  it.each([
    ["patientez 42 s avant de demander un nouveau code", 42],
    ["wait 42 s before requesting a new code", 42],
    ["warten Sie 7 s, bevor Sie einen neuen Code anfordern", 7],
    ["wait 42 seconds", null],
    ["please wait", null],
  ])("reads the wait of %j", (text, expected) => expect(waitSeconds(text)).toBe(expected));

  it("dates the export's file name in UTC", () => {
    expect(exportFileName(new Date("2025-03-02T10:00:00Z"))).toBe("corvane-mes-donnees-2025-03-02.json");
    expect(exportFileName(new Date("2025-03-02T23:59:59-02:00"))).toBe("corvane-mes-donnees-2025-03-03.json");
  });

  it.each([
    ["1234567", "1234567", "tooShort"],
    ["12345678", "12345679", "mismatch"],
    ["12345678", "12345678", null],
  ])("new password %j / %j → %j", (next, again, expected) => expect(newPasswordProblem(next, again)).toBe(expected));

  it("removes every blank from a code typed in the sign-in view", () => {
    expect(signInCode(" 123 456\t")).toBe("123456");
  });
});
