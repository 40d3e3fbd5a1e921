import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../testing/fakeShell";
import { resetAvatarStore, useAvatarStore } from "./avatars";
import { receiptOf, useReceiptStore } from "./receipts";

describe("avatar store", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetAvatarStore();
  });
  afterEach(() => vi.useRealTimers());

  it("asks for twenty addresses within 40 ms in one call, and keeps null for unknown ones", async () => {
    const shell = installFakeShell().on("avatars", { "a0@x.example": "data:image/png;base64,AA" });
    const request = useAvatarStore.getState().request;
    for (let i = 0; i < 20; i++) request(` A${i}@X.example `);
    request("A0@x.example");
    request("no-at-sign");
    await vi.advanceTimersByTimeAsync(40);
    const calls = shell.callsOf("avatars");
    expect(calls).toHaveLength(1);
    expect((calls[0].args as { emails: string[] }).emails).toHaveLength(20);
    expect(useAvatarStore.getState().photos["a0@x.example"]).toBe("data:image/png;base64,AA");
    expect(useAvatarStore.getState().photos["a1@x.example"]).toBeNull();
    request("a1@x.example");
    await vi.advanceTimersByTimeAsync(100);
    expect(shell.callsOf("avatars")).toHaveLength(1);
  });

  it("releases addresses after a failed call and forgets photos when switched", async () => {
    const shell = installFakeShell().on("avatars", () => {
      throw "offline";
    }).on("set_avatars_enabled", null).on("get_avatars_enabled", false);
    useAvatarStore.getState().request("a@x.example");
    await vi.advanceTimersByTimeAsync(40);
    useAvatarStore.getState().request("a@x.example");
    await vi.advanceTimersByTimeAsync(40);
    expect(shell.callsOf("avatars")).toHaveLength(2);
    await useAvatarStore.getState().init();
    expect(useAvatarStore.getState().enabled).toBe(false);
    useAvatarStore.getState().request("b@x.example");
    await vi.advanceTimersByTimeAsync(40);
    expect(shell.callsOf("avatars")).toHaveLength(2);
    await useAvatarStore.getState().setEnabled(true);
    expect(shell.callsOf("set_avatars_enabled")[0].args).toEqual({ enabled: true });
  });
});

describe("receipt store", () => {
  it("keys receipts by the trimmed message id without angle brackets and keeps the old map on failure", async () => {
    let fail = false;
    const shell = installFakeShell().on("read_receipts", () => {
      if (fail) throw "offline";
      return [{ messageId: " <m1@x> ", recipients: [], requested: true, reads: [], deliveries: [] }];
    });
    await useReceiptStore.getState().load("acc");
    expect(shell.callsOf("read_receipts")[0].args).toEqual({ accountId: "acc" });
    expect(Object.keys(useReceiptStore.getState().byAccount.acc)).toEqual(["m1@x"]);
    expect(receiptOf("acc", "<m1@x>")?.requested).toBe(true);
    fail = true;
    await useReceiptStore.getState().load("acc");
    expect(receiptOf("acc", "m1@x")).toBeDefined();
  });
});

describe("the mail ports of the frame", () => {
  it("sync the preferences, reload receipts and list the loaded accounts", async () => {
    const { installMailPorts } = await import("../mail/install");
    const { ports, resetPorts } = await import("../app/ports");
    const shell = installFakeShell().on("get_prefs", {}).on("read_receipts", []);
    installMailPorts();
    await ports.syncPrefs();
    expect(shell.callsOf("get_prefs")).toHaveLength(1);
    ports.reloadReceipts("acc2");
    await vi.waitFor(() => expect(ports.receiptAccounts()).toContain("acc2"));
    resetPorts();
  });
});
