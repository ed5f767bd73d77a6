// The form's follow-up repeat (beside the date) and keep-in-touch rhythm,
// with the words Today and the import use for both. A repeat is sent as the
// native side keeps it: "" for none, "Nd" every N days, "Nm" every N months;
// a rhythm as days, 0 for "Don't remind me".
import { MAX_REPEAT_DAYS, MAX_RHYTHM_DAYS, QUIET_DAYS } from './contract.js';
import { DB } from './db.js';
import { errorText, esc, plural, text } from './helpers.js';
import { showToast } from './toast.js';

const REPEATS = [['', 'Doesn\'t repeat'], ['7d', 'Every week'], ['14d', 'Every 2 weeks'], ['1m', 'Every month'],
  ['3m', 'Every quarter'], ['12m', 'Every year']];
const RHYTHMS = [[14, 'Every 2 weeks'], [QUIET_DAYS, 'Every ' + QUIET_DAYS + ' days'], [90, 'Every quarter'],
  [365, 'Every year'], [0, 'Don\'t remind me']];
// The choice that shows a number of days to type.
const OWN_DAYS = 'days';

const REPEAT_TEXT = /^([1-9][0-9]*)([dm])$/;

// "every quarter", "every 10 days"; "" for none.
export function repeatWords(repeat) {
  const known = REPEATS.find(function (r) { return r[0] === text(repeat); });
  if (known) return known[0] === '' ? '' : known[1].toLowerCase();
  const m = REPEAT_TEXT.exec(text(repeat));
  if (m === null) return '';
  return 'every ' + (m[2] === 'd' ? plural(+m[1], 'day', 'days') : plural(+m[1], 'month', 'months'));
}

// "every 30 days", "don't remind me".
export function rhythmWords(days) {
  const n = Number(days);
  return n === 0 ? 'don\'t remind me' : 'every ' + plural(n, 'day', 'days');
}

function options(list, chosen) {
  return list.map(function (o) {
    return '<option value="' + esc(o[0]) + '"' + (String(o[0]) === String(chosen) ? ' selected' : '') + '>' +
      esc(o[1]) + '</option>';
  }).join('');
}

// The repeat's select, with the stored repeat among its choices when it is none of the usual ones.
function repeatSelect(repeat) {
  const r = text(repeat);
  const list = REPEATS.slice();
  if (!list.some(function (o) { return o[0] === r; }) && REPEAT_TEXT.test(r) && r.endsWith('m')) {
    list.push([r, 'Every ' + repeatWords(r).slice(6)]);
  }
  const days = REPEAT_TEXT.test(r) && r.endsWith('d') && !list.some(function (o) { return o[0] === r; });
  list.push([OWN_DAYS, 'Every … days']);
  return '<div class="plan-row"><select id="fRepeat" aria-label="Repeat">' + options(list, days ? OWN_DAYS : r) +
    '</select><input id="fRepeatDays" class="plan-days" type="number" min="1" max="' + MAX_REPEAT_DAYS +
    '" aria-label="Repeat every so many days" value="' + (days ? esc(r.slice(0, -1)) : '') + '"' +
    (days ? '' : ' hidden') + '></div>';
}

// Beside the follow-up date: how it repeats once done.
export function repeatField(c) {
  return '<div><label for="fRepeat">Repeat</label>' + repeatSelect(c.next_action_repeat) + '</div>';
}

// The gone-quiet rhythm, with the way to give it to everyone sharing one of the contact's tags.
export function rhythmField(c) {
  const days = c.keep_in_touch === undefined || c.keep_in_touch === null ? QUIET_DAYS : Number(c.keep_in_touch);
  const known = RHYTHMS.some(function (o) { return o[0] === days; });
  const tags = text(c.tags).split(',').map(function (t) { return t.trim(); }).filter(Boolean);
  return '<div><label for="fKeepInTouch">Keep in touch</label><div class="plan-row">' +
    '<select id="fKeepInTouch" aria-label="Keep in touch">' +
    options(RHYTHMS.concat([[OWN_DAYS, 'Every … days']]), known ? days : OWN_DAYS) + '</select>' +
    '<input id="fKeepInTouchDays" class="plan-days" type="number" min="1" max="' + MAX_RHYTHM_DAYS +
    '" aria-label="Keep in touch every so many days" value="' + (known ? '' : days) + '"' + (known ? ' hidden' : '') +
    '>' + (tags.length === 0 ? '' : '<select id="fRhythmTag" aria-label="Give this rhythm to everyone tagged">' +
    '<option value="">Same for everyone tagged…</option>' + tags.map(function (t) {
      return '<option value="' + esc(t) + '">' + esc(t) + '</option>';
    }).join('') + '</select>') + '</div></div>';
}

// The fields' values as the form compares them for changes.
export function planValues() {
  const get = function (id) {
    const el = document.getElementById(id);
    return el === null ? '' : el.value;
  };
  return { fRepeat: get('fRepeat'), fRepeatDays: get('fRepeatDays'), fKeepInTouch: get('fKeepInTouch'),
    fKeepInTouchDays: get('fKeepInTouchDays') };
}

function daysIn(id, max) {
  const n = Number(document.getElementById(id).value);
  return Number.isInteger(n) && n >= 1 && n <= max ? n : null;
}

// What save_contact is sent for the fields, or { problem } when a number of days is not one.
export function planContact() {
  if (document.getElementById('fRepeat') === null) return {};
  const v = planValues();
  let repeat = v.fRepeat;
  if (repeat === OWN_DAYS) {
    const n = daysIn('fRepeatDays', MAX_REPEAT_DAYS);
    if (n === null) return { problem: 'Repeat every 1 to ' + MAX_REPEAT_DAYS + ' days', field: 'fRepeatDays' };
    repeat = n + 'd';
  }
  let days = Number(v.fKeepInTouch);
  if (v.fKeepInTouch === OWN_DAYS) {
    days = daysIn('fKeepInTouchDays', MAX_RHYTHM_DAYS);
    if (days === null) return { problem: 'Keep in touch every 1 to ' + MAX_RHYTHM_DAYS + ' days', field: 'fKeepInTouchDays' };
  }
  return { next_action_repeat: repeat, keep_in_touch: days };
}

// The rhythm chosen in the form given to everyone with the tag at once.
async function rhythmForTag(select) {
  const tag = select.value;
  select.value = '';
  if (tag === '') return;
  const plan = planContact();
  if (plan.problem) {
    showToast(plan.problem, 4000);
    return;
  }
  try {
    const n = await DB.setKeepInTouch(null, tag, plan.keep_in_touch);
    showToast('Keep in touch ' + rhythmWords(plan.keep_in_touch) + ': ' + plural(n, 'contact', 'contacts') +
      ' tagged ' + tag, 4000);
  } catch (e) {
    showToast('Could not set the rhythm: ' + errorText(e), 10000);
  }
}

// Wiring, given the form's area: the number of days shows with its choice.
export function wirePlanFields(area) {
  area.addEventListener('change', function (e) {
    const id = e.target.id;
    if (id === 'fRhythmTag') {
      rhythmForTag(e.target);
      return;
    }
    if (id !== 'fRepeat' && id !== 'fKeepInTouch') return;
    const days = document.getElementById(id + 'Days');
    days.hidden = e.target.value !== OWN_DAYS;
    if (!days.hidden) days.focus();
  });
}
