// Message-IDs made on this device: random, under the domain of the sending address.

/** A host no mail server answers for, used when the account's address has no domain. */
export const PLACEHOLDER_HOST = "corvane.invalid";

export function newMessageId(address: string | null | undefined): string {
  const a = (address ?? "").trim();
  const at = a.lastIndexOf("@");
  const domain = at >= 0 ? a.slice(at + 1).trim() : "";
  return `<${crypto.randomUUID().replace(/-/g, "")}@${domain || PLACEHOLDER_HOST}>`;
}

/** A Message-ID compared as a key: without angle brackets and surrounding blanks. */
export function bareId(id: string | null | undefined): string {
  return (id ?? "").trim().replace(/^</, "").replace(/>$/, "").trim();
}
