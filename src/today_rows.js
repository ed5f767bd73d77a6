// The parts of a Today row beyond its name and buttons: how late a follow-up
// is, how long a contact has been quiet against their rhythm, the phone and
// e-mail with copy buttons, and the row's moves (snooze, "Not now").
import { datePartsField } from './date_parts.js';
import { repeatWords } from './followup_fields.js';
import { esc, plural, shiftDate, showDate, shownName, text, todayStr } from './helpers.js';

// The moves of a follow-up row, with the key that makes each from the row.
export const SNOOZES = [
  { when: 'tomorrow', label: 'Tomorrow', key: 't', date: function (today) { return shiftDate(today, 1, 0); } },
  { when: 'week', label: 'Next week', key: 'w', date: function (today) { return shiftDate(today, 7, 0); } },
  { when: 'month', label: 'Next month', key: 'm', date: function (today) { return shiftDate(today, 0, 1); } }
];
export const PICK_KEY = 'd';
export const NOT_NOW_KEY = 'n';

// "overdue 6 days", "due yesterday", "due today", with its class (colour beside the words).
export function lateness(item) {
  const late = item.days_late;
  if (typeof late !== 'number') return { cls: 'late--over', words: 'due ' + showDate(item.next_action) };
  if (late <= 0) return { cls: 'late--today', words: 'due today' };
  if (late === 1) return { cls: 'late--over', words: 'due yesterday' };
  return { cls: 'late--over', words: 'overdue ' + plural(late, 'day', 'days') };
}

// A due row's second line: what to do, how late, and its repeat.
export function dueLine(item) {
  const note = text(item.next_action_note);
  const late = lateness(item);
  const repeat = repeatWords(item.next_action_repeat);
  return (note !== '' ? esc(note) + ' · ' : '') + '<span class="late ' + late.cls + '">' + esc(late.words) + '</span>' +
    (repeat !== '' ? ' · <span class="trow__repeat">repeats ' + esc(repeat) + '</span>' : '');
}

// "no contact for 47 days (every 30)" or "never contacted".
export function quietWords(item) {
  if (item.never_contacted) return 'never contacted';
  const days = typeof item.days_quiet === 'number' ? item.days_quiet : '?';
  return 'no contact for ' + days + ' days (every ' + Number(item.keep_in_touch) + ')';
}

export function quietLine(item) {
  // A company on its own is named by it already.
  const company = shownName(item) === text(item.company) ? '' : text(item.company);
  return (company !== '' ? esc(company) + ' · ' : '') + esc(quietWords(item));
}

function copyButton(kind, what) {
  return '<button class="copy-btn" title="Copy ' + what + '" aria-label="Copy ' + what + '" data-action="copy-' +
    kind + '">Copy</button>';
}

// The phone number and e-mail address, each with its copy button.
export function reachLine(item) {
  const parts = [];
  if (text(item.phone) !== '') parts.push('<span class="trow__addr">' + esc(item.phone) + '</span>' + copyButton('phone', 'number'));
  if (text(item.email) !== '') parts.push('<span class="trow__addr">' + esc(item.email) + '</span>' + copyButton('email', 'address'));
  return parts.length === 0 ? '' : '<div class="trow__reach">' + parts.join('') + '</div>';
}

function chip(action, label, key, disabled) {
  return '<button class="mv" data-action="' + action + '"' + (disabled ? ' disabled' : '') +
    ' aria-keyshortcuts="' + key.toUpperCase() + '">' + label + '</button>';
}

// A follow-up row's moves, or the date field of "Pick a date…".
export function snoozeLine(picking, disabled) {
  if (picking) {
    const tomorrow = shiftDate(todayStr(), 1, 0);
    return '<div class="trow__moves trow__moves--pick">' + datePartsField('todayPick', 'Move to', tomorrow) +
      '<button class="mv mv--go" data-action="pick-go">Move</button>' +
      '<button class="mv" data-action="pick-cancel">Cancel</button></div>';
  }
  return '<div class="trow__moves" role="group" aria-label="Move the follow-up">' +
    SNOOZES.map(function (s) { return chip('snooze-' + s.when, s.label, s.key, disabled); }).join('') +
    chip('pick', 'Pick a date…', PICK_KEY, disabled) + '</div>';
}

export function notNowLine(disabled) {
  return '<div class="trow__moves">' + chip('not-now', 'Not now', NOT_NOW_KEY, disabled) + '</div>';
}
