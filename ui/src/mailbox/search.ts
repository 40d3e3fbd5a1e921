// The server search of the lists: 180 ms after the last change, only the newest answer counts.
import { useEffect, useRef, useState } from "react";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import type { SearchHit } from "./types";

export const SEARCH_DELAY_MS = 180;
export const SEARCH_LIMIT = 80;
export const SERVER_SEARCH_MIN = 2;

export type SearchState =
  | { status: "off" }
  | { status: "waiting" }
  | { status: "done"; hits: SearchHit[] }
  | { status: "failed"; error: string };

export function useServerSearch(text: string, accountId: string | null, refreshes: number): SearchState {
  const query = text.trim();
  const active = query.length >= SERVER_SEARCH_MIN;
  const [state, setState] = useState<SearchState>({ status: "off" });
  const generation = useRef(0);
  useEffect(() => {
    const n = ++generation.current;
    if (!active) {
      setState({ status: "off" });
      return;
    }
    setState({ status: "waiting" });
    const timer = setTimeout(() => {
      api.searchEmails({ query, accountId: accountId ?? undefined, limit: SEARCH_LIMIT }).then(
        (hits) => {
          if (n === generation.current) setState({ status: "done", hits: Array.isArray(hits) ? (hits as SearchHit[]) : [] });
        },
        (e) => {
          if (n === generation.current) setState({ status: "failed", error: errorText(e) });
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, active, accountId, refreshes]);
  return active ? state : { status: "off" };
}
