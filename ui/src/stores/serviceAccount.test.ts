import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../testing/fakeShell";
import { fingerprintShort, useServiceAccountStore } from "./serviceAccount";

const initial = useServiceAccountStore.getState();
beforeEach(() => useServiceAccountStore.setState(initial, true));

const ID = { fingerprint: "AAAA BBBB", keyFingerprint: "K", email: "a@x.org", createdAt: "t", bundle: {} };
const ACCOUNT = { accountId: "acc", key: null, previousKeys: [], addresses: [{ email: "a@x.org", verified: true }] };
const KEY = { published: true, onDevice: true, keyFingerprint: "K", addresses: [], legacy: [] };

describe("fingerprint short form", () => {
  it.each([
    ["0123 4567 89AB CDEF 0011 2233 4455 6677", "0011 2233 4455 6677"],
    ["  ab cd\tef  ", "abcd ef"],
    ["0123456789ABCDEFXY", "2345 6789 ABCD EFXY"],
    ["", ""],
  ])("%j → %j", (input, expected) => expect(fingerprintShort(input)).toBe(expected));
});

describe("service account store", () => {
  it("loads identities once unless forced, and keeps a failed load's text", async () => {
    const shell = installFakeShell().on("list_vltr_identities", [ID]);
    const s = useServiceAccountStore.getState();
    await Promise.all([s.load(), s.load()]);
    await s.load();
    expect(shell.callsOf("list_vltr_identities")).toHaveLength(1);
    expect(useServiceAccountStore.getState()).toMatchObject({ identities: [ID], loaded: true, loading: false, error: null });
    shell.on("list_vltr_identities", () => {
      throw "base indisponible";
    });
    await s.load(true);
    expect(useServiceAccountStore.getState()).toMatchObject({ identities: [ID], loaded: true, loading: false, error: "base indisponible" });
  });

  it("reads the account and its key when signed in, and clears them when not", async () => {
    const shell = installFakeShell()
      .on("get_directory_status", { baseUrl: "https://d", loggedIn: true, accountId: "acc" })
      .on("directory_me", ACCOUNT)
      .on("get_account_key", KEY);
    await useServiceAccountStore.getState().loadDirectory();
    expect(useServiceAccountStore.getState()).toMatchObject({ account: ACCOUNT, accountKey: KEY, accountKeyError: null });
    shell.on("get_directory_status", { baseUrl: "https://d", loggedIn: false, accountId: null });
    await useServiceAccountStore.getState().loadDirectory();
    expect(useServiceAccountStore.getState()).toMatchObject({ account: null, accountKey: null });
  });

  it("never rejects a load: a failed account read clears both, a failed key read keeps its text", async () => {
    const shell = installFakeShell()
      .on("get_directory_status", () => {
        throw "boom";
      })
      .on("directory_me", ACCOUNT)
      .on("get_account_key", () => {
        throw "commande inconnue";
      });
    await useServiceAccountStore.getState().loadDirectory();
    expect(useServiceAccountStore.getState().error).toBe("boom");
    await useServiceAccountStore.getState().loadAccount();
    expect(useServiceAccountStore.getState()).toMatchObject({ account: ACCOUNT, accountKey: null, accountKeyError: "commande inconnue" });
    shell.on("directory_me", () => {
      throw "session expirée";
    });
    useServiceAccountStore.setState({ accountKey: KEY });
    await useServiceAccountStore.getState().loadAccount();
    expect(useServiceAccountStore.getState()).toMatchObject({ account: null, accountKey: null });
  });

  it("keeps the sign-in outcome and reloads the status; a refused sign-in rejects with the back end's text", async () => {
    const outcome = { outcome: "restored", keys: 2, detail: null };
    const shell = installFakeShell()
      .on("directory_login", outcome)
      .on("get_directory_status", { baseUrl: "https://d", loggedIn: true, accountId: "acc" })
      .on("directory_me", ACCOUNT)
      .on("get_account_key", KEY);
    await expect(useServiceAccountStore.getState().login("a@x.org", "pw")).resolves.toEqual(outcome);
    expect(shell.callsOf("directory_login")[0].args).toEqual({ email: "a@x.org", password: "pw" });
    expect(useServiceAccountStore.getState()).toMatchObject({ lastKeyRestore: outcome, directory: { loggedIn: true }, account: ACCOUNT });
    shell.on("directory_login", () => {
      throw "adresse non vérifiée";
    });
    await expect(useServiceAccountStore.getState().login("a@x.org", "pw")).rejects.toBe("adresse non vérifiée");
    expect(useServiceAccountStore.getState().lastKeyRestore).toEqual(outcome);
  });

  it("passes the key operations' arguments and reloads after those that change the identities", async () => {
    const shell = installFakeShell()
      .on("setup_account_key", KEY)
      .on("list_vltr_identities", [ID])
      .on("directory_me", ACCOUNT)
      .on("get_account_key", KEY)
      .on("delete_vltr_identity", null)
      .on("start_key_transfer", { pairingId: "p1", code: "ABCDE-FGHJK" })
      .on("poll_key_transfer", null)
      .on("send_key_transfer", null);
    const s = useServiceAccountStore.getState();
    await s.setupAccountKey(true);
    expect(shell.callsOf("setup_account_key")[0].args).toEqual({ replace: true });
    await s.remove("AAAA BBBB");
    expect(shell.callsOf("delete_vltr_identity")[0].args).toEqual({ fingerprint: "AAAA BBBB" });
    expect(shell.callsOf("list_vltr_identities")).toHaveLength(2);
    await expect(s.startKeyTransfer()).resolves.toEqual({ pairingId: "p1", code: "ABCDE-FGHJK" });
    // Nothing sent yet: nothing reloaded.
    await s.pollKeyTransfer("p1");
    expect(shell.callsOf("list_vltr_identities")).toHaveLength(2);
    shell.on("poll_key_transfer", { fingerprint: "AAAA BBBB" });
    await s.pollKeyTransfer("p1");
    expect(shell.callsOf("poll_key_transfer")[1].args).toEqual({ pairingId: "p1" });
    expect(shell.callsOf("list_vltr_identities")).toHaveLength(3);
    await s.sendKeyTransfer("ABCDE-FGHJK", "AAAA BBBB");
    expect(shell.callsOf("send_key_transfer")[0].args).toEqual({ code: "ABCDE-FGHJK", fingerprint: "AAAA BBBB" });
  });
});
