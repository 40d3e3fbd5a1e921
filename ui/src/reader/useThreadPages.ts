// The open message's conversation, page by page from the newest: older pages are fetched
// until the open message is among the rows, so both views and n / p can place it.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../ipc/api";
import { useMailStore } from "../stores/mail";
import { useReactionStore } from "./reactions";
import { bareId, copiesOf, isMessage, stepTarget, type Ref, type ThreadPage, type ThreadRow } from "./conversationModel";

export const PAGE_SIZE = 50;
export const THREAD_STEP_EVENT = "velta:thread-step";

export interface OpenRef extends Ref {
  messageId?: string | null;
}

export interface ThreadPages {
  id: string | null;
  messages: ThreadRow[];
  earlier: number;
  ready: boolean;
  loadEarlier: () => Promise<void>;
  reload: () => void;
}

const loadReactions = (accountId: string, rows: ThreadRow[]) => {
  const ids = rows.map((r) => r.messageId ?? "").filter((id) => bareId(id) !== "");
  if (ids.length > 0) void useReactionStore.getState().load(accountId, ids);
};

const oldestRef = (rows: ThreadRow[]): Ref | null => (rows.length > 0 ? copiesOf(rows[0])[0] : null);

export function useThreadPages(accountId: string, open: OpenRef | null, threadId: string | null): ThreadPages {
  const [rows, setRows] = useState<ThreadRow[]>([]);
  const [earlier, setEarlier] = useState(0);
  const [ready, setReady] = useState(false);
  const [reloads, setCounter] = useState(0);
  // Conversations that gained members elsewhere (the Sent folder brought in) count as a reload.
  const threadsRev = useMailStore((s) => s.threadsRev);
  const counter = reloads + threadsRev;
  const last = useRef<{ id: string | null; counter: number; accountId: string }>({ id: null, counter: -1, accountId: "" });
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  const openId = bareId(open?.messageId);
  const keepsLast = !threadId && openId !== "" && rows.some((r) => bareId(r.messageId) === openId);
  const id = threadId ?? (keepsLast ? last.current.id : null);
  const present = open !== null && rows.some((r) => isMessage(r, open));

  useEffect(() => {
    if (!id) {
      setRows([]);
      setEarlier(0);
      setReady(true);
      last.current = { id: null, counter, accountId };
      return;
    }
    const same = last.current.id === id && last.current.counter === counter && last.current.accountId === accountId;
    if (same && present) return;
    last.current = { id, counter, accountId };
    let live = true;
    void (async () => {
      try {
        let page = (await api.threadPage(accountId, id, null, PAGE_SIZE)) as ThreadPage;
        let held = page.messages ?? [];
        while (live && page.earlier > 0 && (page.messages ?? []).length > 0 && !(open && held.some((r) => isMessage(r, open)))) {
          page = (await api.threadPage(accountId, id, oldestRef(held), PAGE_SIZE)) as ThreadPage;
          held = [...(page.messages ?? []), ...held];
        }
        if (!live) return;
        setRows(held);
        setEarlier(page.earlier ?? 0);
        setReady(true);
        loadReactions(accountId, held);
      } catch {
        if (!live) return;
        setRows([]);
        setEarlier(0);
        setReady(true);
      }
    })();
    return () => {
      live = false;
    };
    // The open message matters only through whether the rows hold it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [accountId, id, counter, present]);

  const loadEarlier = useCallback(async () => {
    const before = oldestRef(rowsRef.current);
    if (!id || !before) return;
    try {
      const page = (await api.threadPage(accountId, id, before, PAGE_SIZE)) as ThreadPage;
      const fresh = page.messages ?? [];
      setRows((held) => [...fresh, ...held]);
      setEarlier(page.earlier ?? 0);
      loadReactions(accountId, fresh);
    } catch {
      setEarlier(0);
    }
  }, [accountId, id]);

  const reload = useCallback(() => setCounter((c) => c + 1), []);

  useEffect(() => {
    const onStep = (e: Event) => {
      const step = (e as CustomEvent).detail;
      if (!open || (step !== 1 && step !== -1)) return;
      const next = stepTarget(rowsRef.current, open, step);
      if (next) void useMailStore.getState().peekMessage(accountId, next.folder, next.uid);
    };
    window.addEventListener(THREAD_STEP_EVENT, onStep);
    return () => window.removeEventListener(THREAD_STEP_EVENT, onStep);
  }, [accountId, open?.folder, open?.uid]); // eslint-disable-line react-hooks/exhaustive-deps

  return { id, messages: rows, earlier, ready, loadEarlier, reload };
}
