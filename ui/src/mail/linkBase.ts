// Where the links of a shown mail body point. The back end's link handler answers this
// origin, cancels the navigation and reports the link back as "mail-link" {nonce, index}.
import { isAndroid } from "../ipc/shell";

/** The reserved host of the desktop form; the back end and the frame policy carry the same value. */
export const MAIL_LINK_HOST = "veltalink.invalid";
export const DESKTOP_LINK_BASE = `https://${MAIL_LINK_HOST}`;
/** The origin the Android shell gives the link scheme. */
export const ANDROID_LINK_BASE = "http://veltalink.localhost";

export function linkBase(ua: string = navigator.userAgent): string {
  return isAndroid(ua) ? ANDROID_LINK_BASE : DESKTOP_LINK_BASE;
}

/** 12 random bytes as 24 lower-case hexadecimal digits; one per preparation of a body. */
export function newLinkNonce(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}
