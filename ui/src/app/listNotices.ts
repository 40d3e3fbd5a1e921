import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import { currentTexts } from "../i18n/texts";
import { toast, type ToastOptions } from "../stores/toasts";

export interface ListMailCommand {
  email: string;
  listName: string;
  action: string;
  result: string;
}

export interface NewsletterProgress {
  id: string;
  listId?: string;
  listName: string;
  subject: string;
  status: string;
  sent: number;
  total: number;
  failed: number;
  error?: string | null;
  createdAt?: number;
}

export interface ListBounce {
  email: string;
  listName: string;
}

export interface Notice {
  text: string;
  options?: ToastOptions;
}

export function listMailCommandNotice(p: ListMailCommand): Notice {
  const t = currentTexts().lib.listCommands;
  if (p.result.startsWith("error: "))
    return { text: t.commandFailed(p.email, p.listName, p.result.slice("error: ".length)), options: { tone: "error" } };
  if (p.action === "unsubscribe") return { text: t.unsubscribed(p.email, p.listName) };
  if (p.result === "confirmation_sent") return { text: t.confirmationSent(p.email, p.listName) };
  if (p.result === "send_failed") return { text: t.confirmationFailed(p.email, p.listName), options: { tone: "error" } };
  return { text: t.alreadySubscribed(p.email, p.listName) };
}

export function newsletterNotice(p: NewsletterProgress): Notice | null {
  const t = currentTexts().lib.listCommands;
  if (p.status === "done")
    return {
      text: t.newsletterSent(p.subject, p.sent, p.listName, t.refused(p.failed ?? 0)),
      options: { durationMs: 6000 },
    };
  if (p.status === "paused" && p.error)
    return {
      text: t.newsletterPaused(p.subject, p.sent, p.total, p.error),
      options: {
        tone: "error",
        durationMs: 15000,
        action: {
          label: t.resume,
          run: () => void api.newsletterResume(p.id).catch((e) => toast(errorText(e), { tone: "error" })),
        },
      },
    };
  return null;
}

export function bounceNotice(p: ListBounce): Notice {
  return { text: currentTexts().lib.listCommands.bounced(p.email, p.listName) };
}

export function showNotice(n: Notice | null) {
  if (n) toast(n.text, n.options);
}
