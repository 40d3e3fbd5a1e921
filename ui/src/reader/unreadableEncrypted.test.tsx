// An encrypted mail this device has no key for: nothing offers to save its payload as a file,
// to answer it in one click or to react to it, until it has been decrypted.
import { beforeEach, describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import { QuickReplies } from "../composer/QuickReplies";
import { useLanguageStore } from "../i18n/store";
import { useAccountStore } from "../stores/accounts";
import { usePrefsStore } from "../stores/prefs";
import { installFakeShell } from "../testing/fakeShell";
import { visibleAttachments } from "./attachments";
import { ReactionsWrapper } from "./Reactions";
import { mergeDecrypted } from "./security";

const encrypted = {
  uid: 5,
  from: { name: "Ann", addr: "ann@x.org" },
  to: [{ addr: "me@corp.com" }],
  subject: "Contract",
  messageId: "<m5@x.org>",
  meta: {},
  attachments: [{ name: "smime.p7m", mime: "application/pkcs7-mime", size: 4000 }],
  security: { encryption: { scheme: "smime", payloadAttachment: 0, canDecrypt: false } },
};
const decrypted = mergeDecrypted(encrypted as never, {
  bodyText: "Signed copy attached.",
  attachments: [{ name: "contract.pdf", mime: "application/pdf", size: 9000 }],
  integrity: true,
}) as unknown as typeof encrypted;

beforeEach(() => {
  useLanguageStore.getState().setChoice("en");
  usePrefsStore.setState({ quickReplies: ["Got it, thanks."] });
  useAccountStore.setState({ accounts: [{ id: "a", email: "me@corp.com" }], activeId: "a" });
  installFakeShell().on("message_reactions", []);
});

describe("an encrypted mail without its key", () => {
  it.each([
    ["not decrypted", encrypted, [], false],
    ["once decrypted", decrypted, ["contract.pdf"], true],
  ])("%s: files, quick replies and reactions", (_, m, files, offered) => {
    expect(visibleAttachments(m as never).map((a) => a.attachment.name)).toEqual(files);
    const { unmount } = render(<QuickReplies message={m as never} accountId="a" folder="INBOX" />);
    expect(screen.queryByRole("button", { name: /Got it, thanks/ }) !== null).toBe(offered);
    unmount();
    render(
      <ReactionsWrapper message={m as never} accountId="a" folder="INBOX">
        <p>body</p>
      </ReactionsWrapper>,
    );
    expect(screen.queryByRole("button", { name: "React" }) !== null).toBe(offered);
  });
});
