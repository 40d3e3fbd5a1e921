// Files shared by link, as cards: nothing is fetched until the user opens one.
import { Cloud } from "lucide-react";
import { useMemo } from "react";
import { useTexts } from "../i18n/texts";
import { opener } from "../ipc/plugins";
import { collectOnlineAttachments, SERVICE_NAMES, shownHost } from "./onlineAttachments";
import type { PlaceProps } from "./places";

export function OnlineAttachments(p: PlaceProps) {
  const c = useTexts().mail.cloud;
  const html = (p.message.bodyHtml as string | null | undefined) ?? null;
  const text = (p.message.bodyText as string | null | undefined) ?? null;
  const items = useMemo(() => collectOnlineAttachments(html, text), [html, text]);
  if (items.length === 0) return null;
  const title = c.title(items.length);
  return (
    <section aria-label={title} className="mt-4">
      <h3 className="flex items-center gap-1.5 text-[13px] font-semibold">
        <Cloud size={14} aria-hidden /> {title}
      </h3>
      <ul className="mt-2 flex flex-wrap gap-2">
        {items.map((item) => {
          const service = SERVICE_NAMES[item.service];
          const host = shownHost(item.url);
          return (
            <li key={item.url}>
              <button
                type="button"
                className="flex max-w-[20rem] items-center gap-2 rounded-lg border border-[color:var(--border)] px-2.5 py-1.5 text-left text-[13px]"
                title={`${c.open(service)}\n${item.url}`}
                onClick={() => void opener.openUrl(item.url).catch((e) => console.warn("ouverture du lien impossible", e))}
              >
                <Cloud size={14} aria-hidden className="shrink-0" />
                <span className="min-w-0">
                  <span dir="auto" className="block truncate font-medium">
                    {item.label ?? service}
                  </span>
                  <span className="block truncate text-[11px] text-[color:var(--text-secondary)]">{item.label ? `${service} · ${host}` : host}</span>
                </span>
              </button>
            </li>
          );
        })}
      </ul>
      <p className="mt-1 text-[11px] text-[color:var(--text-secondary)]">{c.hint}</p>
    </section>
  );
}
