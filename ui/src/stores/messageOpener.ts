// The unified list opens a message in the reader, which the mail store owns.
// The mail store hands its opener in when it is created, so the two stores
// need not import each other.
export type OpenMessage = (accountId: string, folder: string, uid: number) => Promise<void>;

let opener: OpenMessage = async () => {};

export function setMessageOpener(open: OpenMessage): void {
  opener = open;
}

export function openInReader(accountId: string, folder: string, uid: number): Promise<void> {
  return opener(accountId, folder, uid);
}
