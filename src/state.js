// The one owner of the page's state: the contacts, the Today report, the
// business details, the open contact (currentId) and the view shown. Every
// value here is a copy of what the native side last returned; after a change
// the page fetches again instead of patching its copies. Screens never call
// each other: they ask this module to change something, or to pass a request
// on, and redraw when it tells them what changed (on(TOPIC.X, fn)).
import { WINDOW_ROWS } from './contract.js';
import { DB } from './db.js';
import { ReadFailure } from './helpers.js';

// What a notice can be about, with the detail it carries. Frozen, and every
// name checked by on() and notify(), so that a misspelt topic fails at once.
export const TOPIC = Object.freeze({
  VIEW: 'view', // the view shown
  TODAY: 'today', // a new answer for Today
  LIST: 'list', // a new answer for the list
  BUSINESS: 'business', // the business details read
  OPEN_CONTACT: 'open-contact', // {id, reveal, log}: a contact to open
  CONTACT_OPENED: 'contact-opened', // id: the form shows currentId
  FORM_SHOWN: 'form-shown',
  REVEAL: 'reveal', // id: the list scrolls to its row
  CONTACT_CHANGED: 'contact-changed', // id: changed from elsewhere
  STORE_REPLACED: 'store-replaced',
  SHOW_LIST: 'show-list' // 'due' or 'quiet': a tab of the list to show whole
});

const listeners = new Map(Object.values(TOPIC).map(function (topic) { return [topic, []]; }));

function subscribers(topic) {
  const fns = listeners.get(topic);
  if (fns === undefined) throw new Error('no such topic: ' + topic);
  return fns;
}

// fn(detail) is called on every notice of the topic, in the order of subscription.
export function on(topic, fn) {
  subscribers(topic).push(fn);
}

// Tells every subscriber; resolves when the promises they give back have settled.
export function notify(topic, detail) {
  const results = subscribers(topic).map(function (fn) { return fn(detail); });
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
  notify(TOPIC.VIEW, v);
}

// ---- The contacts ----------------------------------------------------------------

// The list is served a window at a time: the page holds only the rows about
// its view. listQuery is what the list shows (set by the list's controls),
// listRange the rows it wants; listAnswer is the native side's latest answer
// for them: {all, due, matched, offset, place, rows}, with key naming the
// query it answers and place the open contact's place in it (-1: not in it).
export const listQuery = { search: '', filter: 'all', sort: 'name' };
export const listRange = { offset: 0, limit: WINDOW_ROWS };
export let listAnswer = null;
// Whether an answer of the list has come at all: until then nobody knows whether the store is empty.
export let listKnown = false;
// Why the store could not be read for the list; null when it could.
export let listError = null;
// Fetches asked for and the newest one answered, so that an answer overtaken by
// a newer query is dropped.
let listAsked = 0;
let listAnswered = 0;

export function listKey() {
  return listQuery.search + '\u0000' + listQuery.filter + '\u0000' + listQuery.sort;
}

// Whether a fetch is still on its way.
export function listPending() {
  return listAnswered < listAsked;
}

// The list's answer for the query and range as they are now: {seq, key, answer}
// or {seq, key, failure}. The first rows of the whole list by name are asked for
// with no arguments, as the shell works that answer out ahead at start.
export function fetchList() {
  const seq = ++listAsked;
  const key = listKey();
  const plain = listQuery.search === '' && listQuery.filter === 'all' && listQuery.sort === 'name' &&
    listRange.offset === 0 && listRange.limit === WINDOW_ROWS && currentId === null;
  const args = plain ? undefined : {
    search: listQuery.search, filter: listQuery.filter, sort: listQuery.sort,
    offset: listRange.offset, limit: listRange.limit
  };
  if (!plain && currentId !== null) args.reveal = Number(currentId);
  return DB.listWindow(args).then(function (answer) {
    return { seq: seq, key: key, answer: answer };
  }, function (e) {
    console.error(e);
    return { seq: seq, key: key, failure: new ReadFailure(e) };
  });
}

// Has the native side make the list's index (each contact's searched text and
// sort keys) now, off the window's thread, so that the first search or sort does
// not wait for it. The first rows are answered without it.
export function prepareList() {
  DB.listWindow({ limit: 0 }).catch(function (e) {
    console.error(e);
  });
}

// pending: the list's answer already asked for, if it was. An answer older than
// one already shown, or for a query since replaced while a newer fetch is on
// its way, is dropped.
export async function loadList(pending) {
  const got = await (pending || fetchList());
  if (got.seq < listAnswered || (got.key !== listKey() && got.seq < listAsked)) return;
  listAnswered = got.seq;
  listError = got.failure ? got.failure.message : null;
  listAnswer = listError === null ? Object.assign({ key: got.key, place: -1 }, got.answer) : null;
  listKnown = true;
  notify(TOPIC.LIST);
}

// Whether nobody is stored, known from the list's latest answer.
export function storeEmpty() {
  return listError === null && listAnswer !== null && listAnswer.all === 0;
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
  notify(TOPIC.TODAY);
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
  notify(TOPIC.BUSINESS);
  await loadToday(today);
  await loadList(list);
}

// Everything the page shows, fetched again after the store changed as a
// whole (an import, its undo, a restore); the open contact is drawn again.
export async function reloadEverything() {
  await init();
  await notify(TOPIC.STORE_REPLACED);
}

// Today and the list fetched again after a change to one contact made
// outside its form (a note logged from Today, its undo).
export async function contactChanged(id) {
  await loadToday();
  await loadList();
  notify(TOPIC.CONTACT_CHANGED, id);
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
