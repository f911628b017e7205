// The time of a commit as the history and the commit panel show it: "today" or "yesterday" with the local
// time, else the local date and time.

const two = (n: number) => String(n).padStart(2, '0');

export function timeText(at: number, now: number): string {
  const date = new Date(at);
  const time = `${two(date.getHours())}:${two(date.getMinutes())}`;
  const day = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const today = day(new Date(now));
  const that = day(date);
  if (that === today) return `today ${time}`;
  if (that === day(new Date(today - 12 * 3600 * 1000))) return `yesterday ${time}`;
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ${time}`;
}
