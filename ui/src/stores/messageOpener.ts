// The unified list opens a message in the reader, which the mail store owns.
// The mail store hands its opener in when it is created, so the two stores
// need not import each other.
export type OpenMessage = (accountId: string, folder: string, uid: number) => Promise<void>;
export type PointAtMessage = (accountId: string, folder: string, uid: number) => void;

let opener: OpenMessage = async () => {};
let pointer: PointAtMessage = () => {};

export function setMessageOpener(open: OpenMessage, point: PointAtMessage): void {
  opener = open;
  pointer = point;
}

/** Moves the reader to a message without opening it yet (its header only). */
export function pointReaderAt(accountId: string, folder: string, uid: number): void {
  pointer(accountId, folder, uid);
}

export function openInReader(accountId: string, folder: string, uid: number): Promise<void> {
  return opener(accountId, folder, uid);
}
