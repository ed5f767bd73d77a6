// The one owner of the page's state: the contacts, the Today report, the
// business details, the open contact (currentId) and the view shown. Every
// value here is a copy of what the native side last returned; after a change
// the page fetches again instead of patching its copies. Screens never call
// each other: they ask this module to change something, or to pass a request
// on, and redraw when it tells them what changed (on(topic, fn)).
//
// Topics: 'view' (the view shown), 'today' and 'list' (a new answer),
// 'business', 'open-contact' ({id, reveal, log}: a contact to open),
// 'contact-opened' (the form shows currentId), 'form-shown', 'reveal' (id),
// 'contact-changed' (id: changed from elsewhere), 'store-replaced'.
import { DB } from './db.js';
import { ReadFailure } from './helpers.js';

const listeners = new Map();

// fn(detail) is called on every notice of the topic, in the order of subscription.
export function on(topic, fn) {
  if (!listeners.has(topic)) listeners.set(topic, []);
  listeners.get(topic).push(fn);
}

// Tells every subscriber; resolves when the promises they give back have settled.
export function notify(topic, detail) {
  const results = (listeners.get(topic) || []).map(function (fn) { return fn(detail); });
  return Promise.all(results);
}

// ---- The open contact and the view -------------------------------------------

export let currentId = null;

export function setCurrentId(id) {
  currentId = id;
}

export let currentView = 'today';

export function showView(v) {
  currentView = v;
  document.querySelectorAll('.vtab').forEach(function (el) {
    el.classList.toggle('active', el.getAttribute('data-view') === v);
  });
  document.getElementById('viewToday').classList.toggle('show', v === 'today');
  document.getElementById('viewContacts').style.display = v === 'contacts' ? 'flex' : 'none';
  notify('view', v);
}

// ---- The contacts --------------------------------------------------------------

// The list's latest answer while it is still JSON text: it is parsed when the
// list is drawn, so a list fetched behind Today costs nothing before Today is on screen.
let contactsText = null;
let contacts = [];
// Whether an answer of the list has come at all: until then nobody knows whether the store is empty.
export let listKnown = false;
// Why the store could not be read for the list; null when it could.
export let listError = null;

// The list's JSON text, or a ReadFailure.
export function fetchList() {
  return DB.listContactsText().catch(function (e) {
    console.error(e);
    return new ReadFailure(e);
  });
}

// pending: the list's answer already asked for, if it was.
export async function loadList(pending) {
  const answer = await (pending || fetchList());
  listError = answer instanceof ReadFailure ? answer.message : null;
  contactsText = listError === null ? answer : null;
  if (listError !== null) contacts = [];
  listKnown = true;
  notify('list');
}

// Whether the latest answer is still unparsed text.
export function listUnparsed() {
  return contactsText !== null;
}

// The contacts, parsed from the latest answer when first asked for.
export function allContacts() {
  if (contactsText !== null) {
    const answer = contactsText;
    contactsText = null;
    try {
      contacts = JSON.parse(answer);
    } catch (e) {
      console.error(e);
      contacts = [];
    }
  }
  return contacts;
}

// Whether nobody is stored, known from the list's answer whether parsed or not.
export function storeEmpty() {
  if (listError !== null) return false;
  return contactsText !== null ? contactsText === '[]' : contacts.length === 0;
}

// ---- Today's report --------------------------------------------------------------

export let todayData = { followups: [], cold: [] };
// Why the store could not be read for Today; null when it could.
export let todayError = null;

export function fetchToday() {
  return DB.getToday().then(function (t) {
    return t || { followups: [], cold: [] };
  }, function (e) {
    console.error(e);
    return new ReadFailure(e);
  });
}

// pending: Today's answer already asked for, if it was.
export async function loadToday(pending) {
  const answer = await (pending || fetchToday());
  todayError = answer instanceof ReadFailure ? answer.message : null;
  todayData = todayError === null ? answer : { followups: [], cold: [] };
  notify('today');
}

// ---- The business details ----------------------------------------------------------

export let business = { name: '', email: '', phone: '' };

export function setBusiness(b) {
  business = { name: b.name, email: b.email, phone: b.phone };
}

// ---- Start and changes -------------------------------------------------------------

// Fills the page from the store: at start, and again after the store changed
// as a whole (reloadEverything). The three are asked for at once and answered
// in this order, so Today is drawn while the list is still on its way; the
// list is drawn after Today's frame.
export async function init() {
  const b = DB.getBusiness().then(function (answer) {
    if (answer !== null && answer !== undefined) business = answer;
  }, function (e) {
    console.error(e);
  });
  const today = fetchToday();
  const list = fetchList();
  await b;
  notify('business');
  await loadToday(today);
  await loadList(list);
}

// Everything the page shows, fetched again after the store changed as a
// whole (an import, its undo, a restore); the open contact is drawn again.
export async function reloadEverything() {
  await init();
  await notify('store-replaced');
}

// Today and the list fetched again after a change to one contact made
// outside its form (a note logged from Today, its undo).
export async function contactChanged(id) {
  await loadToday();
  await loadList();
  notify('contact-changed', id);
}

// The form registers what must happen before it may be replaced or the store
// written out: a function resolving true when the page may go on.
let leaveGuard = null;

export function guardLeaving(fn) {
  leaveGuard = fn;
}

// inPlace: the form stays open (a backup or restore), else it goes (the window closes).
export function mayLeave(inPlace) {
  return leaveGuard === null ? Promise.resolve(true) : leaveGuard(inPlace);
}
