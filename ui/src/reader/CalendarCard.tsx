// An invitation as a card: its time here and for the organizer, who comes, and the answer
// in one click.
import { CalendarDays, CalendarX, Loader2, Video } from "lucide-react";
import { useEffect, useState } from "react";
import { localeTag } from "../i18n/languages";
import { useLanguageStore } from "../i18n/store";
import { useTexts } from "../i18n/texts";
import { api } from "../ipc/api";
import { errorText } from "../ipc/failures";
import { saveFile } from "../lib/saveFile";
import { useLinkOpener } from "../mail/useLinkOpener";
import { isGoogleAccount, useAccountStore } from "../stores/accounts";
import { toast } from "../stores/toasts";
import {
  attendeeLines,
  canAnswer,
  icsFileName,
  myAnswer,
  organizerLine,
  previousTime,
  timeText,
  type AttendeeLine,
  type CalendarInvite,
  type CalendarStatus,
} from "./calendar";
import type { PlaceProps } from "./places";

const SHOWN_ATTENDEES = 6;
const ANSWERS = [
  ["ACCEPTED", "accept"],
  ["TENTATIVE", "maybe"],
  ["DECLINED", "decline"],
] as const;

const dot: Record<string, string> = { ACCEPTED: "bg-emerald-600", DECLINED: "bg-red-600", TENTATIVE: "bg-amber-500" };

function httpUrl(raw: string | null | undefined): URL | null {
  try {
    const u = new URL(raw ?? "");
    return u.protocol === "http:" || u.protocol === "https:" ? u : null;
  } catch {
    return null;
  }
}

export function CalendarCard({ message, accountId, folder }: PlaceProps) {
  const ev = message.calendar as CalendarInvite | null | undefined;
  if (!ev) return null;
  return <Card key={`${accountId}:${folder}:${message.uid}:${ev.uid}:${ev.sequence}`} ev={ev} accountId={accountId} folder={folder} uid={message.uid} />;
}

function Card({ ev, accountId, folder, uid }: { ev: CalendarInvite; accountId: string; folder: string; uid: number }) {
  const t = useTexts();
  const c = t.calendar;
  const locale = localeTag(useLanguageStore((s) => s.locale));
  const account = useAccountStore((s) => s.accounts.find((a) => a.id === accountId) ?? null);
  const me = account?.email ?? "";
  const [status, setStatus] = useState<CalendarStatus | null>(null);
  const [sending, setSending] = useState<string | null>(null);
  const [allAttendees, setAllAttendees] = useState(false);
  const links = useLinkOpener(accountId, !isGoogleAccount(account));

  useEffect(() => {
    if (ev.method === "REPLY") return;
    let live = true;
    api.calendarStatus(accountId, ev.uid, folder, uid).then(
      (s: CalendarStatus) => live && setStatus(s ?? null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [accountId, ev.uid, folder, uid, ev.method]);

  const labels = { allDay: c.allDay, organizerTime: c.organizerTime };
  const cancelled = Boolean(ev.cancelled);
  const previous = previousTime(ev, status);
  const heading = cancelled ? c.cancelled : previous ? c.updated : ev.method === "REPLY" ? c.reply : ev.method === "COUNTER" ? c.counter : ev.method === "REQUEST" ? c.invitation : c.event;
  const summary = ev.summary || c.untitled;
  const now = timeText(ev.start, ev.end, locale, labels);
  const organizerTime = organizerLine(ev.start, ev.end, locale, labels);
  const conference = cancelled ? null : httpUrl(ev.conferenceUrl);
  const people = attendeeLines(ev, status, me);
  const mine = myAnswer(ev, status, me);
  const answerable = canAnswer(ev, me);

  const respond = async (partstat: string) => {
    setSending(partstat);
    try {
      await api.calendarRespond(accountId, folder, uid, partstat);
      setStatus((s) => ({ replies: s?.replies ?? [], mine: partstat }));
      toast(c.answerSent(ev.organizer?.name?.trim() || ev.organizer?.email || ""));
    } catch (e) {
      toast(c.answerFailed(errorText(e)), { tone: "error" });
    } finally {
      setSending(null);
    }
  };

  const addToCalendar = () => {
    const name = icsFileName(ev.summary);
    void saveFile({
      defaultName: name,
      title: c.saveTitle,
      filters: [{ name: "iCalendar", extensions: ["ics"] }],
      content: { text: ev.ics ?? "" },
      savedText: c.saved(name),
      failedText: c.saveFailed,
    });
  };

  return (
    <section aria-label={`${heading} : ${summary}`} className={`mt-3 max-w-[32rem] rounded-lg border p-3 text-[13px] ${cancelled ? "border-red-300" : "border-[color:var(--border)]"}`}>
      <header className={`flex items-center gap-2 font-semibold ${cancelled ? "text-red-700" : ""}`}>
        {cancelled ? <CalendarX size={16} aria-hidden /> : <CalendarDays size={16} aria-hidden />}
        {heading}
      </header>
      <p dir="auto" className={`mt-1 text-[15px] font-semibold ${cancelled ? "line-through" : ""}`}>
        {summary}
      </p>
      {cancelled && <p className="text-red-700">{c.cancelledHint}</p>}
      {previous ? (
        <div className="mt-1">
          <p>
            <mark className="rounded bg-amber-100 px-1 dark:bg-amber-900/30 dark:text-amber-200">{c.newTime}</mark> {now}
          </p>
          <p className="text-[color:var(--text-secondary)]">
            {c.oldTime} <s>{timeText(previous.start, previous.end, locale, labels)}</s>
          </p>
        </div>
      ) : (
        <p className={`mt-1 ${cancelled ? "line-through" : ""}`}>{now}</p>
      )}
      {organizerTime && <p className="text-[12px] text-[color:var(--text-secondary)]">{organizerTime}</p>}
      {ev.recurring && <p className="text-[12px]">{c.recurring}</p>}
      {ev.location && ev.location !== ev.conferenceUrl && <p dir="auto">{ev.location}</p>}
      {conference && (
        <p className="mt-1 flex items-center gap-2">
          <button type="button" className="btn-soft" title={conference.href} onClick={() => links.openLink(conference.href, c.join)}>
            <Video size={14} aria-hidden /> {c.join}
          </button>
          <span className="text-[12px] text-[color:var(--text-secondary)]">{conference.host}</span>
        </p>
      )}
      {ev.organizer && <p className="mt-2">{c.organizedBy(ev.organizer.name?.trim() || ev.organizer.email)}</p>}
      {people.length > 0 && (
        <>
          <ul aria-label={c.attendees(people.length)} className="mt-1">
            {(allAttendees ? people : people.slice(0, SHOWN_ATTENDEES)).map((p) => (
              <li key={p.email} className="flex items-center gap-1.5">
                <span aria-hidden className={`inline-block h-2 w-2 rounded-full ${dot[p.partstat] ?? "border border-[color:var(--text-secondary)]"}`} />
                {attendeeText(p, c)}
              </li>
            ))}
          </ul>
          {!allAttendees && people.length > SHOWN_ATTENDEES && (
            <button type="button" className="btn-ghost text-[12px]" onClick={() => setAllAttendees(true)}>
              {c.attendees(people.length)}
            </button>
          )}
        </>
      )}
      {(answerable || !cancelled) && (
        <footer className="mt-3 flex flex-wrap items-center gap-2">
          {answerable && (
            <div role="group" aria-label={c.yourAnswer} className="flex gap-1">
              {ANSWERS.map(([partstat, key]) => (
                <button key={partstat} type="button" className="btn-soft" aria-pressed={mine === partstat} disabled={sending !== null} onClick={() => void respond(partstat)}>
                  {sending === partstat && <Loader2 size={13} className="animate-spin" aria-hidden />}
                  {c[key]}
                </button>
              ))}
            </div>
          )}
          {!cancelled && ev.method !== "REPLY" && (
            <button type="button" className="btn-ghost" onClick={addToCalendar}>
              {c.addToCalendar}
            </button>
          )}
        </footer>
      )}
      {links.dialog}
    </section>
  );
}

function attendeeText(p: AttendeeLine, c: ReturnType<typeof useTexts>["calendar"]): string {
  if (p.me) {
    if (p.partstat === "ACCEPTED") return c.mine.accepted;
    if (p.partstat === "TENTATIVE") return c.mine.tentative;
    if (p.partstat === "DECLINED") return c.mine.declined;
    return c.mine.none;
  }
  if (p.partstat === "ACCEPTED") return c.status.accepted(p.name);
  if (p.partstat === "TENTATIVE") return c.status.tentative(p.name);
  if (p.partstat === "DECLINED") return c.status.declined(p.name);
  if (p.partstat === "DELEGATED") return c.status.delegated(p.name);
  return c.status.none(p.name);
}
