import { create } from "zustand";

/** The words of the running search, folded; the reader marks them in the open message. */
interface SearchTermsState {
  terms: string[];
  setTerms: (terms: string[]) => void;
}

export const useSearchTermsStore = create<SearchTermsState>((set, get) => ({
  terms: [],
  // An equal list keeps the old array, so the reader does not mark the body again.
  setTerms: (terms) => {
    if (terms.join("\0") !== get().terms.join("\0")) set({ terms });
  },
}));
