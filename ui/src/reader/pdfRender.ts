// The PDF renderer, in its own chunk: loaded only when a PDF is previewed. The document
// is opened from bytes with scripting, forms, fetching and streaming off, and every page
// becomes a PNG; no part of the PDF ever runs in the page.
import * as pdfjs from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

export const MAX_PDF_PAGES = 30;
const MAX_PAGE_WIDTH = 1200;

export interface PdfRendering {
  total: Promise<number>;
  /** Renders pages one after the other; stops when `cancelled` says so. */
  pages: (onPage: (dataUri: string) => void, cancelled: () => boolean) => Promise<void>;
  release: () => void;
}

export function renderPdf(bytes: Uint8Array, boxWidth: number | null): PdfRendering {
  const task = pdfjs.getDocument({
    data: bytes,
    isEvalSupported: false,
    enableXfa: false,
    disableAutoFetch: true,
    disableStream: true,
    disableFontFace: false,
  });
  const width = Math.min(boxWidth || 800, MAX_PAGE_WIDTH) * Math.min(window.devicePixelRatio || 1, 2);
  return {
    total: task.promise.then((doc) => doc.numPages),
    pages: async (onPage, cancelled) => {
      const doc = await task.promise;
      const last = Math.min(doc.numPages, MAX_PDF_PAGES);
      for (let n = 1; n <= last; n++) {
        if (cancelled()) return;
        const page = await doc.getPage(n);
        const base = page.getViewport({ scale: 1 });
        const viewport = page.getViewport({ scale: width / base.width });
        const canvas = document.createElement("canvas");
        canvas.width = Math.ceil(viewport.width);
        canvas.height = Math.ceil(viewport.height);
        const context = canvas.getContext("2d");
        if (!context) throw new Error("canvas");
        await page.render({ canvasContext: context, viewport, annotationMode: pdfjs.AnnotationMode.DISABLE }).promise;
        const uri = canvas.toDataURL("image/png");
        page.cleanup();
        canvas.width = canvas.height = 0;
        if (cancelled()) return;
        onPage(uri);
      }
    },
    release: () => void task.destroy(),
  };
}
