import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { attendeeLines, calInstant, canAnswer, icsFileName, myAnswer, organizerLine, previousTime, timeText, type CalendarInvite } from "./calendar";

// The viewer sits in Paris: a zone with summer time, so offsets differ across the year.
beforeAll(() => void vi.stubEnv("TZ", "Europe/Paris"));
afterAll(() => void vi.unstubAllEnvs());

const labels = { allDay: "All day", organizerTime: (time: string, zone: string) => `${time} for the organizer (${zone})` };
const at = (local: string, tz?: string) => ({ local, tz, allDay: false });

describe("instants of an event time", () => {
  it.each([
    ["a UTC instant as given", { utc: 1_800_000_000, local: "ignored", allDay: false }, 1_800_000_000],
    ["New York wall time in winter (UTC-5)", at("2026-01-15T09:00:00", "America/New_York"), Date.UTC(2026, 0, 15, 14) / 1000],
    ["New York wall time in summer (UTC-4)", at("2026-07-15T09:00:00", "America/New_York"), Date.UTC(2026, 6, 15, 13) / 1000],
    ["the hour after a spring-forward change in Paris", at("2026-03-29T03:30:00", "Europe/Paris"), Date.UTC(2026, 2, 29, 1, 30) / 1000],
    ["an unknown zone falls back to the viewer's wall time", at("2026-01-15T09:00:00", "Mars/Olympus"), Date.UTC(2026, 0, 15, 8) / 1000],
    ["no zone: the viewer's wall time", at("2026-07-15T09:00:00"), Date.UTC(2026, 6, 15, 7) / 1000],
  ])("%s", (_n, t, expected) => {
    expect(calInstant(t)).toBe(expected);
  });
});

describe("time texts", () => {
  it("reads an all-day event from the 3rd to the 5th (end given as the 6th) as a three-day range", () => {
    const text = timeText({ local: "2026-03-03", allDay: true }, { local: "2026-03-06", allDay: true }, "en", labels);
    expect(text).toMatch(/^Tuesday, March 3.*Thursday, March 5, 2026 · All day$/);
    expect(text).not.toContain("March 6");
  });

  it("reads a one-day all-day event as its date alone", () => {
    expect(timeText({ local: "2026-03-03", allDay: true }, { local: "2026-03-04", allDay: true }, "en", labels)).toBe("Tuesday, March 3, 2026 · All day");
  });

  it("gives the end's hour alone on the same day, the full text on another", () => {
    const same = timeText(at("2026-01-15T09:00:00", "Europe/Paris"), at("2026-01-15T10:30:00", "Europe/Paris"), "en", labels);
    expect(same).toBe("Thursday, January 15 at 09:00 AM – 10:30 AM");
    const next = timeText(at("2026-01-15T23:00:00", "Europe/Paris"), at("2026-01-16T01:00:00", "Europe/Paris"), "en", labels);
    expect(next).toBe("Thursday, January 15 at 11:00 PM – Friday, January 16 at 01:00 AM");
  });

  it.each([
    ["a zone with the viewer's offset has no organizer line", "Europe/Berlin", null],
    ["UTC has none", "UTC", null],
    ["another zone names its city, underscores as spaces", "America/Los_Angeles", "Thursday, January 15 at 09:00 AM for the organizer (Los Angeles)"],
  ])("%s", (_n, tz, line) => {
    expect(organizerLine(at("2026-01-15T09:00:00", tz), null, "en", labels)).toBe(line);
  });

  it("shows the viewer's time for an event set in another zone", () => {
    expect(timeText(at("2026-01-15T09:00:00", "America/New_York"), null, "en", labels)).toBe("Thursday, January 15 at 03:00 PM");
  });
});

const invite = (more: Partial<CalendarInvite> = {}): CalendarInvite => ({
  method: "REQUEST",
  uid: "ev1",
  sequence: 2,
  summary: "Review",
  start: at("2026-01-15T09:00:00", "Europe/Paris"),
  end: at("2026-01-15T10:00:00", "Europe/Paris"),
  organizer: { email: "boss@corp.com", name: "Boss" },
  attendees: [
    { email: "me@home.org", name: "Me", partstat: "NEEDS-ACTION" },
    { email: "Ann@corp.com", name: " Ann ", partstat: "accepted" },
    { email: "ann@corp.com ", name: "Ann twice" },
  ],
  ...more,
});

describe("updated invitations", () => {
  const moved = { start: at("2026-01-14T09:00:00", "Europe/Paris"), end: at("2026-01-14T10:00:00", "Europe/Paris"), sequence: 1 };
  it.each([
    ["a moved event shows its old time", invite(), { previous: moved }, true],
    ["the same times under a new sequence are no update", invite(), { previous: { ...moved, start: invite().start, end: invite().end } }, false],
    ["an older or equal sequence is no update", invite({ sequence: 1 }), { previous: moved }, false],
    ["a cancelled event shows no old time", invite({ cancelled: true }), { previous: moved }, false],
    ["a reply shows no old time", invite({ method: "REPLY" }), { previous: moved }, false],
    ["no status, no old time", invite(), null, false],
  ])("%s", (_n, ev, status, shown) => {
    expect(previousTime(ev, status) !== null).toBe(shown);
  });
});

describe("attendees", () => {
  it("lists each address once, updates and adds from replies, and puts my answer on my line", () => {
    const status = { replies: [{ email: "ann@corp.com", name: "Ann", partstat: "DECLINED" }, { email: "zoe@else.org", name: "", partstat: "TENTATIVE" }], mine: "ACCEPTED" };
    expect(attendeeLines(invite(), status, "ME@home.org").map((l) => [l.name, l.partstat, l.me])).toEqual([
      ["Me", "ACCEPTED", true],
      ["Ann", "DECLINED", false],
      ["zoe", "TENTATIVE", false],
    ]);
  });

  it.each([
    ["the recorded answer", { mine: "tentative" }, "NEEDS-ACTION", "TENTATIVE"],
    ["a reply from my address", { replies: [{ email: "me@home.org", partstat: "DECLINED" }] }, "NEEDS-ACTION", "DECLINED"],
    ["my attendee state once set", null, "ACCEPTED", "ACCEPTED"],
    ["none while it still needs action", null, "NEEDS-ACTION", null],
  ])("my answer is %s", (_n, status, own, answer) => {
    const ev = invite({ attendees: [{ email: "me@home.org", partstat: own }] });
    expect(myAnswer(ev, status, "me@home.org")).toBe(answer);
  });

  it.each([
    ["a request from someone else", invite(), true],
    ["my own request", invite({ organizer: { email: "Me@Home.org" } }), false],
    ["a cancelled one", invite({ cancelled: true }), false],
    ["a reply", invite({ method: "REPLY" }), false],
    ["one without organizer", invite({ organizer: null }), false],
  ])("%s can be answered: %s", (_n, ev, yes) => {
    expect(canAnswer(ev, "me@home.org")).toBe(yes);
  });
});

describe("the .ics file name", () => {
  it.each([
    ["Team:Q3/Q4 review?", "Team Q3 Q4 review.ics"],
    ["", "invitation.ics"],
    ['***"<>|', "invitation.ics"],
    ["a".repeat(80), `${"a".repeat(60)}.ics`],
    ["line\r\nbreak", "line break.ics"],
  ])("%j is saved as %j", (summary, name) => {
    expect(icsFileName(summary)).toBe(name);
  });
});
