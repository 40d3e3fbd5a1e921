// Whether the user is signed in to the maker's directory service, as last
// read; panels that depend on the service (lists, the composer's newsletter
// mode) ask again when it changes.
import { create } from "zustand";
import { api } from "../ipc/api";

interface DirectorySessionState {
  loggedIn: boolean | null;
  setLoggedIn: (v: boolean | null) => void;
  refresh: () => Promise<boolean | null>;
}

export const useDirectorySession = create<DirectorySessionState>((set) => ({
  loggedIn: null,
  setLoggedIn: (loggedIn) => set({ loggedIn }),
  refresh: async () => {
    try {
      const status = (await api.getDirectoryStatus()) as { loggedIn?: boolean } | null;
      const loggedIn = status?.loggedIn === true;
      set({ loggedIn });
      return loggedIn;
    } catch {
      set({ loggedIn: null });
      return null;
    }
  },
}));
