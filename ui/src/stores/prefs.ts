import { create } from "zustand";
import { currentLocale, useLanguageStore } from "../i18n/store";
import { currentTexts, loadDictionary, loadedTexts, onDictionaryLoaded } from "../i18n/texts";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import { toast } from "./toasts";
import {
  blockedSenderEntry,
  emptyLocal,
  initialPrefs,
  isEmptyLocal,
  makeLabel,
  MAX_IMAGE_CACHE_KEY,
  normalizeMessageId,
  normalizePrefs,
  readMaxImageCacheMb,
  LEGACY_KEYS,
  removeLegacyKeys,
  repliesInForce,
  SYNCED_KEYS,
  syncedOf,
  trustedDomainOf,
  type Label,
  type LinkResolve,
  type LocalAdditions,
  type RemoteImagesMode,
  type SyncedPrefs,
} from "./prefsModel";

export interface PrefsState extends SyncedPrefs {
  maxImageCacheMb: number;
  pendingLocal: LocalAdditions;
  /** A change is not yet saved (a save is due, running, or failed and will be retried). */
  unsaved: boolean;

  setLinkCleaning: (v: boolean) => void;
  setLinkResolve: (v: LinkResolve) => void;
  setLinkConfirm: (v: boolean) => void;
  setReadReceiptPrompt: (v: boolean) => void;
  setConversationBubbles: (v: boolean) => void;
  setShowReceipts: (v: boolean) => void;
  setMutedArchive: (v: boolean) => void;
  setUnreadCount: (v: SyncedPrefs["unreadCount"]) => void;
  setReplyPosition: (v: SyncedPrefs["replyPosition"]) => void;
  setForwardAsAttachment: (v: boolean) => void;
  setCategoryRules: (v: Record<string, unknown>[]) => void;
  setLabels: (v: Label[]) => void;
  setRemoteImagesMode: (v: RemoteImagesMode) => void;
  setAlwaysShowRemoteImages: (v: boolean) => void;
  setInboxCategories: (on: boolean) => void;
  setConversations: (on: boolean) => void;
  setQuickReplies: (texts: string[]) => void;
  setThreadMuted: (ids: string[], muted: boolean, thisDevice?: boolean) => void;
  blockSender: (input: string, thisDevice?: boolean) => string | null;
  unblockSender: (entry: string) => void;
  trustDomain: (input: string, thisDevice?: boolean) => void;
  untrustDomain: (input: string) => void;
  setMaxImageCacheMb: (n: unknown) => void;
}

const SAVE_DELAY_MS = 400;
const RETRY_FIRST_MS = 2000;
const RETRY_MAX_MS = 60000;

// Saving state of this page: one debounce timer, one retry timer, and counters that tell
// whether something changed while a save was running.
let saverInstalled = false;
let subscribed = false;
let applying = false;
// Automatic saving runs once a load succeeded.
let autoSave = false;
let debounce: ReturnType<typeof setTimeout> | null = null;
let retry: ReturnType<typeof setTimeout> | null = null;
let retryDelay = RETRY_FIRST_MS;
let failureShown = false;
let changeCount = 0;
let savedCount = 0;
let pendingCount = 0;

function initialState() {
  return { ...initialPrefs(), maxImageCacheMb: readMaxImageCacheMb(), pendingLocal: emptyLocal(), unsaved: false };
}

// Made before the interface language's dictionary arrived: its default quick replies
// follow as soon as it is there, ahead of the start's preference sync (which waits for it).
function fillDefaultReplies() {
  if (loadedTexts()) return;
  void loadDictionary(currentLocale()).then(
    (t) => {
      if (usePrefsStore.getState().quickReplies.length === 0 && !legacyReplies())
        usePrefsStore.setState({ quickReplies: [...t.lib.settings.quickReplies] });
    },
    () => undefined,
  );
}

function legacyReplies(): boolean {
  try {
    return localStorage.getItem(LEGACY_KEYS.quickReplies) !== null;
  } catch {
    return false;
  }
}

function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

export const usePrefsStore = create<PrefsState>((set, get) => {
  const one =
    <K extends keyof SyncedPrefs>(key: K) =>
    (v: SyncedPrefs[K]) =>
      set({ [key]: v } as Partial<PrefsState>);
  const pending = (change: (p: LocalAdditions) => LocalAdditions) => {
    pendingCount++;
    return change(get().pendingLocal);
  };
  return {
    ...initialState(),
    setLinkCleaning: one("linkCleaning"),
    setLinkResolve: one("linkResolve"),
    setLinkConfirm: one("linkConfirm"),
    setReadReceiptPrompt: one("readReceiptPrompt"),
    setConversationBubbles: one("conversationBubbles"),
    setShowReceipts: one("showReceipts"),
    setMutedArchive: one("mutedArchive"),
    setUnreadCount: one("unreadCount"),
    setReplyPosition: one("replyPosition"),
    setForwardAsAttachment: one("forwardAsAttachment"),
    setCategoryRules: one("categoryRules"),
    setLabels: one("labels"),
    setRemoteImagesMode: one("remoteImagesMode"),
    setAlwaysShowRemoteImages: one("alwaysShowRemoteImages"),
    setInboxCategories: (on) => set({ inboxCategories: on, inboxCategoriesChosen: true }),
    setConversations: (on) => set({ conversations: on, conversationsChosen: true }),
    setQuickReplies: (texts) => set({ quickReplies: texts.map((t) => t.trim()).filter(Boolean) }),
    setThreadMuted: (rawIds, muted, thisDevice = false) => {
      const ids = [...new Set(rawIds.map(normalizeMessageId).filter(Boolean))];
      if (ids.length === 0) return;
      const s = get();
      if (muted) {
        const fresh = ids.filter((id) => !s.mutedThreads.includes(id));
        const since = { ...s.mutedSince };
        const now = nowSeconds();
        for (const id of ids) if (since[id] === undefined) since[id] = now;
        const update: Partial<PrefsState> = { mutedThreads: [...s.mutedThreads, ...fresh], mutedSince: since };
        if (thisDevice && fresh.length > 0)
          update.pendingLocal = pending((p) => ({
            ...p,
            mutedThreads: [...p.mutedThreads, ...fresh.filter((id) => !p.mutedThreads.includes(id))],
            mutedSince: { ...p.mutedSince, ...Object.fromEntries(fresh.map((id) => [id, since[id]])) },
          }));
        set(update);
      } else {
        const gone = new Set(ids);
        const since = Object.fromEntries(Object.entries(s.mutedSince).filter(([id]) => !gone.has(id)));
        const update: Partial<PrefsState> = { mutedThreads: s.mutedThreads.filter((id) => !gone.has(id)), mutedSince: since };
        const p = s.pendingLocal;
        if (p.mutedThreads.some((id) => gone.has(id)) || Object.keys(p.mutedSince).some((id) => gone.has(id)))
          update.pendingLocal = pending((q) => ({
            ...q,
            mutedThreads: q.mutedThreads.filter((id) => !gone.has(id)),
            mutedSince: Object.fromEntries(Object.entries(q.mutedSince).filter(([id]) => !gone.has(id))),
          }));
        set(update);
      }
    },
    blockSender: (input, thisDevice = false) => {
      const entry = blockedSenderEntry(input);
      if (entry === null) return null;
      const s = get();
      if (s.blockedSenders.includes(entry)) return entry;
      const update: Partial<PrefsState> = { blockedSenders: [...s.blockedSenders, entry].sort() };
      if (thisDevice) update.pendingLocal = pending((p) => ({ ...p, blockedSenders: [...p.blockedSenders, entry] }));
      set(update);
      return entry;
    },
    unblockSender: (entry) => {
      const s = get();
      const update: Partial<PrefsState> = { blockedSenders: s.blockedSenders.filter((e) => e !== entry) };
      if (s.pendingLocal.blockedSenders.includes(entry))
        update.pendingLocal = pending((p) => ({ ...p, blockedSenders: p.blockedSenders.filter((e) => e !== entry) }));
      set(update);
    },
    trustDomain: (input, thisDevice = false) => {
      const domain = trustedDomainOf(input);
      const s = get();
      if (!domain || s.trustedDomains.includes(domain)) return;
      const update: Partial<PrefsState> = { trustedDomains: [...s.trustedDomains, domain] };
      if (thisDevice) update.pendingLocal = pending((p) => ({ ...p, trustedDomains: [...p.trustedDomains, domain] }));
      set(update);
    },
    untrustDomain: (input) => {
      const domain = trustedDomainOf(input);
      const s = get();
      const update: Partial<PrefsState> = { trustedDomains: s.trustedDomains.filter((d) => d !== domain) };
      if (s.pendingLocal.trustedDomains.includes(domain))
        update.pendingLocal = pending((p) => ({ ...p, trustedDomains: p.trustedDomains.filter((d) => d !== domain) }));
      set(update);
    },
    setMaxImageCacheMb: (n) => {
      const v = typeof n === "number" && Number.isFinite(n) && n >= 0 ? Math.floor(n) : 100;
      try {
        localStorage.setItem(MAX_IMAGE_CACHE_KEY, String(v));
      } catch {
        // The store still holds it for this page.
      }
      set({ maxImageCacheMb: v });
    },
  };
});
fillDefaultReplies();

// Default replies the user never edited follow the language, saved like any change: on
// a change of language, and as each dictionary arrives (stored defaults of a language
// are told apart once its dictionary is there).
function followLanguage() {
  const replies = usePrefsStore.getState().quickReplies;
  const shown = repliesInForce(replies);
  if (shown !== replies) usePrefsStore.setState({ quickReplies: shown });
}
useLanguageStore.subscribe((state, prev) => {
  if (state.locale !== prev.locale) followLanguage();
});
onDictionaryLoaded(followLanguage);

function clearRetry() {
  if (retry !== null) clearTimeout(retry);
  retry = null;
}

function scheduleRetry() {
  clearRetry();
  const delay = retryDelay;
  retryDelay = Math.min(retryDelay * 2, RETRY_MAX_MS);
  retry = setTimeout(() => {
    retry = null;
    void save();
  }, delay);
}

/** One save of the current values; answers whether it succeeded. */
async function save(): Promise<boolean> {
  const s = usePrefsStore.getState();
  const carried = isEmptyLocal(s.pendingLocal) ? null : s.pendingLocal;
  const pendingAt = pendingCount;
  const changeAt = changeCount;
  try {
    await api.setPrefs(syncedOf(s), carried);
  } catch (e) {
    usePrefsStore.setState({ unsaved: true });
    // One notice per run of failures; the retries stay quiet.
    if (!failureShown) {
      failureShown = true;
      toast(currentTexts().layout.failed(errorText(e)), { tone: "error" });
    }
    scheduleRetry();
    return false;
  }
  failureShown = false;
  retryDelay = RETRY_FIRST_MS;
  clearRetry();
  savedCount = Math.max(savedCount, changeAt);
  const update: Partial<PrefsState> = { unsaved: changeCount !== savedCount };
  if (carried && pendingCount === pendingAt) update.pendingLocal = emptyLocal();
  usePrefsStore.setState(update);
  return true;
}

function scheduleSave() {
  if (debounce !== null) clearTimeout(debounce);
  debounce = setTimeout(() => {
    debounce = null;
    void save();
  }, SAVE_DELAY_MS);
}

function subscribeOnce() {
  if (subscribed) return;
  subscribed = true;
  usePrefsStore.subscribe((state, prev) => {
    if (applying || !autoSave) return;
    if (!SYNCED_KEYS.some((k) => state[k] !== prev[k])) return;
    changeCount++;
    if (!state.unsaved) usePrefsStore.setState({ unsaved: true });
    scheduleSave();
  });
}

function applyLoaded(values: Partial<SyncedPrefs>) {
  applying = true;
  try {
    usePrefsStore.setState(values);
  } finally {
    applying = false;
  }
}

/**
 * Loads the saved preferences and keeps saving every change: at start-up and whenever
 * another device changed them. A first run saves the current values (the defaults and
 * the migrated legacy values) at once; the legacy keys go once the values are kept.
 */
export async function startPrefsSync(): Promise<void> {
  saverInstalled = true;
  let saved: unknown;
  try {
    saved = await api.getPrefs();
  } catch {
    return;
  }
  if (saved === null || saved === undefined) {
    // The legacy values live only in local storage until this save keeps them.
    if (await save()) removeLegacyKeys();
  } else {
    const values = normalizePrefs(saved);
    if (values) applyLoaded(values);
    removeLegacyKeys();
  }
  autoSave = true;
  subscribeOnce();
}

/** Saves the current values now, when a saver is installed, and waits for the outcome. */
export async function flushPrefs(): Promise<boolean> {
  if (!saverInstalled) return false;
  if (debounce !== null) {
    clearTimeout(debounce);
    debounce = null;
  }
  return save();
}

function localLists(raw: unknown): LocalAdditions {
  const o = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const list = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  const since = o.mutedSince && typeof o.mutedSince === "object" ? (o.mutedSince as Record<string, number>) : {};
  return { trustedDomains: list(o.trustedDomains), blockedSenders: list(o.blockedSenders), mutedThreads: list(o.mutedThreads), mutedSince: since };
}

async function deviceOnly(): Promise<LocalAdditions> {
  try {
    return localLists(await api.getLocalPrefs());
  } catch {
    return emptyLocal();
  }
}

/** The preferences as other devices may receive them: without this device's own entries. */
export async function preparePrefsForDevices(prefs: Record<string, unknown>): Promise<Record<string, unknown>> {
  await flushPrefs();
  const local = await deviceOnly();
  const out = { ...prefs };
  for (const k of ["trustedDomains", "blockedSenders", "mutedThreads"] as const)
    if (Array.isArray(out[k])) out[k] = (out[k] as unknown[]).filter((e) => !(local[k] as unknown[]).includes(e));
  if (out.mutedSince && typeof out.mutedSince === "object") {
    const mine = new Set(local.mutedThreads);
    out.mutedSince = Object.fromEntries(Object.entries(out.mutedSince as object).filter(([id]) => !mine.has(id)));
  }
  return out;
}

/** Preferences received from another device, with this device's muted conversations kept. */
export async function applyPrefsFromDevices(received: Record<string, unknown>): Promise<void> {
  await flushPrefs();
  const local = await deviceOnly();
  const merged = { ...received };
  const threads = Array.isArray(merged.mutedThreads) ? [...(merged.mutedThreads as unknown[])] : [];
  for (const id of local.mutedThreads) if (!threads.includes(id)) threads.push(id);
  merged.mutedThreads = threads;
  const since = merged.mutedSince && typeof merged.mutedSince === "object" ? { ...(merged.mutedSince as Record<string, unknown>) } : {};
  for (const [id, at] of Object.entries(local.mutedSince)) if (since[id] === undefined) since[id] = at;
  merged.mutedSince = since;
  const values = normalizePrefs(merged);
  if (values) usePrefsStore.setState(values);
}

/** A new label with the next palette colour, saved at once; null for an empty name. */
export async function addLabel(name: string): Promise<Label | null> {
  const s = usePrefsStore.getState();
  const label = makeLabel(name, s.labels.length);
  if (!label) return null;
  s.setLabels([...s.labels, label]);
  await flushPrefs();
  return label;
}

/** Back to a fresh page: initial values, no saver, no subscription side effects pending. */
export function resetPrefsStore() {
  if (debounce !== null) clearTimeout(debounce);
  clearRetry();
  debounce = null;
  saverInstalled = false;
  autoSave = false;
  retryDelay = RETRY_FIRST_MS;
  failureShown = false;
  changeCount = savedCount = pendingCount = 0;
  applying = true;
  usePrefsStore.setState(initialState());
  applying = false;
}
