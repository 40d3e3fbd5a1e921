// A message's HTML as the page's bridge host sends it to the browser: the page's own
// preparation (inline images, active content, remote references), then a strict
// allowlist pass of its own, behind the policy element.
import createDOMPurify from "dompurify";
import { inlineImagesDocument, InlineAttachment, removeActiveContentDocument } from "../mail/bodyPrepare";
import { MAIL_BODY_POLICY, parseMail, serializeMail } from "../mail/mailDocument";
import { blockRemoteDocument } from "../mail/remoteContent";

export const BRIDGE_POLICY_ELEMENT = `<meta http-equiv="Content-Security-Policy" content="${MAIL_BODY_POLICY}">`;

const INLINE_SOURCE = /^(?:data:|cid:)/i;
const SAFE_LINK = /^(?:https?:|mailto:|tel:|#)/i;
const LOADING = new Set(["src", "background", "poster"]);

// An instance of its own: the desktop's sanitiser keeps hooks and state of its own.
let purifier: ReturnType<typeof createDOMPurify> | null = null;

function bridgePurifier() {
  if (purifier) return purifier;
  purifier = createDOMPurify(window);
  purifier.addHook("uponSanitizeAttribute", (node, data) => {
    const name = data.attrName;
    const value = data.attrValue.replace(/[\t\n\r]/g, "").trim();
    if (name.startsWith("on")) data.keepAttr = false;
    else if (name === "href" || name === "xlink:href")
      data.keepAttr = (node as Element).localName === "a" && SAFE_LINK.test(value);
    else if (LOADING.has(name) && !INLINE_SOURCE.test(value)) data.keepAttr = false;
    else if (name === "style" && /url\(\s*["']?\s*(?!data:)|@import|expression\(|image-set\(/i.test(value))
      data.keepAttr = false;
  });
  purifier.addHook("uponSanitizeElement", (node, data) => {
    if (data.tagName === "style") {
      const css = node.textContent ?? "";
      if (/url\(\s*["']?\s*(?!data:)|@import|expression\(|image-set\(/i.test(css))
        node.textContent = css
          .replace(/@import/gi, "@blocked-import")
          .replace(/url\(\s*["']?\s*(?!data:)[^)]*\)/gi, "none")
          .replace(/(?:expression|image-set)\(/gi, "blocked(");
    }
  });
  return purifier;
}

export function prepareBridgedHtml(html: string, attachments: InlineAttachment[]): string {
  if (html === "") return "";
  const doc = parseMail(html);
  inlineImagesDocument(doc, attachments);
  removeActiveContentDocument(doc);
  blockRemoteDocument(doc);
  bridgePurifier().sanitize(doc.documentElement, {
    IN_PLACE: true,
    WHOLE_DOCUMENT: true,
    ADD_TAGS: ["style"],
    ALLOW_DATA_ATTR: true,
    FORBID_TAGS: ["form", "input", "button", "select", "textarea", "base", "link", "meta", "iframe", "frame", "object",
      "embed", "svg", "math", "video", "audio", "source", "picture", "template", "noscript"],
    FORBID_ATTR: ["srcset", "action", "formaction", "target", "ping", "xlink:href", "http-equiv"],
  });
  return BRIDGE_POLICY_ELEMENT + serializeMail(doc);
}
