// A date typed part by part, month, day and year in the desktop's order, as
// a desktop's own date fields take one: the first part has the focus, digits
// fill a part and move on when it is full or can take no more, a separator
// moves on too (so a whole date typed with its separators works), as Tab does
// (one right after a part filled up is taken as its separator), Up and Down
// step a part, and the date is what the parts show. (The web view's own date
// field takes no typing until one of its parts is clicked.)
import { DAY_FORMAT, esc, pad } from './helpers.js';

const PARTS = {
  month: { width: 2, max: 12, label: 'Month', hint: 'mm' },
  day: { width: 2, max: 31, label: 'Day', hint: 'dd' },
  year: { width: 4, max: 9999, label: 'Year', hint: 'yyyy' }
};

// The parts in the desktop's order, each with the separator written after it; made when first used.
let order = null;

function partOrder() {
  if (order !== null) return order;
  order = [];
  for (const p of new Intl.DateTimeFormat(undefined, DAY_FORMAT).formatToParts(new Date(2001, 10, 22))) {
    if (Object.prototype.hasOwnProperty.call(PARTS, p.type)) order.push({ type: p.type, sep: '' });
    else if (order.length > 0) order[order.length - 1].sep += p.value;
  }
  return order;
}

// The field's markup: id names the group, label says what the date is for,
// ymd ("YYYY-MM-DD" or '') is shown in it. Each part's id is id-month, id-day, id-year.
export function datePartsField(id, label, ymd) {
  // A stored text that is no date (from another tool) shows as no date, as the parts would read it.
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(ymd || '');
  const values = m === null || wholeDate(m[1], m[2], m[3]) === '' ? { year: '', month: '', day: '' }
    : { year: m[1], month: m[2], day: m[3] };
  const parts = partOrder();
  return '<span class="dparts" role="group" id="' + esc(id) + '" aria-label="' + esc(label) + '">' +
    parts.map(function (p, i) {
      const info = PARTS[p.type];
      const sep = i === parts.length - 1 ? '' : p.sep.trim();
      return '<input class="dparts__' + p.type + '" id="' + esc(id) + '-' + p.type + '" data-part="' + p.type +
        '" inputmode="numeric" autocomplete="off" spellcheck="false" maxlength="' + info.width + '" aria-label="' +
        info.label + '" placeholder="' + info.hint + '" value="' + values[p.type] + '">' +
        (sep === '' ? '' : '<span class="dparts__sep" aria-hidden="true">' + esc(sep) + '</span>');
    }).join('') + '</span>';
}

function isLeap(y) {
  return y % 4 === 0 && (y % 100 !== 0 || y % 400 === 0);
}

// "YYYY-MM-DD" of what the parts show, or '' when they do not make a date.
export function datePartsValue(group) {
  const v = {};
  group.querySelectorAll('input[data-part]').forEach(function (input) { v[input.dataset.part] = input.value; });
  return wholeDate(v.year, v.month, v.day);
}

// "YYYY-MM-DD" of a year, month and day as typed, or '' when they make no date.
function wholeDate(year, month, day) {
  if (!/^\d{4}$/.test(year) || !/^\d{1,2}$/.test(month) || !/^\d{1,2}$/.test(day)) return '';
  const y = Number(year);
  const mo = Number(month);
  const d = Number(day);
  const days = [31, isLeap(y) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > days[mo - 1]) return '';
  return pad(y, 4) + '-' + pad(mo, 2) + '-' + pad(d, 2);
}

// Whether some part holds a digit while the parts make no date: a date half typed.
export function datePartsHalf(group) {
  const typed = Array.prototype.some.call(group.querySelectorAll('input[data-part]'), function (input) {
    return input.value !== '';
  });
  return typed && datePartsValue(group) === '';
}

// The id of the first part, for the label that names the whole field.
export function datePartsFirstId(id) {
  return id + '-' + partOrder()[0].type;
}

// Every part emptied, the first focused.
export function clearDateParts(group) {
  group.querySelectorAll('input[data-part]').forEach(function (input) { input.value = ''; });
  focusDateParts(group);
}

// The parts' names in order, for a message: "month, day and year".
export function datePartsHint() {
  const names = partOrder().map(function (p) { return PARTS[p.type].label.toLowerCase(); });
  return names.slice(0, -1).join(', ') + ' and ' + names[names.length - 1];
}

// The first part focused with its digits selected, so that typing replaces them.
export function focusDateParts(group) {
  const first = group.querySelector('input[data-part]');
  first.focus();
  first.select();
}

function inputsOf(input) {
  return Array.prototype.slice.call(input.closest('.dparts').querySelectorAll('input[data-part]'));
}

// The part before or after (by -1 or 1), focused with its digits selected.
function moveTo(input, by) {
  const inputs = inputsOf(input);
  const next = inputs[inputs.indexOf(input) + by];
  if (next === undefined) return;
  next.focus();
  next.select();
}

// A month or day of one digit, written with its zero once the user moves on.
function finishPart(input) {
  if (input.dataset.part !== 'year' && /^\d$/.test(input.value)) input.value = pad(input.value, 2);
}

function typeDigit(input, digit) {
  const info = PARTS[input.dataset.part];
  const whole = input.selectionStart === 0 && input.selectionEnd === input.value.length;
  const v = whole || input.value.length >= info.width ? digit : input.value + digit;
  input.value = v;
  // Full, or no digit more can follow (a month of 2 or more, a day of 4 or more).
  if (v.length >= info.width || (input.dataset.part !== 'year' && Number(v) * 10 > info.max)) {
    finishPart(input);
    moveTo(input, 1);
    const next = document.activeElement;
    if (next !== input && next.matches('.dparts input[data-part]')) next.dataset.advanced = '1';
  }
}

function stepPart(input, by) {
  const info = PARTS[input.dataset.part];
  const now = Number(input.value);
  const next = input.value === '' ? (input.dataset.part === 'year' ? new Date().getFullYear() : 1)
    : (now + by + info.max - 1) % info.max + 1;
  input.value = pad(next, info.width);
  input.select();
}

function onKey(e) {
  const input = e.target;
  if (!input.matches || !input.matches('.dparts input[data-part]')) return;
  if (e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return;
  // Moved to by a part that filled up, with no key pressed here since.
  const advanced = input.dataset.advanced === '1';
  delete input.dataset.advanced;
  // A part whose digits are all selected is left by either arrow.
  const atStart = input.selectionStart === 0;
  const atEnd = input.selectionEnd === input.value.length;
  if (e.key === 'Tab' && !e.shiftKey && advanced) {
    // Tab typed after a part that filled up is the one that moved on, as a separator there is.
    e.preventDefault();
  } else if (/^\d$/.test(e.key)) {
    e.preventDefault();
    typeDigit(input, e.key);
  } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
    e.preventDefault();
    stepPart(input, e.key === 'ArrowUp' ? 1 : -1);
  } else if ((e.key === 'ArrowLeft' && atStart) || (e.key === 'Backspace' && input.value === '')) {
    e.preventDefault();
    moveTo(input, -1);
  } else if (e.key === 'ArrowRight' && atEnd) {
    e.preventDefault();
    moveTo(input, 1);
  } else if (e.key.length === 1) {
    // A separator ends the part typed into; one right after a part filled up (whose
    // digits are still all selected) is the one written after it. Only digits are written.
    e.preventDefault();
    const untouched = input.selectionStart === 0 && input.selectionEnd === input.value.length;
    if (input.value !== '' && !untouched && !/\p{L}/u.test(e.key)) {
      finishPart(input);
      moveTo(input, 1);
    }
  }
}

// A pasted date fills the parts: its digit groups in the desktop's order, or eight digits at once.
function onPaste(e) {
  const input = e.target;
  if (!input.matches || !input.matches('.dparts input[data-part]')) return;
  const typed = (e.clipboardData && e.clipboardData.getData('text/plain')) || '';
  const inputs = inputsOf(input);
  let groups = typed.match(/\d+/g) || [];
  if (groups.length === 1 && groups[0].length === 8) {
    let rest = groups[0];
    groups = inputs.map(function (i) {
      const width = PARTS[i.dataset.part].width;
      const part = rest.slice(0, width);
      rest = rest.slice(width);
      return part;
    });
  }
  if (groups.length !== inputs.length) return;
  e.preventDefault();
  inputs.forEach(function (i, n) {
    i.value = groups[n].slice(0, PARTS[i.dataset.part].width);
    finishPart(i);
  });
  inputs[inputs.length - 1].focus();
}

document.addEventListener('keydown', onKey);
document.addEventListener('focusout', function (e) {
  if (e.target.dataset) delete e.target.dataset.advanced;
});
document.addEventListener('paste', onPaste);
