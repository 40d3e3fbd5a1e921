import { create } from "zustand";
import { api } from "../ipc/api";
import type { ReceiptStatus } from "../mail/delivery";

interface ReceiptState {
  /** Account id → (message id without angle brackets and blanks → status). */
  byAccount: Record<string, Record<string, ReceiptStatus>>;
  load: (accountId: string) => Promise<void>;
}

export function receiptKey(messageId: string | null | undefined): string {
  return (messageId ?? "").trim().replace(/^</, "").replace(/>$/, "").trim();
}

// Late answers are dropped: only the newest load of an account applies.
const loads = new Map<string, number>();

export const useReceiptStore = create<ReceiptState>((set) => ({
  byAccount: {},
  load: async (accountId) => {
    const n = (loads.get(accountId) ?? 0) + 1;
    loads.set(accountId, n);
    let list: unknown;
    try {
      list = await api.readReceipts(accountId);
    } catch {
      return;
    }
    if (loads.get(accountId) !== n || !Array.isArray(list)) return;
    const map: Record<string, ReceiptStatus> = {};
    for (const s of list as ReceiptStatus[]) {
      const key = receiptKey(s?.messageId);
      if (key) map[key] = s;
    }
    set((st) => ({ byAccount: { ...st.byAccount, [accountId]: map } }));
  },
}));

export function receiptOf(accountId: string, messageId: string | null | undefined): ReceiptStatus | undefined {
  return useReceiptStore.getState().byAccount[accountId]?.[receiptKey(messageId)];
}

export function loadedReceiptAccounts(): string[] {
  return Object.keys(useReceiptStore.getState().byAccount);
}
