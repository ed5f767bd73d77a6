// The contact list: search, the All / Follow-ups tabs, the sort, and the rows
// themselves, drawn as a virtual list; on the narrow layout it is a drawer.
import { FIRST_STEPS, afterNextFrame, esc, readFailure, text, todayStr } from './helpers.js';
import * as state from './state.js';

const box = document.getElementById('contactList');
const searchInput = document.getElementById('searchInput');
const sortSel = document.getElementById('sortSel');
const sidebar = document.getElementById('sidebar');
const backdrop = document.getElementById('sidebarBackdrop');

let currentFilter = 'all';

export function toggleSidebar() {
  sidebar.classList.toggle('open');
  backdrop.classList.toggle('show');
}

// The narrow layout's width is one fact, kept in styles.css.
function isNarrow() {
  return getComputedStyle(document.documentElement).getPropertyValue('--narrow').trim() === '1';
}

function closeSidebarMobile() {
  if (!isNarrow()) return;
  sidebar.classList.remove('open');
  backdrop.classList.remove('show');
}

export function focusSearch() {
  if (state.currentView !== 'contacts') state.showView('contacts');
  if (isNarrow() && !sidebar.classList.contains('open')) toggleSidebar();
  searchInput.focus();
  searchInput.select();
}

// One collator for every sort: the web view's default locale and options,
// the same order as String.prototype.localeCompare without arguments.
const nameCollator = new Intl.Collator();

// What the search and the sort need from the contacts, worked out once per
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
  const contacts = state.allContacts();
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

// Newest first, worked out when first asked for.
function recentOrder(index) {
  if (index.byRecent === null) {
    index.byRecent = index.entries.slice().sort(function (a, b) { return Number(b.c.id) - Number(a.c.id); });
  }
  return index.byRecent;
}

export function applyFilter() {
  if (state.listError !== null) {
    listView = null;
    document.getElementById('cAll').textContent = '–';
    document.getElementById('cDue').textContent = '–';
    box.innerHTML = readFailure('Your contacts could not be read', state.listError);
    return;
  }
  const typed = searchInput.value;
  const q = fold(typed);
  const digits = PHONE_LIKE.test(typed) ? typed.replace(/\D/g, '') : '';
  const sort = sortSel.value;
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
  const contacts = state.allContacts();
  document.getElementById('cAll').textContent = contacts.length;
  document.getElementById('cDue').textContent = contactIndex().dueCount;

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
  const key = searchInput.value + '\u0000' + sortSel.value + '\u0000' + currentFilter;
  const sameQuery = listView !== null && listView.key === key;
  let space = box.firstElementChild;
  if (space === null || !space.classList.contains('vlist')) {
    box.innerHTML = '<div class="vlist"><div class="vlist-rows"></div></div>';
    space = box.firstElementChild;
  }
  listView = { list: list, key: key, today: todayStr(), open: state.currentId === null ? null : Number(state.currentId),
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
    '" data-index="' + index + '" tabindex="-1" role="button">' +
    '<div class="item-name"><span>' + (name === '' ? '(no name)' : esc(name)) + '</span>' +
    '<span class="item-chips">' + contactChip(c, v.today) + '</span></div>' +
    '<div class="item-sub">' + (sub === '' ? '—' : esc(sub)) + (tags === '' ? '' : ' · ' + esc(tags)) + '</div></div>';
}

// Draws the rows that the list's scroll position shows; nothing when they are drawn already.
function drawListRows() {
  const v = listView;
  if (v === null) return;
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

// Scrolls the list so that the contact's row is in view, if the list holds it.
function revealListRow(id) {
  if (listView === null) return;
  const n = Number(id);
  revealListIndex(listView.list.findIndex(function (c) { return Number(c.id) === n; }));
}

function revealListIndex(index) {
  if (listView === null || index < 0) return;
  const h = listRowHeight();
  if (index * h < box.scrollTop || (index + 1) * h > box.scrollTop + box.clientHeight) {
    box.scrollTop = Math.max(0, index * h - (box.clientHeight - h) / 2);
  }
  drawListRows();
}

// today: todayStr() as the list's drawing read it once for all its rows.
function contactChip(c, today) {
  const due = text(c.next_action);
  if (due === '') return '';
  if (due < today) return '<span class="chip chip-over">Overdue</span>';
  return '<span class="chip chip-due">Follow-up</span>';
}

// ---- Keyboard ----------------------------------------------------------------

// The list keeps one row in the Tab order (the open contact's, else the
// first); the arrow keys move between rows and Enter opens one.
function keepRowInTabOrder() {
  const rows = box.querySelectorAll('.item');
  if (rows.length === 0) return;
  const current = box.querySelector('.item[tabindex="0"]');
  if (current !== null) return;
  (box.querySelector('.item.active') || rows[0]).tabIndex = 0;
}

// keepScroll: the row is focused where it is drawn, without scrolling to it.
function focusRow(row, keepScroll) {
  box.querySelectorAll('.item[tabindex="0"]').forEach(function (r) { r.tabIndex = -1; });
  row.tabIndex = 0;
  row.focus({ preventScroll: Boolean(keepScroll) });
}

// Moves by place in the whole filtered list: the row is drawn there first.
function onListKey(e) {
  if (e.isComposing) return;
  const row = e.target.closest ? e.target.closest('.item') : null;
  if (row === null || e.ctrlKey || e.altKey || e.metaKey || listView === null) return;
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    row.click();
    return;
  }
  const at = Number(row.getAttribute('data-index'));
  const page = Math.max(1, Math.floor(box.clientHeight / listRowHeight()) - 1);
  const moves = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: listView.list.length - 1,
    PageDown: at + page, PageUp: at - page };
  if (!Object.prototype.hasOwnProperty.call(moves, e.key)) return;
  e.preventDefault();
  const index = Math.max(0, Math.min(listView.list.length - 1, moves[e.key]));
  revealListIndex(index);
  const next = box.querySelector('.item[data-index="' + index + '"]');
  if (next !== null) focusRow(next);
}

// ---- Wiring --------------------------------------------------------------------

searchInput.addEventListener('input', applyFilter);
sortSel.addEventListener('change', applyFilter);
document.querySelectorAll('.status-tab').forEach(function (tab) {
  tab.addEventListener('click', function () { setFilter(tab.getAttribute('data-f')); });
});
backdrop.addEventListener('click', toggleSidebar);
document.querySelector('.drawer-btn').addEventListener('click', toggleSidebar);
box.addEventListener('scroll', drawListRows);
box.addEventListener('keydown', onListKey);
box.addEventListener('click', function (e) {
  const row = e.target.closest ? e.target.closest('.item') : null;
  if (row !== null && box.contains(row)) state.notify('open-contact', { id: Number(row.dataset.id) });
});
window.addEventListener('resize', drawListRows);

// A list in view is drawn at once; behind Today it is drawn after the next
// frame, so that a Today drawn meanwhile reaches the screen first.
state.on('list', function () {
  if (state.currentView === 'contacts' || state.listError !== null) applyFilter();
  else afterNextFrame(function () {
    if (state.listUnparsed()) applyFilter();
  });
});

// A list fetched while hidden is drawn now; a drawn one had no height, so it drew only a few rows.
state.on('view', function (v) {
  if (v !== 'contacts') return;
  if (!state.listKnown) box.innerHTML = '<div class="empty-list">Loading…</div>';
  else if (state.listUnparsed()) applyFilter();
  else drawListRows();
});

// A list drawn with this contact open already marks its row.
state.on('contact-opened', function (id) {
  if (state.listUnparsed() || listView === null || listView.open !== Number(id)) applyFilter();
});
state.on('reveal', revealListRow);
state.on('form-shown', closeSidebarMobile);
