// Every path that fetches mail hands its failure to the shared sign-in check: a refusal in
// the server's words marks the account at once, whatever the back end's list says.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { useAccountStore } from "./accounts";
import { resetLiveWatch, useLiveWatchStore } from "./liveWatch";
import { useMailStore } from "./mail";
import { useUnifiedStore } from "./unified";

const REFUSED = "IMAP: no response: [AUTHENTICATIONFAILED] Authentication failed.";
const refuse = () => {
  throw REFUSED;
};
const mail = () => useMailStore.getState();
const OPEN = { foldersAccountId: "a", currentFolder: "INBOX", hasMore: true, page: 0, loadingEmails: false, refreshingEmails: false, loadingMore: false };

let shell: FakeShell;
beforeEach(() => {
  mail().reset();
  useUnifiedStore.getState().reset();
  useAccountStore.setState({ accounts: [{ id: "a", email: "a@x.org" }], activeId: "a", needsReauth: [] });
  shell = installFakeShell().on("accounts_needing_reauth", []).on("cached_folders", []).on("cached_emails", []);
});
afterEach(() => {
  resetLiveWatch();
  mail().stopAutoSync();
});

describe("a refused sign-in on every path that fetches mail", () => {
  it.each([
    { path: "loadFolders", run: () => (shell.on("fetch_folders", refuse), mail().loadFolders("a")) },
    { path: "selectFolder", run: () => (shell.on("fetch_emails", refuse), mail().selectFolder("a", "INBOX")) },
    {
      path: "loadMore",
      run: () => (useMailStore.setState(OPEN), shell.on("fetch_emails", refuse), mail().loadMore("a")),
    },
    {
      path: "refresh",
      run: () => (useMailStore.setState(OPEN), shell.on("fetch_emails", refuse), mail().refresh("a")),
    },
    {
      path: "silentSync",
      run: () => (useMailStore.setState(OPEN), shell.on("fetch_emails", refuse), mail().silentSync("a")),
    },
    {
      path: "the unified server pass",
      run: () => (shell.on("fetch_folders", refuse), useUnifiedStore.getState().load([{ id: "a", email: "a@x.org" }])),
    },
    {
      path: "the folder live watch's start",
      run: () => (
        shell.on("live_watch_start", refuse).on("live_watch_stop", null).on("fetch_emails", []),
        useLiveWatchStore.getState().start({ kind: "folder", accountId: "a", folder: "INBOX" })
      ),
    },
  ])("$path marks the account", async ({ path, run }) => {
    await run();
    expect(useAccountStore.getState().needsReauth).toEqual(["a"]);
    if (path.includes("live watch")) expect(useLiveWatchStore.getState().target).toBeNull();
  });
});
