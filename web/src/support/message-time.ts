// The time under a chat bubble: "Today · 3.07 PM", "Yesterday · 12.05 AM" or
// "21st March, 2025 · 9.05 AM", in the viewer's time zone. The server's stamp
// is passed through by the back end unchanged, so it is read here by hand:
// engines disagree on more than three fraction digits and on offsets.

const MONTHS = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
];

const STAMP =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,]\d{1,9})?)?(?:([Zz])|([+-])(\d{2}):?(\d{2}))?$/;

interface WallTime {
  year: number;
  month: number; // 1–12
  day: number;
  hour: number;
  minute: number;
}

type Stamp = { kind: "instant"; ms: number } | { kind: "wall"; wall: WallTime };

function daysInMonth(year: number, month: number): number {
  const d = new Date(0);
  d.setUTCFullYear(year, month, 0);
  return d.getUTCDate();
}

function utcMs(wall: WallTime, second: number): number {
  const date = new Date(0);
  date.setUTCFullYear(wall.year, wall.month - 1, wall.day);
  date.setUTCHours(wall.hour, wall.minute, second, 0);
  return date.getTime();
}

// An ISO 8601 date and time; without a zone it is a wall time of the viewer's
// zone, as the web platform reads such stamps.
export function parseStamp(text: string): Stamp | null {
  const m = STAMP.exec(text.trim());
  if (!m) return null;
  const wall: WallTime = {
    year: Number(m[1]),
    month: Number(m[2]),
    day: Number(m[3]),
    hour: Number(m[4]),
    minute: Number(m[5]),
  };
  const second = m[6] === undefined ? 0 : Number(m[6]);
  if (wall.month < 1 || wall.month > 12) return null;
  if (wall.day < 1 || wall.day > daysInMonth(wall.year, wall.month)) return null;
  if (wall.hour > 23 || wall.minute > 59 || second > 59) return null;
  if (m[7]) return { kind: "instant", ms: utcMs(wall, second) };
  if (m[8]) {
    const hours = Number(m[9]);
    const minutes = Number(m[10]);
    if (hours > 23 || minutes > 59) return null;
    const offset = (hours * 60 + minutes) * (m[8] === "-" ? -1 : 1);
    return { kind: "instant", ms: utcMs(wall, second) - offset * 60_000 };
  }
  return { kind: "wall", wall };
}

function zoneFormat(timeZone: string | undefined): Intl.DateTimeFormat {
  return new Intl.DateTimeFormat("en-US", {
    timeZone,
    hourCycle: "h23",
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
  });
}

function wallTimeIn(ms: number, timeZone: string | undefined): WallTime {
  const parts: Record<string, number> = {};
  for (const part of zoneFormat(timeZone).formatToParts(new Date(ms))) {
    if (part.type !== "literal") parts[part.type] = Number(part.value);
  }
  return {
    year: parts.year,
    month: parts.month,
    day: parts.day,
    hour: parts.hour % 24,
    minute: parts.minute,
  };
}

function ordinal(day: number): string {
  if (day >= 11 && day <= 13) return `${day}th`;
  switch (day % 10) {
    case 1:
      return `${day}st`;
    case 2:
      return `${day}nd`;
    case 3:
      return `${day}rd`;
    default:
      return `${day}th`;
  }
}

function sameDate(a: WallTime, b: WallTime): boolean {
  return a.year === b.year && a.month === b.month && a.day === b.day;
}

// The calendar day before, whatever the clock did that night.
function previousDate(date: WallTime): WallTime {
  const d = new Date(0);
  d.setUTCFullYear(date.year, date.month - 1, date.day - 1);
  return {
    year: d.getUTCFullYear(),
    month: d.getUTCMonth() + 1,
    day: d.getUTCDate(),
    hour: 0,
    minute: 0,
  };
}

export interface TimeContext {
  now: Date;
  timeZone?: string; // the viewer's own zone when absent
}

export function formatMessageTime(createdAt: string, context: TimeContext): string {
  const stamp = parseStamp(createdAt);
  if (!stamp) return createdAt;
  const wall = stamp.kind === "wall" ? stamp.wall : wallTimeIn(stamp.ms, context.timeZone);
  const today = wallTimeIn(context.now.getTime(), context.timeZone);
  let dayPart: string;
  if (sameDate(wall, today)) dayPart = "Today";
  else if (sameDate(wall, previousDate(today))) dayPart = "Yesterday";
  else dayPart = `${ordinal(wall.day)} ${MONTHS[wall.month - 1]}, ${wall.year}`;
  const hour12 = wall.hour % 12 === 0 ? 12 : wall.hour % 12;
  const minutes = String(wall.minute).padStart(2, "0");
  return `${dayPart} · ${hour12}.${minutes} ${wall.hour >= 12 ? "PM" : "AM"}`;
}
