// iCalendar invitations as the reader shows them: instants across zones, time texts,
// the previous time of an update, the attendees and their answers.

export interface CalTime {
  utc?: number | null;
  local: string;
  tz?: string | null;
  allDay: boolean;
}

export interface CalPerson {
  email: string;
  name?: string | null;
  partstat?: string | null;
}

export interface CalendarInvite {
  method: string;
  uid: string;
  sequence: number;
  recurrenceId?: string | null;
  summary?: string | null;
  location?: string | null;
  description?: string | null;
  conferenceUrl?: string | null;
  start?: CalTime | null;
  end?: CalTime | null;
  organizer?: CalPerson | null;
  attendees?: CalPerson[] | null;
  cancelled?: boolean;
  recurring?: boolean;
  ics?: string | null;
  comment?: string | null;
}

export interface CalendarStatus {
  mine?: string | null;
  replies?: CalPerson[] | null;
  previous?: { start?: CalTime | null; end?: CalTime | null; sequence: number } | null;
}

export interface AttendeeLine {
  email: string;
  name: string;
  partstat: string;
  me: boolean;
  organizer: boolean;
}

function parts(local: string): number[] {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2}))?)?/.exec(local);
  if (!m) return [];
  return m.slice(1).map((x) => Number(x ?? 0));
}

/** The zone's offset from UTC at an instant, in seconds; null for an unknown zone. */
export function zoneOffset(utcSeconds: number, tz: string): number | null {
  let f: Intl.DateTimeFormat;
  try {
    f = new Intl.DateTimeFormat("en-US", { timeZone: tz, hourCycle: "h23", year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit" });
  } catch {
    return null;
  }
  const p: Record<string, number> = {};
  for (const x of f.formatToParts(new Date(utcSeconds * 1000))) if (x.type !== "literal") p[x.type] = Number(x.value);
  const asUtc = Date.UTC(p.year, p.month - 1, p.day, p.hour % 24, p.minute, p.second) / 1000;
  return asUtc - Math.floor(utcSeconds);
}

/** The instant of an event time, in Unix seconds. */
export function calInstant(t: CalTime): number | null {
  if (t.utc !== undefined && t.utc !== null) return t.utc;
  const p = parts(t.local);
  if (p.length === 0) return null;
  const [y, mo, d, h, mi, s] = p;
  if (!t.allDay && t.tz) {
    const wall = Date.UTC(y, mo - 1, d, h, mi, s) / 1000;
    const first = zoneOffset(wall, t.tz);
    if (first !== null) {
      const second = zoneOffset(wall - first, t.tz);
      return second !== null && second !== first ? wall - second : wall - first;
    }
  }
  return new Date(y, mo - 1, d, h, mi, s).getTime() / 1000;
}

const EN_DASH = " – ";

/** The date range as the locale writes it, else both dates around a spaced en dash. */
function formatRange(f: Intl.DateTimeFormat, a: Date, b: Date): string {
  const ranged = f as Intl.DateTimeFormat & { formatRange?: (x: Date, y: Date) => string };
  if (typeof ranged.formatRange === "function") return ranged.formatRange(a, b);
  return `${f.format(a)}${EN_DASH}${f.format(b)}`;
}

function allDayDate(t: CalTime): Date | null {
  const p = parts(t.local);
  if (p.length === 0) {
    const i = calInstant(t);
    return i === null ? null : new Date(i * 1000);
  }
  return new Date(Date.UTC(p[0], p[1] - 1, p[2]));
}

export interface TimeTexts {
  allDay: string;
}

/** The invitation's time as one line, in the given zone (the viewer's when left out). */
export function timeText(start: CalTime | null | undefined, end: CalTime | null | undefined, locale: string, labels: TimeTexts, timeZone?: string): string {
  if (!start) return "";
  if (start.allDay) {
    const f = new Intl.DateTimeFormat(locale, { weekday: "long", day: "numeric", month: "long", year: "numeric", timeZone: "UTC" });
    const from = allDayDate(start);
    if (!from) return "";
    const rawEnd = end ? allDayDate(end) : null;
    const last = rawEnd ? new Date(rawEnd.getTime() - 86_400_000) : from;
    const text = last.getTime() > from.getTime() ? formatRange(f, from, last) : f.format(from);
    return `${text} · ${labels.allDay}`;
  }
  const a = calInstant(start);
  if (a === null) return "";
  const full = new Intl.DateTimeFormat(locale, { weekday: "long", day: "numeric", month: "long", hour: "2-digit", minute: "2-digit", timeZone });
  const startText = full.format(new Date(a * 1000));
  const b = end ? calInstant(end) : null;
  if (b === null || b <= a) return startText;
  const day = new Intl.DateTimeFormat("en-CA", { year: "numeric", month: "2-digit", day: "2-digit", timeZone });
  if (day.format(new Date(a * 1000)) === day.format(new Date(b * 1000))) {
    const hm = new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit", timeZone });
    return `${startText}${EN_DASH}${hm.format(new Date(b * 1000))}`;
  }
  return `${startText}${EN_DASH}${full.format(new Date(b * 1000))}`;
}

/** The organizer's own time, when the event's zone keeps another clock than the viewer's. */
export function organizerLine(
  start: CalTime | null | undefined,
  end: CalTime | null | undefined,
  locale: string,
  labels: TimeTexts & { organizerTime: (time: string, zone: string) => string },
): string | null {
  if (!start || start.allDay || !start.tz || start.tz === "UTC") return null;
  const a = calInstant(start);
  if (a === null) return null;
  const theirs = zoneOffset(a, start.tz);
  if (theirs === null) return null;
  const mine = -new Date(a * 1000).getTimezoneOffset() * 60;
  if (theirs === mine) return null;
  const zone = (start.tz.split("/").pop() ?? start.tz).replace(/_/g, " ");
  return labels.organizerTime(timeText(start, end, locale, labels, start.tz), zone);
}

/** The earlier time of an updated invitation, when it really moved. */
export function previousTime(ev: CalendarInvite, status: CalendarStatus | null): { start: CalTime; end: CalTime | null } | null {
  const prev = status?.previous;
  if (ev.cancelled || !prev?.start || !ev.start || ev.method !== "REQUEST" || !(prev.sequence < ev.sequence)) return null;
  const same = (x: CalTime | null | undefined, y: CalTime | null | undefined) => (x ? calInstant(x) : null) === (y ? calInstant(y) : null);
  if (same(prev.start, ev.start) && same(prev.end, ev.end)) return null;
  return { start: prev.start, end: prev.end ?? null };
}

const norm = (email: string | null | undefined) => (email ?? "").trim().toLowerCase();
const nameOf = (p: CalPerson) => p.name?.trim() || (p.email ?? "").split("@")[0];
const stateOf = (s: string | null | undefined) => (s ? s.toUpperCase() : "NEEDS-ACTION");

/** My answer: the one recorded, else a reply from my address, else my attendee state once set. */
export function myAnswer(ev: CalendarInvite, status: CalendarStatus | null, me: string): string | null {
  if (status?.mine) return status.mine.toUpperCase();
  const reply = (status?.replies ?? []).find((r) => norm(r.email) === norm(me));
  if (reply?.partstat) return reply.partstat.toUpperCase();
  const own = (ev.attendees ?? []).find((a) => norm(a.email) === norm(me));
  const s = stateOf(own?.partstat);
  return own && s !== "NEEDS-ACTION" ? s : null;
}

export function attendeeLines(ev: CalendarInvite, status: CalendarStatus | null, me: string): AttendeeLine[] {
  const lines: AttendeeLine[] = [];
  const find = (email: string) => lines.find((l) => norm(l.email) === norm(email));
  const organizer = norm(ev.organizer?.email);
  const line = (p: CalPerson): AttendeeLine => ({ email: p.email.trim(), name: nameOf(p), partstat: stateOf(p.partstat), me: norm(p.email) === norm(me), organizer: norm(p.email) === organizer && organizer !== "" });
  for (const a of ev.attendees ?? []) if (!find(a.email)) lines.push(line(a));
  for (const r of status?.replies ?? []) {
    const l = find(r.email);
    if (l) l.partstat = stateOf(r.partstat);
    else lines.push(line(r));
  }
  const mine = myAnswer(ev, status, me);
  const own = lines.find((l) => l.me);
  if (own && mine) own.partstat = mine;
  return lines;
}

/** The .ics file name for an event: its summary made safe for every file system. */
export function icsFileName(summary: string | null | undefined): string {
  const base = (summary || "invitation").replace(/[\\/:*?"<>|\n\r]+/g, " ").trim().slice(0, 60).trim();
  return `${base || "invitation"}.ics`;
}

export const canAnswer = (ev: CalendarInvite, me: string) =>
  ev.method === "REQUEST" && !ev.cancelled && Boolean(ev.organizer?.email) && norm(ev.organizer?.email) !== norm(me);
