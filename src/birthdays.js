// "Birthdays this week" on Today: the birthdays of today and the six days
// after, from Today's report, each with ✉ (a choice when the contact has
// several addresses) and ✓ to log the wishes, which takes the row away.
// Hidden when there are none.
import { DB } from './db.js';
import { chooseAndOpen, contactValues } from './details.js';
import { actionOf, aimedClick, errorText, esc, shownName, text } from './helpers.js';
import * as state from './state.js';
import { UNDO_TOAST_MS, showToast } from './toast.js';

const card = document.getElementById('birthdayCard');
// The note ✓ logs.
const WISHES = 'Wished a happy birthday';
// The rows whose ✓ is waiting for its answer, by contact id.
const logging = new Set();
let drawn = null;

function when(b) {
  const days = Number(b.days_until);
  const day = days === 0 ? 'today' : days === 1 ? 'tomorrow' : 'in ' + days + ' days, ' + text(b.on);
  const born = /^\d{4}/.test(text(b.birthday)) ? Number(text(b.on).slice(0, 4)) - Number(text(b.birthday).slice(0, 4)) : 0;
  return day + (born > 0 ? ' · turns ' + born : '');
}

function row(b) {
  const id = Number(b.id);
  const name = shownName(b);
  const off = logging.has(id) ? ' disabled' : '';
  let acts = '';
  if (text(b.email) !== '') acts += '<button class="tbtn" title="Email"' + off + ' data-action="email">✉</button>';
  acts += '<button class="tbtn" title="Log that you sent your wishes"' + off + ' data-action="log">✓</button>';
  return '<div class="trow" data-id="' + id + '"><div class="trow__main" tabindex="0" role="button" data-action="open">' +
    '<div class="trow__nm">' + (name === '' ? '(no name)' : esc(name)) + '</div>' +
    '<div class="trow__sub">' + esc(when(b)) + '</div></div><div class="trow__acts">' + acts + '</div></div>';
}

function birthdays() {
  const t = state.todayData;
  return t && Array.isArray(t.birthdays) ? t.birthdays : [];
}

function render() {
  const list = state.todayError === null ? birthdays() : [];
  const html = list.length === 0 ? '' : '<div class="oc oc--birthday"><div class="oc__h"><div class="oc__ic">🎂</div>' +
    '<div class="oc__t">Birthdays this week<small>Today and the next six days</small></div>' +
    '<div class="oc__n">' + list.length + '</div></div><div class="oc__body">' + list.map(row).join('') + '</div></div>';
  card.hidden = list.length === 0;
  if (html === drawn) return;
  drawn = html;
  card.innerHTML = html;
}

async function email(id, button) {
  const b = birthdays().find(function (x) { return Number(x.id) === id; });
  let values = b ? [{ label: '', value: text(b.email) }] : [];
  try {
    const all = contactValues(await DB.getContact(id), 'emails');
    if (all.length > 0) values = all;
  } catch (e) {
    // The address Today gave is used.
  }
  chooseAndOpen('emails', values, button);
}

async function logWishes(id) {
  if (logging.has(id)) return;
  logging.add(id);
  drawn = null;
  render();
  let entry = null;
  try {
    entry = await DB.addInteraction(id, WISHES, false);
  } catch (e) {
    showToast('Failed');
  }
  logging.delete(id);
  drawn = null;
  render();
  if (entry === null) return;
  showToast('Logged', UNDO_TOAST_MS, { label: 'Undo', run: function () { undo(id, entry); } });
  await state.contactChanged(id);
}

async function undo(id, entry) {
  try {
    await DB.undoInteraction(entry);
  } catch (e) {
    showToast('Undo failed: ' + errorText(e), 10000);
    return;
  }
  showToast('Undone');
  await state.contactChanged(id);
}

card.addEventListener('click', function (e) {
  const el = actionOf(e, card);
  const r = el === null ? null : el.closest('.trow');
  if (r === null) return;
  if (!aimedClick(e)) return;
  const id = Number(r.dataset.id);
  const action = el.dataset.action;
  if (action === 'email') email(id, el);
  else if (action === 'log') logWishes(id);
  else if (action === 'open') {
    state.showView('contacts');
    state.notify(state.TOPIC.OPEN_CONTACT, { id: id, reveal: true });
  }
});

card.addEventListener('keydown', function (e) {
  if (!e.target.classList.contains('trow__main') || e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    e.target.click();
  } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    // On from the last birthday to Today's other rows, as they move between their cards.
    e.preventDefault();
    const all = Array.prototype.slice.call(document.querySelectorAll('#birthdayCard .trow__main, #todayGrid .trow__main'));
    const next = all[all.indexOf(e.target) + (e.key === 'ArrowDown' ? 1 : -1)];
    if (next) next.focus();
  }
});

state.on(state.TOPIC.TODAY, render);
