import { create } from "zustand";
import { api } from "../ipc/api";
import { BUILTIN_LINK_RULES, mergeLinkRules, type LinkRules } from "../mail/linkRules";

interface LinkRulesState {
  rules: LinkRules;
  source: "builtin" | "server";
  loaded: boolean;
  /** Once per page: asks the maker's service for its rules and merges them in. */
  ensureLoaded: () => Promise<void>;
}

let loading: Promise<void> | null = null;

export const useLinkRulesStore = create<LinkRulesState>((set, get) => ({
  rules: BUILTIN_LINK_RULES,
  source: "builtin",
  loaded: false,
  ensureLoaded: () => {
    if (get().loaded) return loading ?? Promise.resolve();
    set({ loaded: true });
    loading = (async () => {
      try {
        const text = await api.linkRules();
        if (!text) return;
        const parsed: unknown = JSON.parse(text);
        if (!parsed || typeof parsed !== "object") return;
        const providers = (parsed as Record<string, unknown>).providers;
        if (!providers || typeof providers !== "object" || Array.isArray(providers)) return;
        set({ rules: mergeLinkRules(BUILTIN_LINK_RULES, parsed as Record<string, unknown>), source: "server" });
      } catch (e) {
        console.warn("règles de liens indisponibles", e);
      }
    })();
    return loading;
  },
}));

/** Back to the built-in rules, as on a fresh page. */
export function resetLinkRules() {
  loading = null;
  useLinkRulesStore.setState({ rules: BUILTIN_LINK_RULES, source: "builtin", loaded: false });
}
