// The pages of a previewed PDF as images, the first ones early; at most the first 30.
import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTexts } from "../i18n/texts";

const MAX_PAGES = 30;

function decode(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function PdfPreview(p: { name: string; contentBase64: string }) {
  const t = useTexts().transfer.pdf;
  const box = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<{ content: string; pages: string[]; total: number | null; error: string | null }>({
    content: p.contentBase64,
    pages: [],
    total: null,
    error: null,
  });
  const view = state.content === p.contentBase64 ? state : { content: p.contentBase64, pages: [], total: null, error: null };

  useEffect(() => {
    let cancelled = false;
    let release: (() => void) | null = null;
    setState({ content: p.contentBase64, pages: [], total: null, error: null });
    const fail = (e: unknown) => {
      if (!cancelled) setState((s) => ({ ...s, error: e instanceof Error ? e.message : String(e) }));
    };
    void import("./pdfRender").then(({ renderPdf }) => {
      if (cancelled) return;
      const rendering = renderPdf(decode(p.contentBase64), box.current?.clientWidth || null);
      release = rendering.release;
      rendering.total.then((total) => !cancelled && setState((s) => ({ ...s, total })), fail);
      rendering
        .pages((uri) => setState((s) => ({ ...s, pages: [...s.pages, uri] })), () => cancelled)
        .catch(fail);
    }, fail);
    return () => {
      cancelled = true;
      release?.();
    };
  }, [p.contentBase64]);

  if (view.error) return <p role="alert" className="text-red-700 dark:text-red-300">{t.failed(view.error)}</p>;
  const expected = view.total === null ? null : Math.min(view.total, MAX_PAGES);
  return (
    <div ref={box} className="flex flex-col gap-2">
      {view.pages.map((uri, i) => (
        <img key={i} src={uri} alt={t.pageAlt(p.name, i + 1, view.total ?? view.pages.length)} className="mx-auto max-h-[60vh] max-w-full border border-[color:var(--border)] object-contain" />
      ))}
      {(expected === null || view.pages.length < expected) && (
        <p role="status" className="flex items-center gap-1.5">
          <Loader2 size={14} className="animate-spin" aria-hidden /> {t.rendering}
        </p>
      )}
      {view.total !== null && view.total > MAX_PAGES && <p>{t.limited(MAX_PAGES, view.total)}</p>}
    </div>
  );
}
