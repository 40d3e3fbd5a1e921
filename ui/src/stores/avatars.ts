import { useEffect } from "react";
import { create } from "zustand";
import { api } from "../ipc/api";

interface AvatarState {
  /** Address (trimmed, lower case) → image data, or null when it has none. */
  photos: Record<string, string | null>;
  enabled: boolean;
  init: () => Promise<void>;
  setEnabled: (on: boolean) => Promise<void>;
  /** Asks for the photo of an address; answers are batched into one call per 40 ms. */
  request: (address: string | null | undefined) => void;
}

export const AVATAR_BATCH_MS = 40;

const queued = new Set<string>();
const fetching = new Set<string>();
let timer: ReturnType<typeof setTimeout> | null = null;

function sendQueue() {
  timer = null;
  const emails = [...queued];
  queued.clear();
  emails.forEach((e) => fetching.add(e));
  api.avatars(emails).then(
    (answer) => {
      const photos = { ...useAvatarStore.getState().photos };
      for (const e of emails) photos[e] = answer?.[e] ?? null;
      emails.forEach((e) => fetching.delete(e));
      useAvatarStore.setState({ photos });
    },
    // Released: the next view that needs them asks again.
    () => emails.forEach((e) => fetching.delete(e)),
  );
}

export const useAvatarStore = create<AvatarState>((set, get) => ({
  photos: {},
  enabled: true,
  init: async () => {
    try {
      set({ enabled: (await api.getAvatarsEnabled()) !== false });
    } catch {
      // Unknown: photos stay on.
    }
  },
  setEnabled: async (on) => {
    set({ enabled: on, photos: {} });
    await api.setAvatarsEnabled(on).catch(() => undefined);
  },
  request: (raw) => {
    const address = (raw ?? "").trim().toLowerCase();
    if (!address.includes("@")) return;
    const s = get();
    if (!s.enabled || address in s.photos || queued.has(address) || fetching.has(address)) return;
    queued.add(address);
    if (timer === null) timer = setTimeout(sendQueue, AVATAR_BATCH_MS);
  },
}));

/** The photo of an address (asked for when unknown); undefined until known. */
export function usePhoto(address: string | null | undefined): string | null | undefined {
  const key = (address ?? "").trim().toLowerCase();
  const photo = useAvatarStore((s) => s.photos[key]);
  const request = useAvatarStore((s) => s.request);
  useEffect(() => {
    if (photo === undefined) request(key);
  }, [key, photo, request]);
  return photo;
}

export function resetAvatarStore() {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  queued.clear();
  fetching.clear();
  useAvatarStore.setState({ photos: {}, enabled: true });
}
