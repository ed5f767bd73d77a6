// Small helpers shared by the page's modules: text from the native side,
// escaping for markup, dates and times, and the pieces of markup that more
// than one screen draws.
import { EARLIEST_YEAR, LATEST_YEAR } from './contract.js';

// A pointer click on a row acts unless it is the second click of a double
// click: the desktop counts a click as that only when it lands where the first
// did within the double-click time, and the first has acted (and may have moved
// the rows under the pointer). A click from the keyboard (detail 0) goes to the focused row.
export function aimedClick(event) {
  return event.detail <= 1;
}

// A text field from the native side: missing or null counts as empty.
export function text(v) {
  return v === null || v === undefined ? '' : String(v);
}

// What a contact is called wherever it is listed: its name, or for a company on its own, the company.
export function shownName(c) {
  return text(c.name).trim() === '' ? text(c.company) : text(c.name);
}

const ESC_NEEDED = /[&<>"]/;

// Safe in element content and in double-quoted attributes only: the single
// quote is left alone, so templates never put values in single quotes.
export function esc(s) {
  if (s === null || s === undefined) return '';
  const t = String(s);
  if (!ESC_NEEDED.test(t)) return t;
  return t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

export function pad(n, width) {
  return String(n).padStart(width, '0');
}

// "YYYY-MM-DD" of a Date in the user's time zone.
function localDate(d) {
  return pad(d.getFullYear(), 4) + '-' + pad(d.getMonth() + 1, 2) + '-' + pad(d.getDate(), 2);
}

// The local calendar date: the native due rule compares follow-up dates with
// date('now','localtime'), and the list's chips must agree with it.
export function todayStr() {
  return localDate(new Date());
}

// A "YYYY-MM-DD" date moved on by days and months in the calendar; a day the
// month does not have becomes its last (January 31 plus a month is February 28 or 29).
export function shiftDate(ymd, days, months) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text(ymd));
  if (m === null) return null;
  const year = +m[1];
  const month = +m[2] - 1 + (months || 0);
  const last = new Date(year, month + 1, 0).getDate();
  return localDate(new Date(year, month, Math.min(+m[3], last) + (days || 0)));
}

// A stored timestamp ("YYYY-MM-DD HH:MM:SS", UTC, as SQLite's datetime('now')
// writes it) in the user's time zone: "2026-01-11 11:05", or the date alone.
// Anything else is shown as delivered.
export const STORED_TIME = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/;

export function localTime(stored, dateOnly) {
  const t = text(stored);
  const m = STORED_TIME.exec(t);
  if (m === null) return t;
  const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0)));
  if (isNaN(d.getTime())) return t;
  const day = localDate(d);
  return dateOnly ? day : day + ' ' + pad(d.getHours(), 2) + ':' + pad(d.getMinutes(), 2);
}

// Dates and times on screen, in the desktop's locale (the web view's own,
// which the date fields follow too): one format everywhere. Values sent and
// field values stay YYYY-MM-DD. Each format is made when first used: the
// first one made reads the locale data, which Today's first frame does not need.
export const DAY_FORMAT = { year: 'numeric', month: '2-digit', day: '2-digit' };
let dayFormat = null;
let clockFormat = null;

function dayText(d) {
  if (dayFormat === null) dayFormat = new Intl.DateTimeFormat(undefined, DAY_FORMAT);
  return dayFormat.format(d);
}

function clockText(d) {
  if (clockFormat === null) clockFormat = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
  return clockFormat.format(d);
}

// A "YYYY-MM-DD" date as the desktop writes dates; anything else as delivered.
export function showDate(ymd) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text(ymd));
  if (m === null) return text(ymd);
  const d = new Date(+m[1], +m[2] - 1, +m[3]);
  d.setFullYear(+m[1]); // years below 100 are years, not 1900 plus
  return isNaN(d.getTime()) ? text(ymd) : dayText(d);
}

// A stored timestamp (UTC) in the user's time zone, written as the desktop
// writes dates and times, or its date alone.
export function showTime(stored, dateOnly) {
  const t = text(stored);
  const m = STORED_TIME.exec(t);
  if (m === null) return t;
  const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0)));
  if (isNaN(d.getTime())) return t;
  return dayText(d) + (dateOnly ? '' : ' ' + clockText(d));
}

// A stored timestamp's clock time alone when it is today here, else its date and time.
export function showClock(stored) {
  const m = STORED_TIME.exec(text(stored));
  if (m === null) return text(stored);
  const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0)));
  if (isNaN(d.getTime())) return text(stored);
  return localDate(d) === todayStr() ? clockText(d) : showTime(stored);
}

// Follow-up and note dates the page accepts: the empty date field shows today greyed, and
// the Up key in an empty year gives the year 1, so neither is taken as meant.
export const EARLIEST_DATE = EARLIEST_YEAR + '-01-01';
export const LATEST_DATE = LATEST_YEAR + '-12-31';
export const DATE_RANGE_WORDS = 'from ' + EARLIEST_YEAR + ' to ' + LATEST_YEAR;

// A rejection's words: the bridge rejects with the error string, a script error has a message.
export function errorText(e) {
  return text(e !== null && typeof e === 'object' && e.message ? e.message : e);
}

// A read of the store that failed, in place of its answer: the view shows why, never an empty store.
export class ReadFailure {
  constructor(e) {
    this.message = errorText(e);
  }
}

// Where a view's contents would be, when the store could not be read for them.
export function readFailure(what, message) {
  return '<div class="read-failure" role="alert"><h2>' + esc(what) + '</h2>' +
    '<p class="read-failure__why">' + esc(message) + '</p>' +
    '<p>Close any other program that has Brindlecove CRM\'s data open, then try again. If it keeps failing, ' +
    'the data file may be damaged: Backup… and then Restore… brings back a backup.</p>' +
    '<button class="btn btn-primary btn-sm" data-action="reload">Try again</button></div>';
}

// Most people arrive with contacts kept elsewhere: an empty store offers both ways in.
export const FIRST_STEPS = '<button class="btn btn-primary" data-action="new-contact">Add your first contact</button>' +
  '<button class="btn btn-secondary" data-action="import-file">Import contacts…</button>';

export function plural(n, one, many) {
  return n + ' ' + (n === 1 ? one : many);
}

// Runs fn once the next frame is drawn, or after a moment where none comes (a hidden window).
export function afterNextFrame(fn) {
  let ran = false;
  const once = function () {
    if (ran) return;
    ran = true;
    fn();
  };
  requestAnimationFrame(function () { setTimeout(once, 0); });
  setTimeout(once, 250);
}

// The element of a click that names what it does (data-action), inside root.
export function actionOf(event, root) {
  const el = event.target.closest ? event.target.closest('[data-action]') : null;
  return el !== null && root.contains(el) ? el : null;
}
