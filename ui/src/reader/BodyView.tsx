// One message body. HTML goes into a script-less sandboxed frame, prepared, folded and with
// remote content held back; a followed link comes back as "mail-link" with this
// rendering's nonce and passes the link check. Plain text is drawn by the text view.
import { useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactElement, type ReactNode } from "react";
import { useTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import { isWebBridge, subscribe } from "../ipc/shell";
import type { InlineAttachment } from "../mail/bodyPrepare";
import { linkBase, newLinkNonce } from "../mail/linkBase";
import { prepareMail } from "../mail/mailPipeline";
import type { CachedImage } from "../mail/remoteContent";
import { subjectParts } from "../mail/subject";
import { dropTrackingImages, trackerText } from "../mail/trackers";
import { useLinkOpener } from "../mail/useLinkOpener";
import { usePrefsStore } from "../stores/prefs";
import { useSearchTermsStore } from "../stores/searchTerms";
import { applySignatureFold, foldDocument, type FoldLabels } from "./quoteHtml";
import { domainTrustApplies, remoteAllowed, senderDomainOf } from "./readerModel";
import { OpenSignatureFold } from "./signatureFoldContext";
import { TextBody } from "./TextBody";

export interface BodyMessage {
  subject?: string | null;
  from?: { name?: string | null; addr?: string | null } | null;
  bodyHtml?: string | null;
  bodyText?: string | null;
  attachments?: InlineAttachment[] | null;
  noRemoteContent?: boolean | null;
  meta?: { auth?: { dmarc?: string | null } | null; fromDomain?: { suspicious?: boolean | null } | null } | null;
  security?: { encryption?: { decrypted?: boolean | null } | null } | null;
}

export interface BodyViewProps {
  message: BodyMessage;
  accountId: string;
  google: boolean;
  enclosed?: boolean;
  signatureFold?: "open" | "closed" | null;
}

interface CacheResult {
  images?: CachedImage[] | null;
  route?: string | null;
  quotaExceeded?: boolean | null;
  proxyError?: boolean | null;
  /** How many of the asked images could not be obtained. */
  failed?: number | null;
}

type Remote = { state: "idle" } | { state: "failed"; error: string } | { state: "done"; result: CacheResult };

export const FRAME_MIN_HEIGHT = 40;

const PROBE_STYLE =
  "position:fixed!important;display:block!important;left:0!important;right:0!important;top:0!important;height:0!important;margin:0!important;padding:0!important;border:0!important";

/**
 * The frame's pixels per pixel of the boxes its document reports, read from a box across the
 * frame's width that the caller has put in and lays out with the rest. WebKit gives the boxes
 * of a zoomed document in its own, unzoomed pixels (so a zoomed mail measured that way leaves
 * a band below it), other engines in the frame's.
 */
function scaleOf(root: Element, probe: Element): number {
  const across = probe.getBoundingClientRect().width;
  return across > 0 && root.clientWidth > 0 ? root.clientWidth / across : 1;
}

/**
 * The content height of a shown frame document in the frame's pixels, measured with the frame
 * collapsed. The probe of the scale is in the collapsed document too (fixed and zero-high, it
 * adds nothing to the heights), so that one layout serves every reading.
 */
export function measureFrame(frame: HTMLIFrameElement): number {
  const doc = frame.contentDocument;
  if (!doc?.documentElement) return 0;
  const root = doc.documentElement;
  const old = frame.style.height;
  frame.style.height = "0px";
  const probe = doc.createElement("vq-probe");
  probe.setAttribute("style", PROBE_STYLE);
  root.appendChild(probe);
  const scale = scaleOf(root, probe);
  let h = root.getBoundingClientRect().height;
  const view = doc.defaultView;
  for (const child of Array.from(doc.body?.children ?? [])) {
    const margin = parseFloat(view?.getComputedStyle(child).marginBottom ?? "0") || 0;
    h = Math.max(h, child.getBoundingClientRect().bottom + margin);
  }
  // The scroll height is in the frame's pixels already.
  h = Math.max(h * scale, root.scrollHeight);
  probe.remove();
  frame.style.height = old;
  return Math.ceil(h);
}

/**
 * The smallest zoom of a wide mail: the 15 to 16 px text of most mails still reads at 8 to
 * 9 px there, about the least a desktop screen shows legibly, and a 1000-px layout fits the
 * 556-px reading pane of a 1280-px window. A wider mail is shrunk this far and scrolls sideways.
 */
export const FIT_MIN_SCALE = 0.55;

/**
 * The zoom that fits a body wider than the pane into it, as desktop readers shrink a
 * fixed-width newsletter rather than scroll it sideways; 1 when it fits, never below
 * the floor. The same rule at every pane width.
 */
export function fitScale(contentWidth: number, paneWidth: number): number {
  if (paneWidth <= 0 || contentWidth <= paneWidth) return 1;
  return Math.max(Math.floor((paneWidth / contentWidth) * 1000) / 1000, FIT_MIN_SCALE);
}

/**
 * Zooms the frame's document to the frame's width, by a style of its own (the frame's policy
 * admits inline styles). The frame's whole width: at its first height a long mail still has
 * a vertical scroll bar, which goes once the frame is as high as the mail.
 */
export function fitFrame(frame: HTMLIFrameElement): number {
  const doc = frame.contentDocument;
  const root = doc?.documentElement;
  if (!doc || !root) return 1;
  doc.querySelector("style[data-fit]")?.remove();
  const scale = fitScale(root.scrollWidth, frame.clientWidth);
  if (scale === 1) return 1;
  const style = doc.createElement("style");
  style.setAttribute("data-fit", "");
  // Never a vertical bar: the frame is as high as the mail, and a bar there only while it is
  // measured (or short by a zoomed layout's rounding) narrows it into scrolling sideways.
  style.textContent = `:root { zoom: ${scale}; overflow-y: hidden; }`;
  (doc.head ?? root).appendChild(style);
  return scale;
}

export function BodyView({ message, accountId, google, enclosed = false, signatureFold: given = null }: BodyViewProps) {
  const t = useTexts();
  // Inside a conversation the open message follows the fold across bubbles; enclosed ones never do.
  const inherited = useContext(OpenSignatureFold);
  const signatureFold = given ?? (enclosed ? null : inherited);
  const html = message.bodyHtml ?? null;
  // Until an encrypted message is decrypted its text is in the encrypted part: the security
  // row above says what is needed, and "(empty message)" under it would be wrong.
  const sealed = Boolean(message.security?.encryption && !message.security.encryption.decrypted);
  if (!html && sealed && (message.bodyText ?? "").trim() === "") return null;
  if (!html) return <TextBody text={message.bodyText ?? ""} subject={message.subject ?? null} forwarder={message.from?.name || message.from?.addr || null} signatureFold={signatureFold} />;
  return <HtmlBody key={html} {...{ message, accountId, google, enclosed, signatureFold }} html={html} labels={t.mail.view} />;
}

function HtmlBody({
  message,
  accountId,
  google,
  enclosed,
  signatureFold,
  html,
  labels,
}: BodyViewProps & { html: string; labels: ReturnType<typeof useTexts>["mail"]["view"] }) {
  const t = useTexts();
  const v = t.mail.view;
  const terms = useSearchTermsStore((s) => s.terms);
  const prefs = usePrefsStore();
  const [shownByUser, setShownByUser] = useState(false);
  const [direct, setDirect] = useState(false);
  const [remote, setRemote] = useState<Remote>({ state: "idle" });
  // The conversation view's first state is taken once; later toggles go to the shown frame.
  const [foldAtStart] = useState(signatureFold);
  const frameRef = useRef<HTMLIFrameElement | null>(null);
  const nonce = useMemo(() => newLinkNonce(), []);
  const base = useMemo(() => linkBase(), []);

  const foldLabels: FoldLabels = useMemo(
    () => ({
      showQuoted: labels.showQuoted,
      hideQuoted: labels.hideQuoted,
      forwardedBy: labels.forwardedBy,
      forwardedMessage: labels.forwardedMessage,
      subject: labels.forwardSubject,
      to: labels.forwardTo,
      cc: labels.cc,
      signature: labels.signature,
      showSignature: labels.showSignature,
      hideSignature: labels.hideSignature,
    }),
    [labels],
  );
  const hint = subjectParts(message.subject).kind;
  const forwarder = message.from?.name || message.from?.addr || null;
  const inline = message.attachments ?? undefined;
  const fold = useCallback(
    (doc: Document) => void foldDocument(doc, { hint, forwarder, signatureFold: foldAtStart, labels: foldLabels }),
    [hint, forwarder, foldAtStart, foldLabels],
  );
  const blocked = useMemo(() => prepareMail({ html, inline, nonce, linkBase: base, terms, fold }), [html, inline, nonce, base, terms, fold]);

  const senderDomain = enclosed ? null : senderDomainOf(message.from?.addr);
  const senderDoubtful = message.meta?.auth?.dmarc === "fail" || Boolean(message.meta?.fromDomain?.suspicious);
  const noRemote = Boolean(message.noRemoteContent);
  const allowed = remoteAllowed({
    noRemoteContent: noRemote,
    mode: prefs.remoteImagesMode,
    alwaysShow: prefs.alwaysShowRemoteImages,
    trustedDomains: prefs.trustedDomains,
    senderDomain,
    senderDoubtful,
    shownByUser,
  });
  const forceDirect = prefs.remoteImagesMode === "direct" || direct || google;
  const urls = useMemo(
    () => (google ? dropTrackingImages(blocked.remoteUrls, blocked.findings) : blocked.remoteUrls),
    [google, blocked],
  );
  const wanted = allowed && blocked.hasRemote;
  const urlsKey = urls.join("\n");

  useEffect(() => {
    if (!wanted) {
      setRemote({ state: "idle" });
      return;
    }
    let alive = true;
    api.cacheRemoteImages(accountId, urls, prefs.maxImageCacheMb, forceDirect).then(
      (result: CacheResult) => alive && setRemote({ state: "done", result: result ?? {} }),
      (e: unknown) => alive && setRemote({ state: "failed", error: errorText(e) }),
    );
    return () => {
      alive = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wanted, accountId, urlsKey, prefs.maxImageCacheMb, forceDirect]);

  const substituted = useMemo(() => {
    if (!wanted || remote.state !== "done") return null;
    return prepareMail({ html, inline, nonce, linkBase: base, terms, fold, cached: remote.result.images ?? [] });
  }, [wanted, remote, html, inline, nonce, base, terms, fold]);
  // Always a prepared document: the policy meta comes first in every form shown.
  const shown = substituted ?? blocked;

  const { openLink, dialog } = useLinkOpener(accountId, !google);
  const linksRef = useRef(shown.links);
  linksRef.current = shown.links;
  useEffect(
    () =>
      subscribe<{ nonce?: string; index?: number }>("mail-link", (p) => {
        if (p?.nonce !== nonce || typeof p.index !== "number") return;
        const link = linksRef.current[p.index];
        if (link) openLink(link.href, link.text);
      }),
    [nonce, openLink],
  );

  const cleanup = useRef<(() => void) | null>(null);
  useEffect(() => () => cleanup.current?.(), []);
  // The pane's width and the zoom of the last fit: the mail is fitted again when the pane
  // changes width, and when content that came later (images) widens it while the floor leaves room.
  const fitted = useRef({ width: -1, scale: 1 });
  const measure = useCallback(() => {
    const frame = frameRef.current;
    if (!frame) return;
    const shown = frame.contentDocument?.documentElement;
    const widened = Boolean(shown) && fitted.current.scale > FIT_MIN_SCALE && shown!.scrollWidth > shown!.clientWidth + 1;
    if (frame.clientWidth !== fitted.current.width || widened) fitted.current = { width: frame.clientWidth, scale: fitFrame(frame) };
    const h = measureFrame(frame);
    if (h <= 0) return;
    frame.style.height = `${Math.max(h, FRAME_MIN_HEIGHT)}px`;
    // A body wider than the pane scrolls sideways inside the frame: its bar
    // takes room from the height, which would bring a second, inner scroll.
    const view = frame.contentWindow;
    const root = frame.contentDocument?.documentElement;
    const bar = view && root && root.scrollWidth > root.clientWidth ? view.innerHeight - root.clientHeight : 0;
    if (bar > 0) frame.style.height = `${Math.max(h, FRAME_MIN_HEIGHT) + bar}px`;
  }, []);
  const onLoad = useCallback(() => {
    const frame = frameRef.current;
    const doc = frame?.contentDocument;
    if (!frame || !doc) return;
    cleanup.current?.();
    if (doc.body && !doc.body.hasAttribute("dir") && !doc.documentElement.hasAttribute("dir")) doc.body.setAttribute("dir", "auto");
    applySignatureFold(doc, sigRef.current);
    fitted.current = { width: -1, scale: 1 };
    measure();
    doc.addEventListener("toggle", measure, true);
    // WebKit runs no listener inside a script-less frame, the one above included: a fold's
    // open attribute is watched from here as well.
    // Images and fonts arrive after the load and grow the content; an image that widens a
    // mail past its body does not resize the body, so each image is watched as well; the
    // frame itself narrows when the pane gains a scroll bar.
    const grown = typeof ResizeObserver === "function" ? new ResizeObserver(() => measure()) : null;
    const watchImages = () => {
      for (const img of Array.from(doc.images)) grown?.observe(img);
    };
    // The fit's own style changes the document too: only a fold's toggle measures here, and
    // an image added or replaced is measured by its size change.
    const folds = new MutationObserver((changes) => {
      watchImages();
      if (changes.some((c) => c.type === "attributes" && c.attributeName === "open")) measure();
    });
    folds.observe(doc.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ["open", "src"] });
    const timer = setTimeout(measure, 200);
    if (doc.body) grown?.observe(doc.body);
    grown?.observe(frame);
    watchImages();
    cleanup.current = () => {
      doc.removeEventListener("toggle", measure, true);
      grown?.disconnect();
      folds.disconnect();
      clearTimeout(timer);
    };
  }, [measure]);
  const sigRef = useRef(signatureFold);
  useEffect(() => {
    sigRef.current = signatureFold;
    const doc = frameRef.current?.contentDocument;
    if (doc && applySignatureFold(doc, signatureFold) > 0) measure();
  }, [signatureFold, measure]);

  const trackers = blocked.trackers.count > 0 ? trackerText(blocked.trackers) : null;
  let banner: ReactElement | null = null;
  if (blocked.hasRemote && noRemote) banner = <Banner tone="warning">{t.security.remoteBlockedUnprotected}</Banner>;
  else if (blocked.hasRemote && prefs.remoteImagesMode === "never") banner = <Banner tone="info">{v.imagesDisabled}</Banner>;
  else if (blocked.hasRemote && !allowed) {
    const trustOffered = senderDomain !== null && domainTrustApplies({ senderDomain, senderDoubtful });
    banner = (
      <Banner tone="privacy">
        <span>
          <b>{v.imagesHidden}</b>
          {v.imagesHiddenRest}
          {google && <> {v.gmailDirect}</>}
          {trackers && <> {v.trackersBlocked(trackers)}</>}
        </span>
        {isWebBridge() ? (
          <span>{v.notLoadedInBrowser}</span>
        ) : (
          <span className="flex shrink-0 gap-2">
            {/* The banner's buttons take its text colour, in both themes. */}
            {trustOffered && (
              <button type="button" className="btn-ghost text-inherit hover:bg-black/5 dark:hover:bg-white/5" title={v.alwaysForTitle(senderDomain)} onClick={() => prefs.trustDomain(senderDomain, !google)}>
                {v.alwaysFor(senderDomain)}
              </button>
            )}
            <button type="button" className="btn-soft" onClick={() => setShownByUser(true)}>
              {v.showImages}
            </button>
          </span>
        )}
      </Banner>
    );
  } else if (wanted && remote.state === "failed") banner = <Banner tone="warning">{v.imagesFailed(remote.error)}</Banner>;
  else if (wanted && remote.state === "done") {
    const r = remote.result;
    if (r.quotaExceeded || r.proxyError)
      banner = (
        <Banner tone="warning">
          <span>
            {v.partlyLoaded(r.quotaExceeded ? v.quotaExceeded : v.proxyDown)} {v.directExposesIp}
          </span>
          <button type="button" className="btn-soft" onClick={() => setDirect(true)}>
            {v.loadDirect}
          </button>
        </Banner>
      );
    else {
      const direct = r.route !== "proxy";
      const directText = !trackers ? v.loadedDirect : google ? v.loadedDirectTrackersBlocked(trackers) : v.loadedDirectTracked(trackers);
      // Counted among the images on screen: a tracking pixel that failed too is none of them.
      const gotten = new Set((r.images ?? []).map((i) => i.url));
      const missingOnScreen = dropTrackingImages(urls.filter((u) => !gotten.has(u)), blocked.findings).length;
      const failed = Math.min(r.failed ?? 0, missingOnScreen);
      // Images that failed are told as such; the route's privacy wording speaks only of what did load.
      if (failed > 0)
        banner = (
          <Banner tone="warning">
            <span>
              {v.imagesNotLoaded(failed)}
              {direct && (r.images?.length ?? 0) > 0 && ` ${directText}`}
            </span>
          </Banner>
        );
      else if (direct) banner = <Banner tone="info">{directText}</Banner>;
    }
  }

  return (
    <div data-body="html">
      {banner}
      <iframe
        ref={frameRef}
        title={v.bodyFrameTitle}
        srcDoc={shown.html}
        sandbox="allow-same-origin"
        onLoad={onLoad}
        // The mail is painted on white as its author made it: a frame that takes the
        // dark theme's colour scheme gets a dark canvas under the mail's black text.
        className="block w-full border-0 bg-white [color-scheme:light]"
        style={{ height: "120px" }}
        data-nonce={nonce}
      />
      {dialog}
    </div>
  );
}

function Banner({ tone, children }: { tone: "warning" | "info" | "privacy"; children: ReactNode }) {
  const colours =
    tone === "warning"
      ? "border-amber-300 bg-amber-50 text-amber-900 dark:border-amber-900/40 dark:bg-amber-900/20 dark:text-amber-200"
      : tone === "privacy"
        ? "border-sky-200 bg-sky-50 text-sky-900 dark:border-sky-900/40 dark:bg-sky-900/20 dark:text-sky-200"
        : "border-[color:var(--border-subtle)] bg-[color:var(--bg-surface-alt)] text-[color:var(--text-secondary)]";
  return (
    <div role={tone === "warning" ? "alert" : "status"} data-banner={tone} className={`mb-2 flex flex-wrap items-center justify-between gap-2 rounded-lg border px-3 py-2 text-[13px] ${colours}`}>
      {children}
    </div>
  );
}
