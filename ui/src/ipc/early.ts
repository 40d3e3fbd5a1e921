// Answers asked ahead of their first caller, so that the start-up steps and the first
// screen's reads run side by side instead of one after the other. Each is handed out
// once, to the first call with the same command and arguments, and only while fresh;
// a failed one is asked again at that call's own time (its error text is then in the
// language the page has set by then).

/** How long an answer asked ahead stays usable: past it, the data may have moved on. */
export const EARLY_MS = 5000;

interface Early {
  answer: Promise<unknown>;
  askedAt: number;
}

const early = new Map<string, Early>();

const keyOf = (cmd: string, args: Record<string, unknown>) => `${cmd}\0${JSON.stringify(args)}`;

/** Asks now, keeps the answer for the first caller with the same command and arguments. */
export function askEarly<T>(cmd: string, args: Record<string, unknown>, ask: () => Promise<T>): Promise<T> {
  const answer = ask();
  // Nobody may ever take it: its failure must not surface as an unhandled rejection.
  answer.catch(() => undefined);
  early.set(keyOf(cmd, args), { answer, askedAt: Date.now() });
  return answer;
}

/**
 * The answer asked ahead for this call, or null. The entry is gone after this, so a
 * second call asks the back end again.
 */
export function takeEarly<T>(cmd: string, args: Record<string, unknown>, ask: () => Promise<T>): Promise<T> | null {
  const key = keyOf(cmd, args);
  const entry = early.get(key);
  if (!entry) return null;
  early.delete(key);
  if (Date.now() - entry.askedAt > EARLY_MS) return null;
  return (entry.answer as Promise<T>).catch(() => ask());
}

/** Drops every answer asked ahead (tests; a page that starts over). */
export function forgetEarly() {
  early.clear();
}
