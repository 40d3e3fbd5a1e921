// Keys moving the list's selection faster than mails are laid out. The list hands in how
// to wait for the keys it has not taken yet (and for the frame that draws where they
// went), so that the mail store lays out no mail the keys have already left.
export type KeysAhead = () => Promise<void> | null;

let ahead: KeysAhead = () => null;

export function setKeysAhead(wait: KeysAhead): void {
  ahead = wait;
}

/** Settles once the keys pressed so far are taken and their selection drawn; null when none is on its way. */
export function keysAhead(): Promise<void> | null {
  return ahead();
}
