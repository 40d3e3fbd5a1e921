// The middle column: the list of a folder or of every inbox, with its header, filters,
// server search, arrival marks, paging and gestures. The two lists differ only by source.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Search, X } from "lucide-react";
import { firstScreenShown } from "../app/firstScreen";
import { useTexts } from "../i18n/texts";
import { formatListDate } from "../i18n/format";
import { useNarrow } from "../lib/narrow";
import { safeAddress } from "../mail/safeAddress";
import { splitByTerms } from "../mail/termSegments";
import { useAccountStore } from "../stores/accounts";
import { sameTarget, useLiveWatchStore, type LiveTarget } from "../stores/liveWatch";
import { useMailStore } from "../stores/mail";
import { usePrefsStore } from "../stores/prefs";
import { useSearchTermsStore } from "../stores/searchTerms";
import { useUiStore } from "../stores/ui";
import { keysStartAfresh, rowsChanged, setActiveList } from "./activeList";
import { useArrivals } from "./arrivals";
import { groupHits, highlightTerms, isMuted, mutedSet, unreadTotal, type FilterKind, type RowGroup } from "./conversations";
import { toggleLive } from "./live";
import { groupsOf, rowsOf, rowView, type ListInput, type RowTexts } from "./listModel";
import { MessageRow, type SwipeAction } from "./MessageRow";
import { PullToRefresh } from "./PullToRefresh";
import { RefreshControl } from "./RefreshControl";
import { SERVER_SEARCH_MIN, useServerSearch } from "./search";
import { headKey, useThreadHeads } from "./threadHeads";
import type { Folder, MessageSummary, SearchHit } from "./types";

export const SPARSE_GROUPS = 15;
/** From this many rows on, only the rows in view and a margin are drawn. */
export const WINDOW_FROM = 300;
const WINDOW_MARGIN = 12;

export interface ListSource<T extends MessageSummary> {
  unified: boolean;
  scope: string;
  /** The folder list's account; null in the unified list. */
  accountId: string | null;
  isInbox: boolean;
  title: string;
  /** The unread count of the place when no category is chosen; null: counted over the list. */
  unread: number | null;
  items: T[];
  loading: boolean;
  refreshing: boolean;
  loadingMore: boolean;
  hasMore: boolean;
  moreFailed: boolean;
  error: string | null;
  rowHeight: number;
  accountOf: (m: T) => string;
  accountPart: (m: T) => string;
  own: (m: T) => string | number;
  arrivalKey: (m: T) => string;
  isSelected: (m: T) => boolean;
  open: (head: T) => void | Promise<void>;
  star: (head: T) => void;
  loadMore: () => void;
  refresh: () => Promise<void>;
  liveTarget: LiveTarget | null;
  openHit: (hit: SearchHit) => void;
  hitFolderLabel: (hit: SearchHit) => string;
  account?: (m: T) => { email: string; color: string } | null;
  swipes?: (g: RowGroup<T>) => { left: SwipeAction | null; right: SwipeAction | null };
  expiredAction: (expired: T[]) => { label: string; run: () => void } | null;
}

export function ListView<T extends MessageSummary>({ source: s }: { source: ListSource<T> }) {
  const texts = useTexts();
  const t = texts.mail;
  const narrow = useNarrow();
  const search = useUiStore((u) => u.search);
  const category = useUiStore((u) => u.inboxCategory);
  const prefs = usePrefsStore();
  const accounts = useAccountStore((a) => a.accounts);
  const live = useLiveWatchStore((l) => l.target);
  // On narrow windows the reader takes the list's place while a message is shown.
  const readerShown = useMailStore((m) => m.currentEmail !== null || m.loadingEmail);
  const [kind, setKind] = useState<FilterKind>("all");
  const [label, setLabel] = useState<string | null>(null);
  const [refreshes, setRefreshes] = useState(0);

  const query = search.trim();
  const searching = query.length >= SERVER_SEARCH_MIN;
  const result = useServerSearch(search, s.unified ? null : s.accountId, refreshes);
  const conversations = prefs.conversations && !searching;
  const countConversations = prefs.conversations && prefs.unreadCount === "conversations";
  const categoriesActive = prefs.inboxCategories && s.isInbox && !searching;
  const muted = useMemo(() => mutedSet(prefs.mutedThreads), [prefs.mutedThreads]);
  const [nowSeconds] = useState(() => Math.floor(Date.now() / 1000));

  const input: ListInput<T> = {
    items: s.items,
    unified: s.unified,
    showReceipts: prefs.showReceipts,
    conversations,
    countConversations,
    categoriesActive,
    category: categoriesActive ? category : null,
    label,
    search,
    kind,
    muted,
    mutedSince: prefs.mutedSince,
    nowSeconds,
    accountPart: s.accountPart,
    own: s.own,
  };
  // The derived lists are recomputed only when their inputs change.
  const all = useMemo(() => groupsOf(input), [s.items, prefs.showReceipts, conversations]); // eslint-disable-line react-hooks/exhaustive-deps
  const model = useMemo(
    () => rowsOf(input, all),
    [all, countConversations, categoriesActive, category, label, search, kind, muted, prefs.mutedSince, nowSeconds], // eslint-disable-line react-hooks/exhaustive-deps
  );
  useEffect(() => {
    if (model.kind !== kind) setKind(model.kind);
  }, [model.kind, kind]);

  const heads = useThreadHeads(model.rows, conversations, s.accountOf, s.items);
  const ownAddresses = useMemo(() => new Set(accounts.map((a) => a.email.toLowerCase())), [accounts]);

  // Category counts go to the side navigation while categories apply.
  useEffect(() => {
    useUiStore.getState().setCategoryUnread(categoriesActive ? model.counts : null);
  }, [categoriesActive, model.counts]);
  useEffect(() => () => useUiStore.getState().setCategoryUnread(null), []);

  // A sparse category keeps asking for pages until the screen is filled.
  const chosen = categoriesActive && category !== null;
  useEffect(() => {
    if (chosen && model.rows.length < SPARSE_GROUPS && s.hasMore && !s.moreFailed && !s.loading && !s.refreshing && !s.loadingMore)
      s.loadMore();
  }, [chosen, model.rows.length, s.hasMore, s.moreFailed, s.loading, s.refreshing, s.loadingMore]); // eslint-disable-line react-hooks/exhaustive-deps

  const hitGroups = useMemo(() => (result.status === "done" ? groupHits(result.hits) : []), [result]);
  const terms = useMemo(() => highlightTerms(query), [query]);
  const resultsShown = searching && result.status === "done";
  // The reader marks the words after the frame that drew the result rows: marking a long open
  // body lays it out again, and the rows are what the person waits for.
  useEffect(() => {
    let after: ReturnType<typeof setTimeout> | null = null;
    const frame = requestAnimationFrame(() => {
      after = setTimeout(() => useSearchTermsStore.getState().setTerms(resultsShown ? terms : []));
    });
    return () => {
      cancelAnimationFrame(frame);
      if (after !== null) clearTimeout(after);
    };
  }, [resultsShown, terms]);
  useEffect(() => () => useSearchTermsStore.getState().setTerms([]), []);

  const shownKeys = useMemo(() => model.rows.map((g) => s.arrivalKey(g.head)), [model.rows]); // eslint-disable-line react-hooks/exhaustive-deps
  const isArriving = useArrivals(s.scope, shownKeys, !s.loading && !searching);

  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(800);
  const windowed = model.rows.length >= WINDOW_FROM;
  const first = windowed ? Math.max(0, Math.floor(scrollTop / s.rowHeight) - WINDOW_MARGIN) : 0;
  const last = windowed ? Math.min(model.rows.length, Math.ceil((scrollTop + viewport) / s.rowHeight) + WINDOW_MARGIN) : model.rows.length;

  const activeIndex = model.rows.findIndex((g) => g.members.some((m) => s.isSelected(m)));
  // The row of the message just closed takes the keyboard focus, so that Enter opens it
  // again; a field or dialog the person is in keeps it.
  const activeKey = activeIndex >= 0 ? s.arrivalKey(model.rows[activeIndex].head) : null;
  const lastActive = useRef<string | null>(null);
  // The row the keys act on while none is open: the one just closed. It is marked, and j/k move from it.
  const [keyRow, setKeyRow] = useState<string | null>(null);
  useEffect(() => {
    const closed = lastActive.current;
    lastActive.current = activeKey;
    if (activeKey !== null) setKeyRow(null);
    else if (closed !== null) setKeyRow(closed);
    const list = scroller.current;
    const focused = document.activeElement;
    const rowButton = (key: string | null) =>
      [...(list?.querySelectorAll<HTMLElement>("li[data-row-key]") ?? [])]
        .find((li) => li.dataset.rowKey === key)
        ?.querySelector<HTMLElement>(".mail-row > button:not([aria-pressed])");
    // A selection the keys moved on takes the focus from the row closed before it: one row is marked.
    if (activeKey !== null) {
      const focusedRow = focused instanceof HTMLElement && list?.contains(focused) ? focused.closest<HTMLElement>("li[data-row-key]") : null;
      if (!focusedRow || focusedRow.dataset.rowKey === activeKey) return;
      const next = rowButton(activeKey);
      if (next) next.focus({ preventScroll: true });
      else (focused as HTMLElement).blur();
      return;
    }
    if (closed === null || readerShown) return;
    if (!list || (focused && focused !== document.body && !list.contains(focused))) return;
    rowButton(closed)?.focus({ preventScroll: true });
  }, [activeKey, readerShown]);
  // Another folder: its rows have other keys, and a key waiting for the old one's next page is dropped.
  const shownScope = useRef(s.scope);
  useEffect(() => {
    if (shownScope.current === s.scope) return;
    shownScope.current = s.scope;
    lastActive.current = null;
    setKeyRow(null);
    keysStartAfresh();
  }, [s.scope]);
  const keyIndex = activeIndex >= 0 || keyRow === null ? activeIndex : model.rows.findIndex((g) => s.arrivalKey(g.head) === keyRow);
  const latest = useRef({ rows: model.rows, activeIndex: keyIndex, s, searching, viewport });
  latest.current = { rows: model.rows, activeIndex: keyIndex, s, searching, viewport };
  // The rows' handlers stay the same across draws (a row draws again only when it changed).
  const openRow = useCallback((h: MessageSummary) => latest.current.s.open(h as T), []);
  const starRow = useCallback((h: MessageSummary) => latest.current.s.star(h as T), []);
  // Registered once per list view: keys waiting for the next frame or page belong to it, and a
  // list registered again (its height measured, say) would drop them.
  useEffect(() => {
    setActiveList({
      heads: () => latest.current.rows.map((g) => g.head),
      activeIndex: () => latest.current.activeIndex,
      open: (h) => latest.current.s.open(h as T),
      more: () => {
        const { s: src, searching: inSearch } = latest.current;
        if (inSearch || !src.hasMore || src.moreFailed) return false;
        src.loadMore();
        return true;
      },
      reveal: (i) => {
        const el = scroller.current;
        if (!el) return;
        const { s: src, viewport: height } = latest.current;
        const top = i * src.rowHeight;
        if (top < el.scrollTop || top + src.rowHeight > el.scrollTop + (el.clientHeight || height)) {
          el.scrollTop = Math.max(0, top - src.rowHeight);
          setScrollTop(el.scrollTop);
        }
      },
    });
    return () => setActiveList(null);
  }, []);
  useEffect(rowsChanged, [model.rows, s.hasMore, s.moreFailed]);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    setScrollTop(el.scrollTop);
    if (el.clientHeight && el.clientHeight !== viewport) setViewport(el.clientHeight);
    const left = el.scrollHeight - el.scrollTop - el.clientHeight;
    if (left < 1.5 * el.clientHeight && s.hasMore && !s.loadingMore && !(s.unified && searching)) s.loadMore();
  };

  const refresh = async () => {
    await s.refresh();
    if (searching) setRefreshes((n) => n + 1);
  };
  const liveHere = live !== null && sameTarget(live, s.liveTarget);

  const rowTexts: RowTexts = { me: t.list.me, unknownSender: t.unknownSender, noSubject: t.noSubject, row: t.row, expired: t.meta.expired };
  const shownAddress = (a: string) => safeAddress(a).addr;

  const title = searching
    ? t.list.searchTitle(query)
    : s.unified
      ? chosen
        ? `${t.list.allAccounts} · ${t.categories.names[category!]}`
        : t.list.allAccounts
      : chosen
        ? t.categories.names[category!]
        : s.title;
  const subtitleCount = chosen ? model.counts[category!] : (s.unread ?? unreadTotal(model.all, countConversations));
  const expiredAction = model.expired.length > 0 ? s.expiredAction(model.expired) : null;

  const waitingFirstPage = s.loading && model.all.length === 0;
  // Before the paint, so the frame's banner strip keeps the height of this very frame.
  useLayoutEffect(() => {
    if (!waitingFirstPage) firstScreenShown();
  }, [waitingFirstPage]);

  let body: ReactNode;
  if (searching) {
    body = <SearchResults state={result} groups={hitGroups} terms={terms} unified={s.unified} onOpen={s.openHit} folderLabel={s.hitFolderLabel} />;
  } else if (waitingFirstPage) {
    body = (
      <ul aria-label={t.row.loading} aria-busy="true">
        {Array.from({ length: 7 }, (_, i) => (
          <li key={i} className="h-[76px] animate-pulse border-b border-[color:var(--border-subtle)] bg-slate-50 dark:bg-[color:var(--bg-surface-alt)]" />
        ))}
      </ul>
    );
  } else if (s.error && model.all.length === 0) {
    body = (
      <p role="alert" dir="auto" className="p-6 text-center text-[13px] text-rose-700">
        {texts.layout.failed(s.error)}
      </p>
    );
  } else if (model.rows.length === 0) {
    body = (
      <p className="p-6 text-center text-[13px] text-[color:var(--text-secondary)]">
        {kind === "unread" ? t.list.noUnread : chosen ? t.categories.empty : t.list.empty}
      </p>
    );
  } else {
    body = (
      <ul role="list">
        {first > 0 && <li aria-hidden style={{ height: first * s.rowHeight }} />}
        {model.rows.slice(first, last).map((g) => {
          const acc = s.accountOf(g.head);
          const head = g.head.threadId ? heads[headKey(acc, g.head.threadId)] : undefined;
          const view = rowView(g, head, ownAddresses, rowTexts, formatListDate, shownAddress, nowSeconds);
          const sw = s.swipes?.(g);
          return (
            <MessageRow
              key={s.arrivalKey(g.head)}
              group={g}
              rowKey={s.arrivalKey(g.head)}
              view={view}
              accountId={acc}
              active={g.members.some((m) => s.isSelected(m))}
              keyboard={activeIndex < 0 && keyRow === s.arrivalKey(g.head)}
              arriving={isArriving(s.arrivalKey(g.head))}
              muted={muted.size > 0 && isMuted(g.members, muted)}
              account={s.account?.(g.head) ?? null}
              labels={prefs.labels}
              narrow={narrow}
              height={s.rowHeight}
              left={sw?.left}
              right={sw?.right}
              onOpen={openRow}
              onStar={starRow}
            />
          );
        })}
        {last < model.rows.length && <li aria-hidden style={{ height: (model.rows.length - last) * s.rowHeight }} />}
        {s.loadingMore && (
          <li className="flex justify-center p-3" aria-label={t.row.loading}>
            <span className="h-4 w-4 animate-spin rounded-full border-2 border-sky-600 border-t-transparent" />
          </li>
        )}
        {s.moreFailed && !s.loadingMore && (
          <li className="p-3 text-center text-[12.5px] text-[color:var(--text-secondary)]">{t.list.loadMoreFailed}</li>
        )}
      </ul>
    );
  }

  return (
    <section
      aria-label={title}
      className={`${narrow && readerShown ? "hidden" : "flex"} min-h-0 w-full shrink-0 flex-col border-r border-[color:var(--border-subtle)] bg-surface lg:w-[360px] xl:w-[400px]`}
    >
      {/* Wide windows only: below 1024 px the header with the drawer's menu button carries search and title. */}
      <div className="hidden shrink-0 flex-col gap-2 border-b border-[color:var(--border-subtle)] px-3 py-2 lg:flex">
        <div className="flex items-center gap-1">
          <ListSearchField />
          <RefreshControl
            refreshing={s.loading || s.refreshing}
            live={liveHere}
            onRefresh={() => void refresh()}
            onToggleLive={() => toggleLive(s.liveTarget)}
            onStopLive={() => useLiveWatchStore.getState().stop()}
          />
        </div>
        <div>
          <h2 dir="auto" className="truncate text-[15px] font-bold">{title}</h2>
          {!searching && subtitleCount > 0 && (
            <p className="text-[12px] text-[color:var(--text-secondary)]">{t.list.unreadCount(subtitleCount)}</p>
          )}
        </div>
        {!searching && (
          <div className="flex flex-wrap items-center gap-1.5" role="group">
            <Chip on={kind === "all"} onClick={() => setKind("all")}>{t.list.all}</Chip>
            <Chip on={kind === "unread"} onClick={() => setKind("unread")}>{t.list.unread}</Chip>
            {model.expired.length > 0 && (
              <Chip on={kind === "expired"} onClick={() => setKind("expired")}>{t.list.expiredFilter(model.expired.length)}</Chip>
            )}
            {prefs.labels.length > 0 && (
              <select
                aria-label={t.labels.filterLabel}
                className="input !h-7 !w-auto !py-0 text-[12px]"
                value={label ?? ""}
                onChange={(e) => setLabel(e.target.value || null)}
              >
                <option value="">{t.labels.filterAll}</option>
                {prefs.labels.map((l) => (
                  <option key={l.id} value={l.id}>{l.name}</option>
                ))}
              </select>
            )}
          </div>
        )}
      </div>
      {!searching && kind === "expired" && expiredAction && (
        <div className="flex items-center gap-2 border-b border-amber-200 bg-amber-50 px-3 py-2 text-[12.5px] text-amber-900 dark:border-amber-900/40 dark:bg-amber-900/20 dark:text-amber-200">
          <p className="min-w-0 flex-1">{t.list.expiredHint(model.expired.length)}</p>
          <button
            type="button"
            className="btn-soft shrink-0"
            onClick={() => {
              setKind("all");
              expiredAction.run();
            }}
          >
            {expiredAction.label}
          </button>
        </div>
      )}
      <PullToRefresh enabled={narrow} live={liveHere} onRefresh={refresh} onToggleLive={() => toggleLive(s.liveTarget)}>
        <div
          ref={scroller}
          data-pull-scroll=""
          className="min-h-0 flex-1 overflow-y-auto"
          onScroll={onScroll}
        >
          {body}
          {/* Narrow windows: room under the last row, a result or their dates, so that scrolled
              to the end none stays under the round compose button; the list itself reaches the
              window's bottom. */}
          {narrow && <div aria-hidden data-compose-band="" className="h-[calc(6rem+var(--safe-bottom))]" />}
        </div>
      </PullToRefresh>
    </section>
  );
}

function Chip({ on, onClick, children }: { on: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-pressed={on}
      onClick={onClick}
      className={`rounded-full px-2.5 py-0.5 text-[12px] ${on ? "bg-sky-600 text-white" : "bg-slate-100 text-slate-700 dark:bg-slate-800 dark:text-slate-300"}`}
    >
      {children}
    </button>
  );
}

function ListSearchField() {
  const t = useTexts().mail.list;
  const search = useUiStore((u) => u.search);
  const set = useUiStore((u) => u.setSearch);
  return (
    <div className="relative min-w-0 flex-1">
      <Search size={15} aria-hidden className="pointer-events-none absolute left-2.5 top-1/2 -translate-y-1/2 opacity-60" />
      <input
        data-search-input=""
        type="search"
        className="input own-clear !pl-8"
        placeholder={t.search}
        aria-label={t.searchLabel}
        value={search}
        onChange={(e) => set(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") set("");
        }}
      />
      {search && (
        <button type="button" aria-label={t.clearSearch} title={t.clearSearch} className="absolute right-1.5 top-1/2 -translate-y-1/2 p-1" onClick={() => set("")}>
          <X size={14} aria-hidden />
        </button>
      )}
    </div>
  );
}

function Marked({ text, terms }: { text: string; terms: string[] }) {
  return (
    <>
      {splitByTerms(text, terms).map((p, i) => (p.mark ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}
    </>
  );
}

/** How many results the frame after an answer draws; the others come at the next frame. */
export const FIRST_RESULTS = 20;

function SearchResults(p: {
  state: ReturnType<typeof useServerSearch>;
  groups: ReturnType<typeof groupHits>;
  terms: string[];
  unified: boolean;
  onOpen: (hit: SearchHit) => void;
  folderLabel: (hit: SearchHit) => string;
}) {
  const texts = useTexts();
  const t = texts.mail;
  // Laying out all 80 results at once held the first ones back by a few frames.
  const [whole, setWhole] = useState<typeof p.groups | null>(null);
  useEffect(() => {
    if (p.groups.length <= FIRST_RESULTS) return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => setWhole(p.groups));
    });
    return () => cancelAnimationFrame(frame);
  }, [p.groups]);
  const groups = whole === p.groups ? p.groups : p.groups.slice(0, FIRST_RESULTS);
  if (p.state.status === "failed")
    return (
      <p role="alert" dir="auto" className="p-6 text-center text-[13px] text-rose-700">
        {texts.layout.failed(p.state.error)}
      </p>
    );
  if (p.state.status !== "done")
    return (
      <div role="status" aria-label={t.list.searching} className="flex justify-center p-6">
        <span className="h-5 w-5 animate-spin rounded-full border-2 border-sky-600 border-t-transparent" />
      </div>
    );
  if (p.groups.length === 0) return <p className="p-6 text-center text-[13px] text-[color:var(--text-secondary)]">{t.list.noResults}</p>;
  return (
    <ul role="list" data-search-results="">
      {groups.map(({ first: h, count }) => (
        <li key={`${h.accountId}\0${h.folder}\0${h.uid}`}>
          <button
            type="button"
            // Its date ends where a list row's does.
            className="flex w-full flex-col gap-0.5 border-b border-[color:var(--border-subtle)] py-2 pl-4 pr-10 text-left hover:bg-slate-50 dark:hover:bg-[color:var(--bg-row-hover)]"
            onClick={() => p.onOpen(h)}
          >
            <span className="flex items-center gap-2">
              <span dir="auto" className="min-w-0 flex-1 truncate text-[13.5px]">{h.fromName || (h.fromAddr ? safeAddress(h.fromAddr).addr : t.unknownSender)}</span>
              <span className="shrink-0 text-[12px] text-[color:var(--text-secondary)]">{formatListDate(h.receivedAt)}</span>
            </span>
            <span dir="auto" className="truncate text-[13px]"><Marked text={h.subject || t.noSubject} terms={p.terms} /></span>
            <span dir="auto" className="truncate text-[12.5px] text-[color:var(--text-secondary)]"><Marked text={h.snippet ?? ""} terms={p.terms} /></span>
            <span className="flex items-center gap-2 text-[11.5px] text-[color:var(--text-secondary)]">
              {count > 1 && <span>{t.list.foundInThread(count)}</span>}
              <span>{p.folderLabel(h)}</span>
              {h.matchedBy === "both" && <span title={t.list.matchBothHint} className="rounded bg-emerald-100 px-1 text-emerald-800 dark:bg-emerald-900/30 dark:text-emerald-300">{t.list.matchBoth}</span>}
              {h.matchedBy && h.matchedBy !== "fts" && h.matchedBy !== "both" && (
                <span title={t.list.matchFuzzyHint} className="rounded bg-slate-100 px-1 text-slate-700 dark:bg-slate-800 dark:text-slate-300">{t.list.matchFuzzy}</span>
              )}
            </span>
          </button>
        </li>
      ))}
    </ul>
  );
}

export type { Folder };
