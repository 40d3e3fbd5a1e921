import { describe, expect, it } from "vitest";
import { mailboxDisplayName } from "./mailboxName";

describe("folder names in modified UTF-7", () => {
  it.each([
    ["Soci&AOk-t&AOk- &- Co", "Société & Co"],
    ["&ZeVnLIqe-", "日本語"],
    ["~peter/mail/&U,BTFw-/&ZeVnLIqe-", "~peter/mail/台北/日本語"],
    ["&2D3eAQ-", "\u{1F601}"],
    ["Plain", "Plain"],
    // Not valid modified UTF-7: shown as it came (a server sending UTF-8 or a stray "&").
    ["Tom & Jerry", "Tom & Jerry"],
    ["Bad &AOk", "Bad &AOk"],
    ["&AOk?-", "&AOk?-"],
    ["Déjà vu", "Déjà vu"],
  ])("%s reads %s", (name, shown) => {
    expect(mailboxDisplayName(name)).toBe(shown);
  });
});
