/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Crash-report endpoint (DSN) of the maker's service; empty in development builds. */
  readonly VITE_CORVANE_CRASH_DSN?: string;
}
