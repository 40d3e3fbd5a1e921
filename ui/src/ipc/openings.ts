// A mail opened from the server takes one of the account's connections for its fetch and its
// read mark. Keys held down open a mail each, faster than the openings end, and a server
// refuses the connections past its own limit per person (Dovecot's is ten): those openings
// failed, and the mails the keys passed stayed unread. At most OPENINGS_AT_ONCE openings and
// marks of an account are on their way; the openings waiting go the latest asked first, so that
// the mail the keys reached does not wait behind the ones they passed, and the marks after them
// in the order they were made, so that a mail marked read then unread ends unread.
export const OPENINGS_AT_ONCE = 4;

type Start = () => void;

/**
 * Runs the tasks given to it at most `limit` at a time, the latest waiting one first; a task
 * given `inTurn` waits behind those, and behind the tasks given in turn before it. `idle` is
 * called whenever the last one ends.
 */
export function latestFirst(limit: number, idle?: () => void) {
  let running = 0;
  // Taken from the end: the latest at the end, the tasks in turn at the start, oldest last.
  const waiting: Start[] = [];
  const next = () => {
    while (running < limit && waiting.length > 0) waiting.pop()!();
  };
  return <T>(task: () => Promise<T>, inTurn = false): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const start = () => {
        running++;
        let ended: Promise<T>;
        try {
          ended = task();
        } catch (e) {
          ended = Promise.reject(e);
        }
        ended.then(resolve, reject).finally(() => {
          running--;
          next();
          if (running === 0) idle?.();
        });
      };
      if (inTurn) waiting.unshift(start);
      else waiting.push(start);
      next();
    });
}

// The accounts with openings on their way; one is forgotten once its last ends.
const byAccount = new Map<string, ReturnType<typeof latestFirst>>();

/** The account's openings, OPENINGS_AT_ONCE at a time. */
export function opening(accountId: string) {
  let limited = byAccount.get(accountId);
  if (!limited) {
    limited = latestFirst(OPENINGS_AT_ONCE, () => byAccount.delete(accountId));
    byAccount.set(accountId, limited);
  }
  return limited;
}
