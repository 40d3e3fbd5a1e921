// Small rules on a message's metadata that several views share.

export interface MessageMeta {
  fromDomain?: { shown?: string | null } | null;
  auth?: { dmarc?: string | null } | null;
  [field: string]: unknown;
}

/** The address with its domain as the back end says it should be shown. */
export function shownSender(address: string, meta: MessageMeta | null | undefined): string {
  const shown = meta?.fromDomain?.shown;
  const at = address.lastIndexOf("@");
  if (!shown || at < 0) return address;
  return `${address.slice(0, at)}@${shown}`;
}

export function dmarcFailed(meta: MessageMeta | null | undefined): boolean {
  return meta?.auth?.dmarc === "fail";
}

export function isExpired(expires: number | null | undefined, now: number): boolean {
  return expires !== null && expires !== undefined && expires > 0 && expires <= now;
}

export interface ExpiringItem {
  accountId: string;
  folder: string;
  expires?: number | null;
  [field: string]: unknown;
}

export interface ExpiredGroup<T> {
  accountId: string;
  folder: string;
  items: T[];
}

/** The expired items grouped by account and folder, in order of first appearance. */
export function expiredGroups<T extends ExpiringItem>(items: T[], now: number): ExpiredGroup<T>[] {
  const groups = new Map<string, ExpiredGroup<T>>();
  for (const item of items) {
    if (!isExpired(item.expires, now)) continue;
    const key = JSON.stringify([item.accountId, item.folder]);
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { accountId: item.accountId, folder: item.folder, items: [] }));
    g.items.push(item);
  }
  return [...groups.values()];
}

/** A priority is only shown in the primary category. */
export function shownPriority<P>(priority: P | null | undefined, category: string | null | undefined): P | null {
  return category === "primary" && priority !== undefined ? priority : null;
}
