// Brindlecove CRM page script. Every value shown here is a copy of what the
// native side last returned; after a change the page fetches again instead of
// patching its copies.
'use strict';

// ---- Page state ------------------------------------------------------------

let contacts = [];
// The list's latest answer while it is still JSON text: it is parsed when the
// list is drawn, so a list fetched behind Today costs nothing before Today is on screen.
let contactsText = null;
// Whether an answer of the list has come at all: until then nobody knows whether the store is empty.
let listKnown = false;
// Why the store could not be read for the list, or for Today; null when it could.
let listError = null;
let todayError = null;
let currentId = null;
let currentFilter = 'all';
let currentView = 'today';
let todayData = { followups: [], cold: [] };
let bizData = { name: '', email: '', phone: '' };

// ---- Shared helpers --------------------------------------------------------

// A text field from the native side: missing or null counts as empty.
function text(v) {
  return v === null || v === undefined ? '' : String(v);
}

const ESC_NEEDED = /[&<>"]/;

// Safe in element content and in double-quoted attributes only: the single
// quote is left alone, so templates never put values in single quotes.
function esc(s) {
  if (s === null || s === undefined) return '';
  const t = String(s);
  if (!ESC_NEEDED.test(t)) return t;
  return t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function pad(n, width) {
  return String(n).padStart(width, '0');
}

// "YYYY-MM-DD" of a Date in the user's time zone.
function localDate(d) {
  return pad(d.getFullYear(), 4) + '-' + pad(d.getMonth() + 1, 2) + '-' + pad(d.getDate(), 2);
}

// The local calendar date: the native due rule compares follow-up dates with
// date('now','localtime'), and the list's chips must agree with it.
function todayStr() {
  return localDate(new Date());
}

let toastTimer = null;

// ms: how long it stays (2.4 s unless given). action: a button in the toast,
// { label, run }, for a step that can be taken back (an import's Undo).
function showToast(m, ms, action) {
  const t = document.getElementById('toast');
  t.textContent = m;
  t.classList.toggle('has-action', Boolean(action));
  t.classList.toggle('wrap', Boolean(ms)); // the longer messages: paths and reasons
  if (action) {
    const b = document.createElement('button');
    b.className = 'toast-action';
    b.textContent = action.label;
    b.onclick = function () {
      t.classList.remove('show', 'has-action');
      action.run();
    };
    t.appendChild(b);
  }
  t.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(function () { t.classList.remove('show', 'has-action'); }, ms || 2400);
}

// A stored timestamp ("YYYY-MM-DD HH:MM:SS", UTC, as SQLite's datetime('now')
// writes it) in the user's time zone: "2026-01-11 11:05", or the date alone.
// Anything else is shown as delivered.
const STORED_TIME = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/;

function localTime(stored, dateOnly) {
  const t = text(stored);
  const m = STORED_TIME.exec(t);
  if (m === null) return t;
  const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0)));
  if (isNaN(d.getTime())) return t;
  const day = localDate(d);
  return dateOnly ? day : day + ' ' + pad(d.getHours(), 2) + ':' + pad(d.getMinutes(), 2);
}

// What the user is told when an address cannot be opened; the system's own
// words follow only when it is not the usual missing program.
const OPEN_WHAT = [
  ['mailto:', 'No app is set up to open e-mail addresses', 'Could not open the e-mail app'],
  ['tel:', 'No app is set up to make phone calls', 'Could not open the phone app'],
  ['', 'No web browser is set up to open web pages', 'Could not open the web page']
];

// A rejection's words: the bridge rejects with the error string, a script error has a message.
function errorText(e) {
  return text(e !== null && typeof e === 'object' && e.message ? e.message : e);
}

// A read of the store that failed, in place of its answer: the view shows why, never an empty store.
class ReadFailure {
  constructor(e) {
    this.message = errorText(e);
  }
}

// Where a view's contents would be, when the store could not be read for them.
function readFailure(what, message) {
  return '<div class="read-failure" role="alert"><h2>' + esc(what) + '</h2>' +
    '<p class="read-failure__why">' + esc(message) + '</p>' +
    '<p>Close any other program that has Brindlecove CRM\'s data open, then try again. If it keeps failing, ' +
    'the data file may be damaged: Backup… and then Restore… brings back a backup.</p>' +
    '<button class="btn btn-primary btn-sm" onclick="reloadEverything()">Try again</button></div>';
}

function openFailure(url, error) {
  const reason = errorText(error);
  const kind = OPEN_WHAT.find(function (k) { return url.toLowerCase().startsWith(k[0]); });
  if (/not supported|no (default )?app|no application/i.test(reason)) return kind[1];
  return kind[2] + (reason === '' ? '' : ': ' + reason);
}

// Every address the page opens goes through here, so a failure is always told.
function openAddress(url) {
  return DB.openUrl(url).then(function () { return true; }, function (e) {
    showToast(openFailure(url, e));
    return false;
  });
}

function showView(v) {
  if (v !== 'today') releaseHeldRows();
  currentView = v;
  document.querySelectorAll('.vtab').forEach(function (el) {
    el.classList.toggle('active', el.getAttribute('data-view') === v);
  });
  document.getElementById('viewToday').classList.toggle('show', v === 'today');
  document.getElementById('viewContacts').style.display = v === 'contacts' ? 'flex' : 'none';
  // A list fetched while hidden is drawn now; a drawn one had no height, so it drew only a few rows.
  if (v === 'contacts') {
    if (!listKnown) document.getElementById('contactList').innerHTML = '<div class="empty-list">Loading…</div>';
    else if (contactsText !== null) applyFilter();
    else drawListRows();
  }
  if (v === 'today') loadToday();
}

// A mail link carries the address alone: every character that could start a
// query (?cc=, &bcc=, &attach=) or stand for something else is percent-encoded,
// the at sign apart. A line break the mail program would decode into its
// headers, so an address holding one is not opened at all.
const CONTROL_CHAR = /[\u0000-\u001f\u007f]/;

function mailTo(a) {
  const addr = text(a).trim();
  if (!addr) {
    showToast('No email on file');
    return;
  }
  let encoded = null;
  try {
    encoded = CONTROL_CHAR.test(addr) ? null : encodeURIComponent(addr).replace(/%40/g, '@');
  } catch (e) { // a lone surrogate has no UTF-8 form
    encoded = null;
  }
  if (encoded === null) showToast('This e-mail address holds a line break or another control character: correct it first');
  else openAddress('mailto:' + encoded);
}

function callTo(p) {
  const digits = text(p).replace(/[^0-9+]/g, '');
  if (digits) openAddress('tel:' + digits);
  else showToast('No phone on file');
}

// ---- In-page question ------------------------------------------------------

// One question at a time, answered by one of its buttons; it is a dialog
// like the others (focus kept inside, Escape and a click outside cancel).
// The default button has the focus, so Enter picks it. A new question
// answers an open one with its cancel answer first.
let question = null;

// buttons: [{label, value, cls}]; cancel: the answer for Escape; focus: the default answer.
function askUser(title, message, buttons, cancel, focus) {
  if (question !== null) answerQuestion(question.cancel);
  return new Promise(function (resolve) {
    const bg = document.createElement('div');
    bg.className = 'modal-bg';
    bg.id = 'askModal';
    bg.innerHTML = '<div class="modal ask" role="alertdialog" aria-modal="true" aria-labelledby="askTitle"' +
      ' aria-describedby="askText"><h2 id="askTitle">' + esc(title) + '</h2><p id="askText">' + esc(message) + '</p>' +
      '<div class="modal-actions">' + buttons.map(function (b, i) {
        return '<button class="btn ' + b.cls + '" data-answer="' + i + '" onclick="answerQuestion(' + i +
          ', true)">' + esc(b.label) + '</button>';
      }).join('') + '</div></div>';
    document.body.appendChild(bg);
    question = { bg: bg, buttons: buttons, cancel: cancel, resolve: resolve };
    const first = Math.max(0, buttons.findIndex(function (b) { return b.value === focus; }));
    openDialog(bg, function () { answerQuestion(cancel); }, bg.querySelector('[data-answer="' + first + '"]'));
  });
}

// byIndex: answer is the index of a button; else it is the answer itself.
function answerQuestion(answer, byIndex) {
  const q = question;
  if (q === null) return;
  question = null;
  closeDialog(q.bg);
  q.bg.remove();
  q.resolve(byIndex ? q.buttons[answer].value : answer);
}

function toggleSidebar() {
  document.getElementById('sidebar').classList.toggle('open');
  document.getElementById('sidebarBackdrop').classList.toggle('show');
}

// The narrow layout's width is one fact, kept in styles.css.
function isNarrow() {
  return getComputedStyle(document.documentElement).getPropertyValue('--narrow').trim() === '1';
}

function closeSidebarMobile() {
  if (!isNarrow()) return;
  document.getElementById('sidebar').classList.remove('open');
  document.getElementById('sidebarBackdrop').classList.remove('show');
}

// Fills the page from the store: at start, and again after the store changed
// as a whole (reloadEverything). The three are asked for at once and answered
// in this order, so Today is drawn while the list is still on its way; the
// list is drawn after Today's frame.
async function init() {
  const business = DB.getBusiness().then(function (b) {
    if (b !== null && b !== undefined) bizData = b;
  }, function (e) {
    console.error(e);
  });
  const today = fetchToday();
  const list = fetchList();
  await business;
  prefillBiz();
  await loadToday(today);
  await loadList(list);
}

// ---- Today's Outreach ------------------------------------------------------

function fetchToday() {
  return DB.getToday().then(function (t) {
    return t || { followups: [], cold: [] };
  }, function (e) {
    console.error(e);
    return new ReadFailure(e);
  });
}

// pending: Today's answer already asked for, if it was.
async function loadToday(pending) {
  const answer = await (pending || fetchToday());
  todayError = answer instanceof ReadFailure ? answer.message : null;
  todayData = todayError === null ? answer : { followups: [], cold: [] };
  renderToday();
}

// The desktop's double-click time, given by the window (GTK's default otherwise).
const DOUBLE_CLICK_MS = Number(window.crmDoubleClickTime) > 0 ? Number(window.crmDoubleClickTime) : 400;
// When the outreach rows last moved: a click that soon after may have been aimed at another row.
let todayDrawnAt = -Infinity;
// The rows whose ✓ is waiting for its answer ("due:ID" or "quiet:ID").
const touching = new Set();
// The grid's markup as last drawn.
let renderedToday = null;
// A card shows seven or eight rows (its body is 360 px high): a redraw draws this
// many of each card's rows at once and the others after the frame, a few per
// task, so that no redraw holds the page for longer than a frame.
const TODAY_ROWS_AT_ONCE = 8;
const TODAY_ROWS_PER_TASK = 25;
// The rows still to be drawn, { due: [markup], quiet: [markup] }, or null.
let todayRest = null;

function touchKey(id, clear) {
  return (clear ? 'due:' : 'quiet:') + Number(id);
}

// A row whose ✓ was answered stays where it was, greyed and marked "Logged",
// until the user moves on (leaves Today with the pointer, the keyboard or
// another view) or a few seconds pass, so that the rows below do not move up
// under a second click. Key as touchKey; { item, index, clear }.
const heldRows = new Map();
const HOLD_ROWS_MS = 4000;
let holdTimer = null;
// How long a toast offers to take a quick action back.
const UNDO_TOAST_MS = 8000;

function holdRow(key, item, index, clear) {
  heldRows.set(key, { item: item, index: index, clear: clear });
  clearTimeout(holdTimer);
  holdTimer = setTimeout(releaseHeldRows, HOLD_ROWS_MS);
}

function releaseHeldRows() {
  clearTimeout(holdTimer);
  holdTimer = null;
  if (heldRows.size === 0) return;
  heldRows.clear();
  if (currentView === 'today') renderToday();
}

// Moving on: the pointer or the keyboard leaves Today's cards. (Focus lost
// with a redrawn row has nowhere it went to.)
const todayGridElement = document.getElementById('todayGrid');
todayGridElement.addEventListener('mouseleave', releaseHeldRows);
todayGridElement.addEventListener('focusout', function (e) {
  if (e.relatedTarget !== null && !todayGridElement.contains(e.relatedTarget)) releaseHeldRows();
});

// The card's items with its held rows back in their places.
function withHeldRows(items, clear) {
  const held = [];
  heldRows.forEach(function (h) { if (h.clear === clear) held.push(h); });
  if (held.length === 0) return items;
  const ids = new Set(held.map(function (h) { return Number(h.item.id); }));
  const out = items.filter(function (item) { return !ids.has(Number(item.id)); });
  held.sort(function (a, b) { return a.index - b.index; });
  for (const h of held) out.splice(Math.min(h.index, out.length), 0, h.item);
  return out;
}

// A pointer click on an outreach row acts only when the user can have aimed
// at that row: not the second click of a double click, not on rows just
// redrawn. A click from the keyboard (detail 0) goes to the focused row.
function todayClickOk(event) {
  event.stopPropagation();
  if (event.detail === 0) return true;
  return event.detail === 1 && performance.now() - todayDrawnAt >= DOUBLE_CLICK_MS;
}

// The colour emoji font draws 📞 dark grey: the dark palette lightens it (styles.css).
const PHONE_GLYPH = '<span class="glyph-phone">📞</span>';

function todayRow(item, clear, sub) {
  const id = Number(item.id);
  const name = text(item.name);
  const off = touching.has(touchKey(id, clear)) ? ' disabled' : '';
  const held = heldRows.has(touchKey(id, clear));
  let acts = '';
  if (text(item.email) !== '') {
    acts += '<button class="tbtn" title="Email"' + off + ' onclick="if(todayClickOk(event))emailFromToday(' + id + ')">✉</button>';
  }
  if (text(item.phone) !== '') {
    acts += '<button class="tbtn" title="Call"' + off + ' onclick="if(todayClickOk(event))callFromToday(' + id + ')">' + PHONE_GLYPH + '</button>';
  }
  acts += '<button class="tbtn" title="Log that you reached out"' + off + ' onclick="if(todayClickOk(event))logTouch(' +
    id + ', ' + (clear ? 'true' : 'false') + ')">✓</button>';
  if (held) acts = '<span class="trow__done">Logged</span>';
  return '<div class="trow' + (held ? ' trow--logged' : '') + '" data-id="' + id + '"><div class="trow__main" tabindex="0" role="button" onclick="if(todayClickOk(event))openContactFromToday(' + id + ')">' +
    '<div class="trow__nm">' + (name === '' ? '(no name)' : esc(name)) + '</div>' +
    '<div class="trow__sub">' + esc(sub) + '</div></div>' +
    '<div class="trow__acts">' + acts + '</div></div>';
}

function todayCard(cls, icon, title, subtitle, count, body) {
  return '<div class="oc ' + cls + '"><div class="oc__h"><div class="oc__ic">' + icon + '</div>' +
    '<div class="oc__t">' + title + '<small>' + subtitle + '</small></div>' +
    '<div class="oc__n">' + count + '</div></div><div class="oc__body">' + body + '</div></div>';
}

function renderToday() {
  const followups = (todayData && todayData.followups) || [];
  const cold = (todayData && todayData.cold) || [];
  const dueShown = withHeldRows(followups, true);
  const coldShown = withHeldRows(cold, false);

  const badge = document.getElementById('todayBadge');
  badge.textContent = followups.length;
  badge.classList.toggle('on', followups.length > 0);

  const dueRows = dueShown.map(function (f) {
    const note = text(f.next_action_note);
    return todayRow(f, true, (note !== '' ? note + ' · ' : '') + 'due ' + text(f.next_action));
  });
  const coldRows = coldShown.map(function (c) {
    const company = text(c.company);
    return todayRow(c, false, (company !== '' ? company + ' · ' : '') + 'quiet since ' + localTime(c.last_contact, true));
  });

  const grid = document.getElementById('todayGrid');
  if (todayError !== null) {
    todayRest = null;
    renderedToday = readFailure('Today\'s outreach could not be read', todayError);
    grid.innerHTML = renderedToday;
    return;
  }
  const nobodyDue = dueShown.length === 0 && coldShown.length === 0;
  // Empty cards wait for the list, which tells whether anybody is stored at all.
  if (nobodyDue && !listKnown) return;
  // With nobody stored at all, the first step instead of two empty cards.
  const firstStart = nobodyDue && storeEmpty();
  const html = firstStart
    ? '<div class="first-start"><h2>Nobody to reach out to yet</h2>' +
      '<p>People show up here when a follow-up date you set comes due, or when 30 days pass without contact.</p>' +
      '<div class="first-steps">' + FIRST_STEPS + '</div></div>'
    : todayCards(followups.length, dueRows, cold.length, coldRows);
  // Rows that did not change stay as they are, and do not count as moved.
  if (html === renderedToday) return;
  const focus = focusedTodayControl(grid);
  renderedToday = html;
  // The focused row is among those drawn at once, so the focus comes back at once.
  const atOnce = Math.max(TODAY_ROWS_AT_ONCE, focus === null ? 0 : focus.index + 1);
  const rest = { due: dueRows.slice(atOnce), quiet: coldRows.slice(atOnce) };
  const whole = firstStart || rest.due.length + rest.quiet.length === 0;
  grid.innerHTML = whole ? html
    : todayCards(followups.length, dueRows.slice(0, atOnce), cold.length, coldRows.slice(0, atOnce));
  todayDrawnAt = performance.now();
  restoreTodayFocus(grid, focus);
  todayRest = whole ? null : rest;
  if (!whole) afterNextFrame(function () { drawTodayRest(rest); });
}

// Most people arrive with contacts kept elsewhere: an empty store offers both ways in.
const FIRST_STEPS = '<button class="btn btn-primary" onclick="newContact()">Add your first contact</button>' +
  '<button class="btn btn-secondary" onclick="importContacts()">Import contacts…</button>';

function todayCards(dueCount, dueRows, quietCount, quietRows) {
  return todayCard('oc--call', PHONE_GLYPH, 'Follow-ups due', 'Reminders you set, due today or overdue', dueCount,
    dueRows.length ? dueRows.join('') : '<div class="oc__empty">No follow-ups due. Nice and clear.</div>') +
    todayCard('oc--cold', '💤', 'Gone quiet', 'No contact in 30+ days — worth a check-in', quietCount,
      quietRows.length ? quietRows.join('') : '<div class="oc__empty">Everyone\'s been contacted recently.</div>');
}

// Appends the next rows below those drawn; a redraw since then has its own rest.
function drawTodayRest(rest) {
  if (todayRest !== rest) return;
  const grid = document.getElementById('todayGrid');
  let budget = TODAY_ROWS_PER_TASK;
  for (const [card, rows] of [['oc--call', rest.due], ['oc--cold', rest.quiet]]) {
    const some = rows.splice(0, budget);
    budget -= some.length;
    if (some.length > 0) grid.querySelector('.' + card + ' .oc__body').insertAdjacentHTML('beforeend', some.join(''));
  }
  if (rest.due.length + rest.quiet.length === 0) todayRest = null;
  else setTimeout(function () { drawTodayRest(rest); }, 0);
}

// A redraw replaces the rows: the focus goes back to the same control of the
// same contact's row in the same card, else to that card's row now in its place.
function focusedTodayControl(grid) {
  const el = document.activeElement;
  if (el === null || !grid.contains(el)) return null;
  const row = el.closest('.trow');
  const card = el.closest('.oc');
  if (row === null || card === null) return null;
  const rows = Array.prototype.slice.call(card.querySelectorAll('.trow'));
  return { card: card.classList[1], id: row.getAttribute('data-id'), title: el.getAttribute('title'),
    index: rows.indexOf(row) };
}

function restoreTodayFocus(grid, f) {
  if (f === null) return;
  const card = grid.querySelector('.' + f.card);
  if (card === null) return;
  const rows = card.querySelectorAll('.trow');
  let row = card.querySelector('.trow[data-id="' + f.id + '"]');
  let target = null;
  if (row !== null && f.title !== null) target = row.querySelector('[title="' + f.title + '"]');
  if (row === null) row = rows[Math.min(f.index, rows.length - 1)] || null;
  if (target === null && row !== null) target = row.querySelector('.trow__main');
  if (target !== null) target.focus();
}


function findToday(id) {
  const n = Number(id);
  const same = function (item) { return Number(item.id) === n; };
  return ((todayData && todayData.followups) || []).find(same) ||
    ((todayData && todayData.cold) || []).find(same);
}

function emailFromToday(id) {
  const item = findToday(id);
  mailTo(item ? item.email : undefined);
}

function callFromToday(id) {
  const item = findToday(id);
  callTo(item ? item.phone : undefined);
}

function openContactFromToday(id) {
  showView('contacts');
  loadContact(id, true);
}

// The row's item in its card, and its place there.
function todayItem(id, clear) {
  const items = ((todayData && (clear ? todayData.followups : todayData.cold)) || []);
  const index = items.findIndex(function (item) { return Number(item.id) === Number(id); });
  return { item: index < 0 ? null : items[index], index: index };
}

// ✓ logs that the user reached out, with what there was to do, and clears
// the follow-up; the toast offers to take both back.
async function logTouch(id, clear) {
  const key = touchKey(id, clear);
  if (touching.has(key) || heldRows.has(key)) return;
  const found = todayItem(id, clear);
  const task = clear && found.item !== null ? text(found.item.next_action_note).trim() : '';
  touching.add(key);
  renderToday();
  let entry;
  try {
    entry = await DB.addInteraction(id, task === '' ? 'Reached out' : 'Reached out: ' + task, Boolean(clear));
  } catch (e) {
    touching.delete(key);
    renderToday();
    showToast('Failed');
    return;
  }
  touching.delete(key);
  if (found.item !== null) holdRow(key, found.item, found.index, clear);
  showToast('Logged', UNDO_TOAST_MS, { label: 'Undo', run: function () { undoTouch(key, id, entry); } });
  await loadToday();
  await loadList();
  refreshOpenContact(id);
}

async function undoTouch(key, id, entry) {
  try {
    await DB.undoInteraction(entry);
  } catch (e) {
    showToast('Undo failed: ' + errorText(e), 10000);
    return;
  }
  heldRows.delete(key);
  showToast('Undone');
  await loadToday();
  await loadList();
  refreshOpenContact(id);
}

// The open contact drawn again after a change made elsewhere (its follow-up,
// its log); typing not yet saved is left as it is, with the log read again.
async function refreshOpenContact(id) {
  if (currentId === null || Number(currentId) !== Number(id)) return;
  if (formChanged()) {
    loadInteractions(id);
    return;
  }
  let c;
  try {
    c = await DB.getContact(id);
  } catch (e) {
    return;
  }
  if (currentId !== null && Number(currentId) === Number(id) && !formChanged()) renderForm(c);
}

// ---- Contact list ----------------------------------------------------------

// One collator for every sort: the web view's default locale and options,
// the same order as String.prototype.localeCompare without arguments.
const nameCollator = new Intl.Collator();

// What the search and the sort need from `contacts`, worked out once per
// fetched list (keyed on the array itself) rather than on every keystroke.
let listIndex = null;

// Search text and searched fields alike, lower case without accents:
// "francois" finds "François", "NUNEZ" finds "Núñez".
const NOT_ASCII = /[^\x00-\x7f]/;
const MARKS = /\p{M}/gu;

function fold(s) {
  const t = s.toLowerCase();
  return NOT_ASCII.test(t) ? t.normalize('NFD').replace(MARKS, '') : t;
}

// A search of digits alone (with the spaces, brackets, dots, dashes and plus
// of a written number) also matches phone numbers by their digits.
const PHONE_LIKE = /^[\d\s().+-]*\d[\d\s().+-]*$/;

function contactIndex() {
  if (listIndex !== null && listIndex.source === contacts) return listIndex;
  const entries = contacts.map(function (c) {
    return {
      c: c,
      name: text(c.name),
      lname: fold(text(c.name)),
      lcompany: fold(text(c.company)),
      ltags: fold(text(c.tags)),
      lemail: fold(text(c.email)),
      digits: text(c.phone).replace(/\D/g, ''),
      due: text(c.next_action) !== ''
    };
  });
  // Array.prototype.sort is stable, so equal names keep the delivered order;
  // filtering a sorted list then gives the same order as sorting the subset.
  const byName = entries.slice().sort(function (a, b) { return nameCollator.compare(a.name, b.name); });
  let dueCount = 0;
  for (const e of entries) if (e.due) dueCount++;
  listIndex = { source: contacts, entries: entries, byName: byName, byRecent: null, dueCount: dueCount };
  return listIndex;
}

// The list's JSON text, or a ReadFailure.
function fetchList() {
  return DB.listContactsText().catch(function (e) {
    console.error(e);
    return new ReadFailure(e);
  });
}

// Newest first, worked out when first asked for.
function recentOrder(index) {
  if (index.byRecent === null) {
    index.byRecent = index.entries.slice().sort(function (a, b) { return Number(b.c.id) - Number(a.c.id); });
  }
  return index.byRecent;
}

// pending: the list's answer already asked for, if it was.
async function loadList(pending) {
  takeList(await (pending || fetchList()));
}

// A list in view is drawn at once; behind Today it is drawn after the next
// frame, so that a Today drawn meanwhile reaches the screen first.
function takeList(answer) {
  listError = answer instanceof ReadFailure ? answer.message : null;
  contactsText = listError === null ? answer : null;
  if (listError !== null) contacts = [];
  listKnown = true;
  // Today's empty cards waited for this answer.
  if (renderedToday === null) renderToday();
  if (currentView === 'contacts' || listError !== null) applyFilter();
  else afterNextFrame(function () {
    if (contactsText !== null) applyFilter();
  });
}

// Runs fn once the next frame is drawn, or after a moment where none comes (a hidden window).
function afterNextFrame(fn) {
  let ran = false;
  const once = function () {
    if (ran) return;
    ran = true;
    fn();
  };
  requestAnimationFrame(function () { setTimeout(once, 0); });
  setTimeout(once, 250);
}

function parseList() {
  if (contactsText === null) return;
  const answer = contactsText;
  contactsText = null;
  try {
    contacts = JSON.parse(answer);
  } catch (e) {
    console.error(e);
    contacts = [];
  }
}

// Whether nobody is stored, known from the list's answer whether parsed or not.
function storeEmpty() {
  if (listError !== null) return false;
  return contactsText !== null ? contactsText === '[]' : contacts.length === 0;
}

function applyFilter() {
  if (listError !== null) {
    listView = null;
    document.getElementById('cAll').textContent = '–';
    document.getElementById('cDue').textContent = '–';
    document.getElementById('contactList').innerHTML = readFailure('Your contacts could not be read', listError);
    return;
  }
  parseList();
  const typed = document.getElementById('searchInput').value;
  const q = fold(typed);
  const digits = PHONE_LIKE.test(typed) ? typed.replace(/\D/g, '') : '';
  const sort = document.getElementById('sortSel').value;
  const index = contactIndex();
  const dueOnly = currentFilter === 'due';
  const out = [];
  for (const e of (sort === 'recent' ? recentOrder(index) : index.byName)) {
    if (dueOnly && !e.due) continue;
    if (q !== '' && !(e.lname.includes(q) || e.lcompany.includes(q) || e.ltags.includes(q) || e.lemail.includes(q) ||
        (digits !== '' && e.digits.includes(digits)))) continue;
    out.push(e.c);
  }
  renderList(out);
}

function setFilter(f) {
  currentFilter = f;
  document.querySelectorAll('.status-tab').forEach(function (el) {
    el.classList.toggle('active', el.getAttribute('data-f') === f);
  });
  applyFilter();
}

function renderList(list) {
  document.getElementById('cAll').textContent = contacts.length;
  document.getElementById('cDue').textContent = contactIndex().dueCount;

  const box = document.getElementById('contactList');
  if (list.length === 0) {
    listView = null;
    // An empty store invites the first step; a search or tab that hides everyone says so.
    box.innerHTML = contacts.length === 0
      ? '<div class="empty-list"><p>No contacts yet</p><div class="first-steps">' +
        FIRST_STEPS.replace(/class="btn /g, 'class="btn btn-sm ') + '</div></div>'
      : '<div class="empty-list">No contacts match.</div>';
    return;
  }
  // A new search, filter or sort starts at the top; a list fetched again after
  // a change keeps its place.
  const key = document.getElementById('searchInput').value + '\u0000' + document.getElementById('sortSel').value +
    '\u0000' + currentFilter;
  const sameQuery = listView !== null && listView.key === key;
  let space = box.firstElementChild;
  if (space === null || !space.classList.contains('vlist')) {
    box.innerHTML = '<div class="vlist"><div class="vlist-rows"></div></div>';
    space = box.firstElementChild;
  }
  listView = { list: list, key: key, today: todayStr(), open: currentId === null ? null : Number(currentId),
    first: -1, last: -1 };
  space.style.height = list.length * listRowHeight() + 'px';
  if (!sameQuery) box.scrollTop = 0;
  drawListRows();
}

// The list is virtual: its scroll range stands for every row of the filtered
// list from the first drawing (rows of one fixed height), and only the rows
// in view and a few either side are in the document, drawn again as it
// scrolls. Laying out thousands of rows at once would take seconds.
const LIST_OVERSCAN = 10;
let listView = null;
let rowHeight = 0;

// One fact, kept in styles.css: the height of a list row.
function listRowHeight() {
  if (rowHeight === 0) {
    rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--list-row-height'));
  }
  return rowHeight;
}

function listRow(c, v, index) {
  const id = Number(c.id);
  const name = text(c.name);
  const tags = text(c.tags);
  const sub = text(c.company) || text(c.email) || text(c.phone);
  return '<div class="item' + (id === v.open ? ' active" aria-current="true' : '') + '" data-id="' + id +
    '" data-index="' + index + '" tabindex="-1" role="button" onclick="loadContact(' + id + ')">' +
    '<div class="item-name"><span>' + (name === '' ? '(no name)' : esc(name)) + '</span>' +
    '<span class="item-chips">' + contactChip(c, v.today) + '</span></div>' +
    '<div class="item-sub">' + (sub === '' ? '—' : esc(sub)) + (tags === '' ? '' : ' · ' + esc(tags)) + '</div></div>';
}

// Draws the rows that the list's scroll position shows; nothing when they are drawn already.
function drawListRows() {
  const v = listView;
  if (v === null) return;
  const box = document.getElementById('contactList');
  const h = listRowHeight();
  const first = Math.max(0, Math.floor(box.scrollTop / h) - LIST_OVERSCAN);
  const last = Math.min(v.list.length, Math.ceil((box.scrollTop + box.clientHeight) / h) + LIST_OVERSCAN);
  if (first === v.first && last === v.last) return;
  v.first = first;
  v.last = last;
  const rows = new Array(last - first);
  for (let i = first; i < last; i++) rows[i - first] = listRow(v.list[i], v, i);
  const holder = box.firstElementChild.firstElementChild;
  // A row with the keyboard focus keeps it while it is drawn (also after opening it with Enter).
  const focused = document.activeElement;
  const focusedId = focused !== null && focused.parentNode === holder ? focused.getAttribute('data-id') : null;
  holder.style.transform = 'translateY(' + first * h + 'px)';
  holder.innerHTML = rows.join('');
  keepRowInTabOrder();
  const again = focusedId === null ? null : holder.querySelector('.item[data-id="' + focusedId + '"]');
  if (again !== null) focusRow(again, true);
}

function onListScroll() {
  drawListRows();
}

// Scrolls the list so that the contact's row is in view, if the list holds it.
function revealListRow(id) {
  if (listView === null) return;
  const n = Number(id);
  revealListIndex(listView.list.findIndex(function (c) { return Number(c.id) === n; }));
}

function revealListIndex(index) {
  if (listView === null || index < 0) return;
  const box = document.getElementById('contactList');
  const h = listRowHeight();
  if (index * h < box.scrollTop || (index + 1) * h > box.scrollTop + box.clientHeight) {
    box.scrollTop = Math.max(0, index * h - (box.clientHeight - h) / 2);
  }
  drawListRows();
}

window.addEventListener('resize', drawListRows);

// today: todayStr() as the list's drawing read it once for all its rows.
function contactChip(c, today) {
  const due = text(c.next_action);
  if (due === '') return '';
  if (due < today) return '<span class="chip chip-over">Overdue</span>';
  return '<span class="chip chip-due">Follow-up</span>';
}

// ---- Contact form and interaction log --------------------------------------

function placeholder(message) {
  return '<div style="display:flex;flex-direction:column;align-items:center;justify-content:center;height:100%;color:var(--muted);gap:12px">' +
    '<div style="font-size:48px">🤝</div><div style="font-size:16px;font-weight:600">' + message + '</div></div>';
}

// One labelled input of the form; `opts` may give type, placeholder and style.
function field(id, label, value, opts) {
  const o = opts || {};
  return '<div' + (o.style ? ' style="' + o.style + '"' : '') + '><label for="' + id + '">' + label + '</label>' +
    '<input id="' + id + '"' + (o.type ? ' type="' + o.type + '"' : '') +
    (o.placeholder ? ' placeholder="' + o.placeholder + '"' : '') + ' value="' + esc(value) + '"></div>';
}

// A labelled text area of the form, for text of a few lines.
function areaField(id, label, value, opts) {
  const o = opts || {};
  // The parser drops one newline right after <textarea>, so one is given to it
  // and text that starts with a line break keeps it.
  return '<div' + (o.style ? ' style="' + o.style + '"' : '') + '><label for="' + id + '">' + label + '</label>' +
    '<textarea id="' + id + '" rows="1" oninput="fitLines(this)">\n' + esc(value) + '</textarea></div>';
}

// A text area of a few lines is as tall as its text; a hidden one is measured when it is shown.
function fitLines(area) {
  if (area === null || area.getClientRects().length === 0) return;
  area.style.height = 'auto';
  area.style.height = area.scrollHeight + area.offsetHeight - area.clientHeight + 'px';
}

async function newContact() {
  if (!(await settleForm())) return;
  if (currentView !== 'contacts') showView('contacts');
  currentId = null;
  renderForm({});
  document.getElementById('mainArea').scrollTop = 0;
  closeSidebarMobile();
  document.getElementById('fName').focus();
}

// reveal: scroll the list to the contact's row (it was opened from elsewhere).
// log: the contact's log already asked for, if it was.
async function loadContact(id, reveal, log) {
  if (!(await settleForm())) return;
  let c;
  try {
    c = await DB.getContact(id);
  } catch (e) {
    showToast('Could not open contact');
    return;
  }
  // Another contact opens at the top of its form, not where the last one was scrolled to.
  const other = currentId === null || Number(currentId) !== Number(id);
  currentId = id;
  // A list drawn with this contact open already marks its row.
  if (contactsText !== null || listView === null || listView.open !== Number(id)) applyFilter();
  renderForm(c, log);
  if (other) document.getElementById('mainArea').scrollTop = 0;
  if (currentView !== 'contacts') {
    showView('contacts');
    fitLines(document.getElementById('fAddress'));
  }
  if (reveal) revealListRow(id);
  closeSidebarMobile();
}

function renderForm(c, log) {
  c = c || {};
  const saved = currentId !== null;
  const html = [
    '<div class="form-card"><h2>Contact</h2><div class="grid2">',
    field('fName', 'Name', c.name),
    field('fCompany', 'Company', c.company),
    field('fEmail', 'Email', c.email, { type: 'email' }),
    field('fPhone', 'Phone', c.phone),
    '</div>',
    areaField('fAddress', 'Address', c.address, { style: 'margin-top:12px' }),
    field('fTags', 'Tags <span style="color:var(--faint);font-weight:400">(comma-separated)</span>', c.tags,
      { style: 'margin-top:12px', placeholder: 'e.g. lead, vip, repeat' }),
    '</div>',
    '<div class="form-card"><h2>Follow-up reminder</h2><div class="grid2">',
    '<div><label for="fNextAction">Next action date</label><div class="date-row">' +
      '<input id="fNextAction" type="date" min="' + EARLIEST_DATE + '" max="' + LATEST_DATE + '" value="' +
        esc(c.next_action) + '">' +
      '<button type="button" class="btn btn-secondary btn-sm" title="Remove the follow-up date" onclick="clearDate()">Clear</button>' +
      '</div></div>',
    field('fNextNote', 'What to do', c.next_action_note, { placeholder: 'e.g. call about renewal' }),
    '</div></div>',
    // The parser drops one newline right after <textarea>, so one is given
    // to it and notes that start with a line break keep it.
    '<div class="form-card"><h2>Notes</h2><textarea id="fNotes" placeholder="Anything worth remembering about this contact…">\n',
    esc(c.notes),
    '</textarea></div>'
  ];
  if (saved) {
    html.push('<div class="form-card"><h2>Interaction log</h2>' +
      '<div style="display:flex;gap:8px;margin-bottom:12px">' +
      '<input id="fNewNote" placeholder="Log a call, email, or note…" onkeydown="if(event.key===\'Enter\')addNote()">' +
      '<button class="btn btn-secondary btn-sm" onclick="addNote()">Log</button></div>' +
      '<div id="intBox" style="font-size:13px;color:var(--muted)">Loading…</div></div>');
  }
  html.push('<div class="form-actions"><button class="btn btn-primary" onclick="saveContact()">Save Contact</button>');
  if (saved) {
    html.push('<button class="btn btn-secondary" onclick="mailTo(document.getElementById(\'fEmail\').value)">Email</button>' +
      '<button class="btn btn-secondary" onclick="callTo(document.getElementById(\'fPhone\').value)">Call</button>' +
      '<button class="btn btn-danger btn-sm" style="margin-left:auto" onclick="deleteContact(' + Number(currentId) + ')">Delete</button>');
  }
  html.push('</div>');
  const area = document.getElementById('mainArea');
  // Drawn again after a save from the keyboard: the cursor stays in its field.
  const focused = document.activeElement;
  const keep = focused !== null && focused.id && area.contains(focused) ? focused : null;
  area.innerHTML = html.join('');
  fitLines(document.getElementById('fAddress'));
  if (keep !== null) refocus(keep, document.getElementById(keep.id));
  // Read back from the fields: a stored date the field cannot show reads as empty.
  formLoaded = formValues();
  formStored = {};
  for (const id of FORM_FIELDS) formStored[id] = text(c[FORM_KEYS[id]]);
  formLoadedName = text(c.name);
  if (saved) loadInteractions(currentId, log);
}

// Focus moved from a field to its redrawn copy, with the cursor where it was
// (a field focused by script would otherwise have all its text selected).
function refocus(old, field) {
  if (field === null) return;
  field.focus();
  try {
    if (typeof old.selectionStart === 'number') field.setSelectionRange(old.selectionStart, old.selectionEnd);
  } catch (e) {
    // Fields of type email and date have no cursor position to give.
  }
}

// ---- Changed since loaded ----------------------------------------------------

// The form's fields and the keys of the contact they show, in the order a save sends them.
const FORM_KEYS = { fName: 'name', fCompany: 'company', fEmail: 'email', fPhone: 'phone', fAddress: 'address',
  fTags: 'tags', fNotes: 'notes', fNextAction: 'next_action', fNextNote: 'next_action_note' };
const FORM_FIELDS = Object.keys(FORM_KEYS);
// The values the form was filled with, as its fields read them; null while no form is shown.
let formLoaded = null;
// The same values as stored, which a field may not show exactly.
let formStored = null;
let formLoadedName = '';

function formValues() {
  const values = {};
  for (const id of FORM_FIELDS) {
    const el = document.getElementById(id);
    values[id] = el ? el.value : '';
  }
  return values;
}

// A half-typed date has the empty value, so it is asked about by itself.
function formChanged() {
  if (formLoaded === null || document.getElementById('fName') === null) return false;
  if (document.getElementById('fNextAction').validity.badInput) return true;
  const now = formValues();
  return FORM_FIELDS.some(function (id) { return now[id] !== formLoaded[id]; });
}

function formWho() {
  const typed = document.getElementById('fName').value.trim();
  if (typed !== '') return typed;
  if (formLoadedName.trim() !== '') return formLoadedName.trim();
  return currentId === null ? 'The new contact' : 'This contact';
}

// The question about typing not yet saved: 'keep' (the default), 'discard' or 'save'.
function askUnsaved(message) {
  return askUser('Unsaved changes', message, [
    { label: 'Keep editing', value: 'keep', cls: 'btn-secondary' },
    { label: 'Discard', value: 'discard', cls: 'btn-secondary' },
    { label: 'Save and continue', value: 'save', cls: 'btn-primary' }
  ], 'keep', 'keep');
}

// Resolves true when the form may be replaced: nothing changed, or the user
// discarded the changes, or they were saved. Keep editing is the default.
async function settleForm() {
  if (!formChanged()) return true;
  const answer = await askUnsaved(formWho() + ' has changes that are not saved.');
  if (answer === 'discard') {
    formLoaded = null;
    return true;
  }
  if (answer !== 'save') return false;
  const id = await storeForm();
  if (id === null) return false;
  await loadList();
  await loadToday();
  return true;
}

// The same before the whole store is written out or replaced, with the form
// staying open: discarded typing gives way to what is stored, and a new
// contact once saved gets its log and buttons.
async function settleFormInPlace() {
  if (!formChanged()) return true;
  const wasNew = currentId === null;
  if (!(await settleForm())) return false;
  if (formLoaded !== null) {
    if (wasNew) await loadContact(currentId);
    return true;
  }
  try {
    if (currentId === null) throw new Error('never saved');
    renderForm(await DB.getContact(currentId));
  } catch (e) {
    currentId = null;
    document.getElementById('mainArea').innerHTML = placeholder('Select a contact or add a new one');
  }
  return true;
}

// The window asks this before it closes: true lets it close.
window.crmConfirmClose = function () {
  return settleForm();
};

function clearDate() {
  const field = document.getElementById('fNextAction');
  // Setting the empty value over an empty value leaves half-typed parts in
  // place, so the field first takes a whole date.
  field.value = '2000-01-01';
  field.value = '';
  field.focus();
}

// A field does not always show the stored text exactly (a one-line field drops
// line breaks, an e-mail field trims spaces, a text area turns CR LF into LF):
// a field left as it was sends the stored text. The date field's value is a
// whole date or nothing, and that is what is sent.
function sentValue(id) {
  const now = document.getElementById(id).value;
  if (id === 'fNextAction' || formLoaded === null || formStored === null || now !== formLoaded[id]) return now;
  return formStored[id];
}

// Follow-up dates the form accepts: the empty date field shows today greyed, and
// the Up key in an empty year gives the year 1, so neither is taken as meant.
const EARLIEST_DATE = '1900-01-01';
const LATEST_DATE = '2200-12-31';

// Why a reminder cannot be stored as it is, or null.
function reminderProblem(date, what) {
  if (date === '') return what.trim() === '' ? null : 'Pick a date for this reminder, or clear what to do';
  if (date < EARLIEST_DATE || date > LATEST_DATE) return 'Pick a date from 1900 to 2200 for this reminder';
  return null;
}

// Sends the form; the contact's id once stored, else null (a toast says why
// and the form keeps everything typed). Leaves the form marked as unchanged.
async function storeForm() {
  const contact = { id: currentId === null ? 0 : currentId };
  for (const id of FORM_FIELDS) contact[FORM_KEYS[id]] = sentValue(id);
  if (contact.name.trim() === '') {
    showToast('Enter a name');
    return null;
  }
  // A half-typed date reads as empty: sent, it would delete the follow-up.
  if (document.getElementById('fNextAction').validity.badInput) {
    showToast('Next action date is not a whole date: finish it or Clear it');
    return null;
  }
  // Only a reminder edited now is checked: one stored earlier without a date it can
  // hold (by an older version or another tool) does not stand in the way of other changes.
  const reminderEdited = formLoaded === null ||
    ['fNextAction', 'fNextNote'].some(function (id) { return document.getElementById(id).value !== formLoaded[id]; });
  const refused = reminderEdited ? reminderProblem(contact.next_action, contact.next_action_note) : null;
  if (refused !== null) {
    showToast(refused, 4000);
    document.getElementById('fNextAction').focus();
    return null;
  }
  const sent = formValues();
  let id;
  try {
    id = await DB.saveContact(contact);
  } catch (e) {
    showToast(errorText(e) || 'Save failed');
    return null;
  }
  currentId = id;
  formLoaded = sent;
  formLoadedName = contact.name;
  showToast('Contact saved');
  return id;
}

// The list, Today and the contact are asked for together: the native side
// works out each answer while the page draws the one before it.
async function saveContact() {
  const id = await storeForm();
  if (id === null) return;
  const list = fetchList();
  const today = fetchToday();
  const log = DB.getInteractions(id);
  log.catch(function () {}); // a failure is shown where the log is drawn
  const opened = loadContact(id, false, log);
  await loadList(list);
  await loadToday(today);
  await opened;
}

// "Maya Thornton and their 3 notes".
function deleteSubject(name, notes) {
  const who = name.trim() === '' ? 'this contact' : name.trim();
  if (notes === null || notes === 0) return who;
  return who + ' and their ' + plural(notes, 'note', 'notes');
}

async function deleteContact(id) {
  let notes = null;
  try {
    notes = Number(await DB.countInteractions(id));
  } catch (e) {
    notes = null;
  }
  const answer = await askUser('Delete contact', 'Delete ' + deleteSubject(formLoadedName, notes) + '?', [
    { label: 'Cancel', value: false, cls: 'btn-secondary' },
    { label: 'Delete', value: true, cls: 'btn-danger btn-strong' }
  ], false, false);
  if (!answer) return;
  try {
    await DB.deleteContact(id);
  } catch (e) {
    showToast('Delete failed');
    return;
  }
  currentId = null;
  formLoaded = null;
  document.getElementById('mainArea').innerHTML = placeholder('Contact deleted');
  await loadList();
  await loadToday();
  showToast('Deleted', UNDO_TOAST_MS, { label: 'Undo', run: function () { undoDelete(id); } });
}

// Brings the contact back with its id and whole log; it opens again where the delete left its placeholder.
async function undoDelete(id) {
  try {
    await DB.undoDeleteContact(id);
  } catch (e) {
    showToast('Undo failed: ' + errorText(e), 10000);
    return;
  }
  showToast('Delete undone');
  await loadList();
  await loadToday();
  if (currentView === 'contacts' && currentId === null && document.getElementById('fName') === null) {
    await loadContact(id, true);
  }
}

async function addNote() {
  const note = document.getElementById('fNewNote').value.trim();
  if (note === '') {
    showToast('Write a note first');
    return;
  }
  try {
    await DB.addInteraction(currentId, note, false);
  } catch (e) {
    showToast('Failed');
    return;
  }
  const input = document.getElementById('fNewNote');
  if (input) input.value = '';
  showToast('Logged');
  loadInteractions(currentId);
  loadToday();
  loadList();
}

// The log shows the newest notes at once and older ones a page at a time, on demand.
const LOG_FIRST = 30;
const LOG_MORE = 15;
const LOG_MOST = 1000;
// The open contact's log as drawn: { id, notes, total }, or null.
let logView = null;

// asked: the newest notes, already asked for. A log drawn again (after a note
// is logged, edited or deleted) shows as many notes as it showed before.
async function loadInteractions(id, asked) {
  const box = document.getElementById('intBox');
  if (!box) return;
  const before = logView !== null && logView.id === Number(id) ? logView.notes.length : 0;
  const limit = Math.min(LOG_MOST, Math.max(LOG_FIRST, before));
  let log;
  let total;
  try {
    log = await (asked && limit === LOG_FIRST ? asked : DB.getInteractions(id, 0, limit));
    // Only a full page can have more behind it.
    total = Array.isArray(log) && log.length === limit ? Number(await DB.countInteractions(id)) : null;
  } catch (e) {
    log = null;
  }
  if (!Array.isArray(log)) log = [];
  // Another contact opened while this answer was on its way: its own load draws the log.
  if (box !== document.getElementById('intBox') || Number(currentId) !== Number(id)) return;
  logView = { id: Number(id), notes: log, total: total === null || total === undefined ? log.length : total };
  drawLog(box);
}

function drawLog(box) {
  const v = logView;
  if (v.notes.length === 0) {
    box.innerHTML = '<em style="color:var(--faint)">No interactions logged yet.</em>';
    return;
  }
  const more = Math.min(LOG_MORE, v.total - v.notes.length);
  box.innerHTML = v.notes.map(function (i) {
    const id = Number(i.id);
    return '<div class="log-row" data-note="' + id + '"><span class="log-note">' + esc(i.note) + '</span>' +
      '<span class="when">' + esc(localTime(i.created_at)) + '</span><span class="log-acts">' +
      '<button class="log-btn" title="Edit this note" aria-label="Edit note" onclick="editNote(' + id + ')">✎</button>' +
      '<button class="log-btn" title="Delete this note" aria-label="Delete note" onclick="deleteNote(' + id +
      ')">✕</button></span></div>';
  }).join('') + (more > 0 ? '<button class="btn btn-secondary btn-sm log-more" onclick="showOlderNotes()">Show ' +
    plural(more, 'older note', 'older notes') + '</button>' : '');
}

async function showOlderNotes() {
  const v = logView;
  const box = document.getElementById('intBox');
  if (v === null || box === null) return;
  let older;
  try {
    older = await DB.getInteractions(v.id, v.notes.length, LOG_MORE);
  } catch (e) {
    showToast('Could not read older notes');
    return;
  }
  if (logView !== v || !Array.isArray(older)) return;
  v.notes = v.notes.concat(older);
  drawLog(box);
  const next = box.querySelector('.log-more');
  const first = box.querySelectorAll('.log-row')[v.notes.length - older.length];
  if (next !== null) next.focus();
  else if (first) first.querySelector('.log-btn').focus();
}

function findNote(noteId) {
  return logView === null ? undefined : logView.notes.find(function (i) { return Number(i.id) === noteId; });
}

// A stored UTC time moved to another local day, at the same local time of day.
function movedTime(stored, day) {
  const m = STORED_TIME.exec(text(stored));
  const d = m === null ? new Date(0) : new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0)));
  const [y, mo, da] = day.split('-').map(Number);
  const moved = new Date(y, mo - 1, da, d.getHours(), d.getMinutes(), d.getSeconds());
  return moved.getUTCFullYear() + '-' + pad(moved.getUTCMonth() + 1, 2) + '-' + pad(moved.getUTCDate(), 2) + ' ' +
    pad(moved.getUTCHours(), 2) + ':' + pad(moved.getUTCMinutes(), 2) + ':' + pad(moved.getUTCSeconds(), 2);
}

// A note's row becomes its editor: the text and the day it was logged (for a note logged late).
function editNote(noteId) {
  const note = findNote(noteId);
  const row = document.querySelector('#intBox .log-row[data-note="' + noteId + '"]');
  if (note === undefined || row === null) return;
  const open = document.querySelector('#intBox .log-edit');
  if (open !== null) drawLog(document.getElementById('intBox'));
  const again = document.querySelector('#intBox .log-row[data-note="' + noteId + '"]');
  again.outerHTML = '<div class="log-edit" data-note="' + noteId + '">' +
    '<textarea id="logEditText" aria-label="Note" rows="2">\n' + esc(note.note) + '</textarea>' +
    '<div class="log-edit-row"><input id="logEditDate" type="date" aria-label="Logged on" min="' + EARLIEST_DATE +
    '" max="' + LATEST_DATE + '" value="' + esc(localTime(note.created_at, true)) + '">' +
    '<button class="btn btn-primary btn-sm" onclick="saveNote(' + noteId + ')">Save note</button>' +
    '<button class="btn btn-secondary btn-sm" onclick="cancelNoteEdit()">Cancel</button></div></div>';
  document.getElementById('logEditText').focus();
}

function cancelNoteEdit() {
  const box = document.getElementById('intBox');
  if (box !== null && logView !== null) drawLog(box);
}

async function saveNote(noteId) {
  const note = findNote(noteId);
  const textField = document.getElementById('logEditText');
  const dateField = document.getElementById('logEditDate');
  if (note === undefined || textField === null) return;
  const typed = textField.value;
  const day = dateField.value;
  if (typed.trim() === '') {
    showToast('Write a note first');
    return;
  }
  if (dateField.validity.badInput || day === '' || day < EARLIEST_DATE || day > LATEST_DATE) {
    showToast('Pick a date from 1900 to 2200 for this note');
    dateField.focus();
    return;
  }
  // Unchanged, the text and the time go back exactly as stored.
  const sentText = typed === textField.defaultValue ? note.note : typed;
  const sentTime = day === localTime(note.created_at, true) ? text(note.created_at) : movedTime(note.created_at, day);
  try {
    await DB.editInteraction(noteId, sentText, sentTime);
  } catch (e) {
    showToast('Could not save the note: ' + errorText(e), 6000);
    return;
  }
  showToast('Note saved');
  const id = logView.id;
  await loadInteractions(id);
  loadToday();
}

async function deleteNote(noteId) {
  const note = findNote(noteId);
  if (note === undefined) return;
  const short = text(note.note).trim();
  const quoted = short.length > 60 ? short.slice(0, 57) + '…' : short;
  const answer = await askUser('Delete note', 'Delete the note “' + quoted + '” of ' + localTime(note.created_at, true) + '?', [
    { label: 'Cancel', value: false, cls: 'btn-secondary' },
    { label: 'Delete note', value: true, cls: 'btn-danger btn-strong' }
  ], false, false);
  if (!answer || logView === null) return;
  const id = logView.id;
  try {
    await DB.deleteInteraction(noteId);
  } catch (e) {
    showToast('Could not delete the note: ' + errorText(e), 6000);
    return;
  }
  showToast('Note deleted');
  // One fewer note to show than before.
  logView.notes = logView.notes.filter(function (i) { return Number(i.id) !== noteId; });
  await loadInteractions(id);
  loadToday();
}

// ---- Business details and export -------------------------------------------

function prefillBiz() {
  document.getElementById('bizName').value = text(bizData && bizData.name);
  document.getElementById('bizEmail').value = text(bizData && bizData.email);
  document.getElementById('bizPhone').value = text(bizData && bizData.phone);
}

// Filled from the saved values at every opening: a cancelled edit is gone.
function openBizModal() {
  prefillBiz();
  openDialog(document.getElementById('bizModal'), leaveBizModal);
}

function bizChanged() {
  return ['name', 'email', 'phone'].some(function (k) {
    return document.getElementById('biz' + k[0].toUpperCase() + k.slice(1)).value !== text(bizData && bizData[k]);
  });
}

// Escape and a click outside: typing not yet saved is asked about first, as in the contact form.
async function leaveBizModal() {
  if (!bizChanged()) {
    closeBizModal();
    return;
  }
  const answer = await askUnsaved('Your business details have changes that are not saved.');
  if (answer === 'discard') closeBizModal();
  else if (answer === 'save') saveBiz();
}

function closeBizModal() {
  closeDialog(document.getElementById('bizModal'));
}

async function saveBiz() {
  const business = {
    name: document.getElementById('bizName').value,
    email: document.getElementById('bizEmail').value,
    phone: document.getElementById('bizPhone').value
  };
  try {
    await DB.saveBusiness(business);
  } catch (e) {
    showToast('Save failed');
    return;
  }
  bizData.name = business.name;
  bizData.email = business.email;
  bizData.phone = business.phone;
  closeBizModal();
  showToast('Saved');
}

function exportCSV() {
  DB.exportCsv().then(function (path) {
    if (path) showToast('Saved: ' + path);
    else showToast('Export cancelled');
  }, function (e) {
    showToast('Export failed: ' + e, 10000);
  });
}

// ---- Import, backup and restore --------------------------------------------

let importPreview = null;

// Everything the page shows, fetched again after the store changed as a
// whole (an import, its undo, a restore). An open contact that is gone
// gives way to the placeholder.
async function reloadEverything() {
  await init();
  if (currentId === null) return;
  try {
    renderForm(await DB.getContact(currentId));
  } catch (e) {
    currentId = null;
    document.getElementById('mainArea').innerHTML = placeholder('Select a contact or add a new one');
  }
}

function plural(n, one, many) {
  return n + ' ' + (n === 1 ? one : many);
}

// The Import button: the imports of this run that can still be undone, when
// there are any, with the way to a new file; else the file dialog at once.
async function openImport() {
  let batches = [];
  try {
    batches = await DB.listImports();
  } catch (e) {
    batches = [];
  }
  if (batches.length === 0) {
    importContacts();
    return;
  }
  renderImportBatches(batches);
  openDialog(document.getElementById('importsModal'), closeImportsModal, document.getElementById('importChoose'));
}

function renderImportBatches(batches) {
  const list = document.getElementById('importBatches');
  list.innerHTML = batches.map(function (b) {
    const what = [plural(b.added, 'contact added', 'contacts added')];
    if (b.updated > 0) what.push(plural(b.updated, 'contact filled in', 'contacts filled in'));
    return '<li><span>' + esc(b.file) + ': ' + esc(what.join(', ')) + '</span>' +
      '<button class="btn btn-secondary btn-sm" data-batch="' + esc(b.batch) + '">Undo</button></li>';
  }).join('');
  list.querySelectorAll('button[data-batch]').forEach(function (b) {
    b.addEventListener('click', function () {
      closeImportsModal();
      undoImport(Number(b.dataset.batch));
    });
  });
}

function closeImportsModal() {
  closeDialog(document.getElementById('importsModal'));
}

// Waits for a preview or commit that runs on the native side's own thread.
// Past half a second it shows how far the reading is; a preview can be
// cancelled from there.
// A commit holds the store until it is written: its dialog opens at once, so
// that nothing else is asked of the store meanwhile.
async function withImportProgress(promise, writing) {
  const modal = document.getElementById('importWaitModal');
  let shownAfter = writing ? performance.now() : null;
  let done = false;
  promise.then(function () { done = true; }, function () { done = true; });
  if (writing) {
    document.getElementById('importWaitTitle').textContent = 'Importing…';
    document.getElementById('importWaitCancel').style.display = 'none';
    document.getElementById('importWaitBar').value = 0;
    document.getElementById('importWaitText').textContent = '';
    openDialog(modal, function () {}, null);
  }
  const watch = (async function () {
    while (!done) {
      await new Promise(function (resolve) { setTimeout(resolve, 100); });
      if (done) break;
      let p = null;
      try {
        p = await DB.importProgress();
      } catch (e) {
        p = null;
      }
      if (p === null || done) continue;
      if (shownAfter === null) shownAfter = performance.now() + 400;
      if (performance.now() < shownAfter) continue;
      document.getElementById('importWaitTitle').textContent = writing ? 'Importing…' : 'Reading the file…';
      document.getElementById('importWaitCancel').style.display = writing ? 'none' : '';
      const bar = document.getElementById('importWaitBar');
      bar.value = p.total > 0 ? Math.min(1, p.done / p.total) : 0;
      document.getElementById('importWaitText').textContent =
        'Line ' + p.done.toLocaleString() + ' of ' + p.total.toLocaleString();
      if (!modal.classList.contains('open')) {
        openDialog(modal, writing ? function () {} : cancelImportPreview,
          writing ? null : document.getElementById('importWaitCancel'));
      }
    }
  })();
  try {
    return await promise;
  } finally {
    await watch;
    if (modal.classList.contains('open')) closeDialog(modal);
  }
}

function cancelImportPreview() {
  DB.importCancel().catch(function () {});
}

async function importContacts() {
  let p;
  try {
    p = await withImportProgress(DB.importPreview(), false);
  } catch (e) {
    if (String(e) === 'the preview was cancelled') showToast('Import cancelled');
    else showToast('Import failed: ' + e, 10000);
    return;
  }
  if (p === null || p === undefined) return;
  importPreview = p;
  renderImportPreview(p);
  const go = document.getElementById('importGo');
  openDialog(document.getElementById('importModal'), closeImportModal, go.disabled ? null : go);
}

const IMPORT_COLUMNS = [['name', 'Name'], ['company', 'Company'], ['email', 'Email'], ['phone', 'Phone'],
  ['address', 'Address'], ['tags', 'Tags'], ['notes', 'Notes']];
const NAME_FROM = { company: 'name from company', email: 'name from e-mail', phone: 'name from phone' };
const DUPLICATE_CHOICES = [['skip', 'Skip'], ['import', 'Import anyway'], ['update', 'Fill in what is missing']];

// A record's name, marked when it was taken from another field.
function importName(r) {
  const marker = NAME_FROM[r.name_from];
  return esc(text(r.name)) + (marker ? ' <span class="import-name-from">(' + marker + ')</span>' : '');
}

function importCell(r, key) {
  const v = text(r[key]);
  return '<td title="' + esc(v) + '">' + (key === 'name' ? importName(r) : esc(v)) + '</td>';
}

function renderImportPreview(p) {
  document.getElementById('importFile').textContent = p.file + ' (' + (p.format === 'vcard' ? 'vCard' : 'CSV') + ')';
  const parts = [plural(p.new, 'new', 'new')];
  if (p.duplicates > 0) parts.push(plural(p.duplicates, 'duplicate', 'duplicates'));
  if (p.invalid > 0) parts.push(plural(p.invalid, 'without a name, e-mail or phone', 'without a name, e-mail or phone'));
  document.getElementById('importCounts').textContent =
    plural(p.total, 'contact', 'contacts') + ' in the file: ' + parts.join(', ') + '.';

  const notKept = p.not_kept || [];
  document.getElementById('importNotKept').textContent = notKept.length === 0 ? '' :
    'Not kept, as this program has no place for them yet: ' + notKept.map(function (c) {
      return c.column + ' (' + plural(c.values, 'value', 'values') + ')';
    }).join(', ') + '.';

  const sample = p.sample || [];
  document.getElementById('importSample').innerHTML = sample.length === 0 ? '' :
    '<table class="import-table"><caption>' + (sample.length < p.total - p.invalid ? 'The first ' + sample.length +
    ' contacts, as they will be stored' : 'As they will be stored') + '</caption><thead><tr>' +
    IMPORT_COLUMNS.map(function (c) { return '<th>' + c[1] + '</th>'; }).join('') + '</tr></thead><tbody>' +
    sample.map(function (r) {
      return '<tr>' + IMPORT_COLUMNS.map(function (c) { return importCell(r, c[0]); }).join('') + '</tr>';
    }).join('') + '</tbody></table>';

  const problems = p.problems || [];
  document.getElementById('importProblems').innerHTML = problems.length === 0 ? '' :
    '<div class="import-problems-head">' + (problems.length >= 50 ? 'The first 50 problems' : 'Problems') + '</div><ul>' +
    problems.map(function (q) { return '<li>Line ' + esc(q.line) + ': ' + esc(q.message) + '</li>'; }).join('') + '</ul>';

  document.getElementById('importDups').style.display = p.duplicates > 0 ? '' : 'none';
  document.querySelector('input[name="importDups"][value="skip"]').checked = true;
  renderDuplicateRows(p);
  updateImportButton();
}

function describeKnown(k) {
  const where = k.id !== undefined ? 'here' : 'line ' + k.line + ' of the file';
  return esc(k.name) + ' <span class="import-name-from">(' + where + ')</span>' +
    [k.company, k.email, k.phone].filter(Boolean).map(function (v) { return '<br>' + esc(v); }).join('');
}

// Each listed duplicate beside the contact it matches, with its own choice.
function renderDuplicateRows(p) {
  const rows = p.duplicate_rows || [];
  const more = p.duplicates - rows.length;
  document.getElementById('importDupRows').innerHTML = rows.length === 0 ? '' :
    '<table class="dup-table"><thead><tr><th>Line</th><th>In the file</th><th>Matches</th><th>Same</th>' +
    '<th>Do</th></tr></thead><tbody>' +
    rows.map(function (d) {
      const r = d.record;
      return '<tr data-line="' + esc(d.line) + '"><td>' + esc(d.line) + '</td><td>' + importName(r) +
        [r.company, r.email, r.phone].filter(Boolean).map(function (v) { return '<br>' + esc(v); }).join('') +
        '</td><td>' + describeKnown(d.match) + '</td><td>' + (d.by === 'email' ? 'e-mail' : 'phone and name') +
        '</td><td><select aria-label="For line ' + esc(d.line) + '">' +
        DUPLICATE_CHOICES.map(function (c) { return '<option value="' + c[0] + '">' + c[1] + '</option>'; }).join('') +
        '</select></td></tr>';
    }).join('') + '</tbody>' + (more > 0 ? '<caption>' + plural(more, 'more follows', 'more follow') +
    ' the choice above</caption>' : '') + '</table>';
  document.querySelectorAll('#importDupRows select').forEach(function (s) {
    s.addEventListener('change', updateImportButton);
  });
}

function setAllDuplicates(choice) {
  document.querySelectorAll('#importDupRows select').forEach(function (s) { s.value = choice; });
  updateImportButton();
}

function duplicateChoices() {
  return Array.from(document.querySelectorAll('#importDupRows tr[data-line]')).map(function (tr) {
    return { line: Number(tr.dataset.line), choice: tr.querySelector('select').value };
  });
}

// How many contacts the import adds and how many it fills in, as chosen.
function importCount() {
  const p = importPreview;
  if (p === null) return { add: 0, update: 0 };
  const all = document.querySelector('input[name="importDups"]:checked').value;
  const choices = duplicateChoices();
  const rest = p.duplicates - choices.length;
  let add = p.new + (all === 'import' ? rest : 0);
  let update = all === 'update' ? rest : 0;
  choices.forEach(function (c) {
    if (c.choice === 'import') add += 1;
    if (c.choice === 'update') update += 1;
  });
  return { add: add, update: update };
}

function updateImportButton() {
  const n = importCount();
  const go = document.getElementById('importGo');
  go.disabled = n.add === 0 && n.update === 0;
  const parts = [];
  if (n.add > 0) parts.push('Import ' + plural(n.add, 'contact', 'contacts'));
  if (n.update > 0) parts.push((n.add > 0 ? 'fill in ' : 'Fill in ') + n.update);
  go.textContent = parts.length === 0 ? 'Nothing to import' : parts.join(' and ');
}

function closeImportModal() {
  importPreview = null;
  closeDialog(document.getElementById('importModal'));
}

async function commitImport() {
  const p = importPreview;
  if (p === null) return;
  const go = document.getElementById('importGo');
  if (go.disabled) return;
  go.disabled = true;
  const duplicates = document.querySelector('input[name="importDups"]:checked').value;
  const choices = duplicateChoices();
  closeImportModal();
  let r;
  try {
    r = await withImportProgress(DB.importCommit(p.token, duplicates, choices), true);
  } catch (e) {
    showToast('Import failed: ' + e, 10000);
    return;
  }
  await reloadEverything();
  let message = 'Imported ' + plural(r.added, 'contact', 'contacts');
  if (r.updated > 0) message += ', filled in ' + r.updated;
  showToast(message, 15000, { label: 'Undo', run: function () { undoImport(r.batch); } });
}

async function undoImport(batch) {
  let r;
  try {
    r = await DB.undoImport(batch);
  } catch (e) {
    showToast('Undo failed: ' + e, 10000);
    return;
  }
  await reloadEverything();
  let message = 'Import undone: ' + plural(r.removed, 'contact', 'contacts') + ' removed';
  if (r.restored > 0) message += ', ' + r.restored + ' emptied again';
  showToast(message);
}

function openBackupModal() {
  openDialog(document.getElementById('backupModal'), closeBackupModal, document.getElementById('backupGo'));
}

function closeBackupModal() {
  closeDialog(document.getElementById('backupModal'));
}

async function makeBackup() {
  closeBackupModal();
  if (!(await settleFormInPlace())) return;
  let path;
  try {
    path = await DB.backupDatabase();
  } catch (e) {
    showToast('Backup failed: ' + e, 10000);
    return;
  }
  if (path) showToast('Backup saved: ' + path, 6000);
  else showToast('Backup cancelled');
}

let restorePreview = null;

// The chosen backup is read and checked first; nothing is replaced until the
// user has seen what it holds beside what is here and said so.
async function restoreBackup() {
  closeBackupModal();
  if (!(await settleFormInPlace())) return;
  let p;
  try {
    p = await DB.restorePreview();
  } catch (e) {
    showToast('Restore failed: ' + e, 12000);
    return;
  }
  if (p === null || p === undefined) return;
  restorePreview = p;
  renderRestorePreview(p);
  openDialog(document.getElementById('restoreModal'), closeRestoreModal, document.getElementById('restoreCancel'));
}

function renderRestorePreview(p) {
  document.getElementById('restoreFile').textContent = p.file;
  const rows = [
    ['Contacts', function (s) { return String(s.contacts); }],
    ['Notes', function (s) { return String(s.notes); }],
    ['Newest note', function (s) { return s.newest_note ? localTime(s.newest_note, true) : '—'; }],
  ];
  document.getElementById('restoreCompare').innerHTML = rows.map(function (r) {
    return '<tr><th scope="row">' + r[0] + '</th><td>' + esc(r[1](p.backup)) + '</td><td>' + esc(r[1](p.current)) +
      '</td></tr>';
  }).join('');
}

function closeRestoreModal() {
  restorePreview = null;
  closeDialog(document.getElementById('restoreModal'));
}

async function commitRestore() {
  const p = restorePreview;
  if (p === null) return;
  closeRestoreModal();
  let r;
  try {
    r = await DB.restoreCommit(p.token);
  } catch (e) {
    showToast('Restore failed: ' + e, 12000);
    return;
  }
  await reloadEverything();
  showToast('Restored ' + plural(r.contacts, 'contact', 'contacts') + '. The data from before is in ' + r.safety_copy, 15000);
}

// ---- Dialogs ---------------------------------------------------------------

// Every in-page dialog is a `.modal-bg` backdrop holding its `.modal`, opened
// with openDialog and closed with closeDialog. While one is open it keeps the
// focus: it starts on its first field, Tab cycles inside it, Escape and a
// click on the backdrop call its cancel function, and closing gives the focus
// back to the control that had it before.
const openDialogs = [];

function focusablesIn(root) {
  return Array.prototype.filter.call(
    root.querySelectorAll('button, input, select, textarea, a[href], [tabindex]'),
    function (el) { return el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0; });
}

function focusFirstIn(root) {
  const first = focusablesIn(root)[0];
  if (first) first.focus();
}

function topDialog() {
  return openDialogs.length === 0 ? null : openDialogs[openDialogs.length - 1];
}

// cancel: what Escape and a click outside do, usually the dialog's own Cancel.
// first: the element to focus, when it is not the dialog's first control.
function openDialog(bg, cancel, first) {
  if (openDialogs.some(function (d) { return d.bg === bg; })) return;
  openDialogs.push({ bg: bg, cancel: cancel, opener: document.activeElement });
  bg.classList.add('open');
  if (first) first.focus();
  else focusFirstIn(bg);
}

function closeDialog(bg) {
  bg.classList.remove('open');
  const i = openDialogs.findIndex(function (d) { return d.bg === bg; });
  if (i < 0) return;
  const opener = openDialogs.splice(i, 1)[0].opener;
  const next = topDialog();
  if (next !== null && !next.bg.contains(opener)) {
    focusFirstIn(next.bg);
  } else if (opener && opener !== document.body && opener.isConnected && typeof opener.focus === 'function') {
    opener.focus();
  }
}

// Tab and Shift+Tab wrap around inside the open dialog.
function trapTab(e, d) {
  const items = focusablesIn(d.bg);
  if (items.length === 0) {
    e.preventDefault();
    return;
  }
  const at = items.indexOf(document.activeElement);
  if (e.shiftKey && at <= 0) {
    e.preventDefault();
    items[items.length - 1].focus();
  } else if (!e.shiftKey && (at < 0 || at === items.length - 1)) {
    e.preventDefault();
    items[0].focus();
  }
}

// A press and release both on the backdrop: a drag that starts in a field and
// ends outside the dialog does not close it.
let pressedOnBackdrop = null;
document.addEventListener('mousedown', function (e) {
  const d = topDialog();
  pressedOnBackdrop = d !== null && e.target === d.bg ? d.bg : null;
});
document.addEventListener('click', function (e) {
  const d = topDialog();
  if (d !== null && e.target === d.bg && pressedOnBackdrop === d.bg) d.cancel();
  pressedOnBackdrop = null;
});
// Focus that leaves the open dialog (a click on the page behind it through
// script, a row redrawn under it) is taken back.
document.addEventListener('focusin', function (e) {
  const d = topDialog();
  if (d !== null && !d.bg.contains(e.target)) focusFirstIn(d.bg);
});

function openKeysModal() {
  openDialog(document.getElementById('keysModal'), closeKeysModal);
}

function closeKeysModal() {
  closeDialog(document.getElementById('keysModal'));
}

// ---- Keyboard ----------------------------------------------------------------

function focusSearch() {
  if (currentView !== 'contacts') showView('contacts');
  const sidebar = document.getElementById('sidebar');
  if (isNarrow() && !sidebar.classList.contains('open')) toggleSidebar();
  const box = document.getElementById('searchInput');
  box.focus();
  box.select();
}

// The list keeps one row in the Tab order (the open contact's, else the
// first); the arrow keys move between rows and Enter opens one.
function listRows() {
  return document.getElementById('contactList').querySelectorAll('.item');
}

function keepRowInTabOrder() {
  const rows = listRows();
  if (rows.length === 0) return;
  const box = document.getElementById('contactList');
  const current = box.querySelector('.item[tabindex="0"]');
  if (current !== null) return;
  (box.querySelector('.item.active') || rows[0]).tabIndex = 0;
}

// keepScroll: the row is focused where it is drawn, without scrolling to it.
function focusRow(row, keepScroll) {
  const box = document.getElementById('contactList');
  box.querySelectorAll('.item[tabindex="0"]').forEach(function (r) { r.tabIndex = -1; });
  row.tabIndex = 0;
  row.focus({ preventScroll: Boolean(keepScroll) });
}

// Moves by place in the whole filtered list: the row is drawn there first.
function onListKey(e) {
  const row = e.target.closest ? e.target.closest('.item') : null;
  if (row === null || e.ctrlKey || e.altKey || e.metaKey || listView === null) return;
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    row.click();
    return;
  }
  const at = Number(row.getAttribute('data-index'));
  const page = Math.max(1, Math.floor(document.getElementById('contactList').clientHeight / listRowHeight()) - 1);
  const moves = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: listView.list.length - 1,
    PageDown: at + page, PageUp: at - page };
  if (!Object.prototype.hasOwnProperty.call(moves, e.key)) return;
  e.preventDefault();
  const index = Math.max(0, Math.min(listView.list.length - 1, moves[e.key]));
  revealListIndex(index);
  const next = document.querySelector('#contactList .item[data-index="' + index + '"]');
  if (next !== null) focusRow(next);
}

// Today's rows: each name is a button in the Tab order; Up and Down move
// between the rows of both cards.
function onTodayKey(e) {
  const main = e.target.classList && e.target.classList.contains('trow__main') ? e.target : null;
  if (main === null || e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    main.click();
    return;
  }
  if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
  e.preventDefault();
  const all = Array.prototype.slice.call(document.querySelectorAll('#todayGrid .trow__main'));
  const next = all[all.indexOf(main) + (e.key === 'ArrowDown' ? 1 : -1)];
  if (next) next.focus();
}

// Enter in a one-line field saves the form it belongs to.
function isOneLineField(el) {
  return el.tagName === 'INPUT' && el.type !== 'button' && el.type !== 'checkbox';
}

function onPageKey(e) {
  if (e.isComposing) return;
  const d = topDialog();
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const ctrl = e.ctrlKey && !e.altKey && !e.metaKey;

  const noteEditor = d === null && e.target.closest ? e.target.closest('#intBox .log-edit') : null;
  if (e.key === 'Escape') {
    if (noteEditor !== null) {
      e.preventDefault();
      cancelNoteEdit();
    } else if (d !== null) {
      e.preventDefault();
      d.cancel();
    } else if (document.getElementById('sidebar').classList.contains('open')) {
      e.preventDefault();
      toggleSidebar();
    }
    return;
  }
  // Shift+Tab arrives as ISO_Left_Tab, which the web view names "Unidentified".
  if ((e.key === 'Tab' || e.keyCode === 9) && !e.ctrlKey && !e.altKey && d !== null) {
    trapTab(e, d);
    return;
  }
  if (ctrl && (key === '?' || (e.shiftKey && e.code === 'Slash'))) {
    e.preventDefault();
    if (d === null) openKeysModal();
    return;
  }
  if (ctrl && key === 's') {
    e.preventDefault();
    if (d !== null && d.bg.id === 'bizModal') saveBiz();
    else if (d === null && document.getElementById('fName') !== null) saveContact();
    return;
  }
  if (ctrl && (key === 'n' || key === 'f')) {
    e.preventDefault();
    if (d !== null) return;
    if (key === 'n') newContact();
    else focusSearch();
    return;
  }
  if (e.key === 'Enter' && !e.ctrlKey && !e.altKey && !e.shiftKey && isOneLineField(e.target)) {
    if (noteEditor !== null) {
      e.preventDefault();
      saveNote(Number(noteEditor.getAttribute('data-note')));
    } else if (d !== null && d.bg.id === 'bizModal') {
      e.preventDefault();
      saveBiz();
    } else if (d === null && e.target.id !== 'fNewNote' && document.getElementById('mainArea').contains(e.target)) {
      e.preventDefault();
      saveContact();
    }
    return;
  }
  onTodayKey(e);
}

document.addEventListener('keydown', onPageKey);

init();
