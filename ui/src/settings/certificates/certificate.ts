// What the certificates panel shows of a personal S/MIME certificate.
import { fingerprintText } from "../../reader/security";

export interface Certificate {
  fingerprint: string;
  subject?: string | null;
  emails?: string[];
  issuer?: string | null;
  validFrom?: number | null;
  validUntil?: number | null;
}

export function certificateTitle(c: Certificate): string {
  const subject = (c.subject ?? "").trim();
  if (subject) return subject;
  if (c.emails?.[0]) return c.emails[0];
  return fingerprintText(c.fingerprint).slice(0, 23);
}

export function isExpired(c: Certificate, nowSeconds: number): boolean {
  return typeof c.validUntil === "number" && c.validUntil < nowSeconds;
}

/** The whole file as standard base64, read in the page. */
export function readAsBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(reader.error);
    reader.onload = () => {
      const bytes = new Uint8Array(reader.result as ArrayBuffer);
      let bin = "";
      for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      resolve(btoa(bin));
    };
    reader.readAsArrayBuffer(file);
  });
}
