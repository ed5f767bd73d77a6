// The contact list: search, the All / Follow-ups tabs, the sort, and the rows
// themselves, drawn as a virtual list (their markup in list_template.js); on
// the narrow layout it is a drawer.
import { WINDOW_MAX_ROWS } from './contract.js';
import { afterNextFrame, readFailure, todayStr } from './helpers.js';
import { LIST_LOADING, LIST_SPACE, emptyList, listRow, waitingRow } from './list_template.js';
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

// A new search, tab or sort: the list asks for its first rows and starts at the top.
export function applyFilter() {
  state.listQuery.search = searchInput.value;
  state.listQuery.filter = currentFilter;
  state.listQuery.sort = sortSel.value;
  state.listRange.offset = 0;
  state.listRange.limit = Math.min(FETCH_MAX, rowsInView() + 2 * FETCH_MARGIN);
  askedFor = null;
  state.loadList();
}

function setFilter(f) {
  currentFilter = f;
  document.querySelectorAll('.status-tab').forEach(function (el) {
    el.classList.toggle('active', el.getAttribute('data-f') === f);
  });
  applyFilter();
}

// The list is virtual and windowed: its scroll range stands for every row the
// search and tab keep (rows of one fixed height, the count from the answer)
// from the first drawing, and only the rows in view and a few either side are
// in the document, drawn again as it scrolls. The page holds the rows of the
// latest answer only; rows it does not hold are asked for, with a margin
// either side, and drawn when they come.
const LIST_OVERSCAN = 10;
const FETCH_MARGIN = 40;
const FETCH_MAX = WINDOW_MAX_ROWS;
let listView = null;
let rowHeight = 0;
// A row to focus once it is drawn (the keyboard moved to a row not yet fetched).
let focusWanted = -1;
// A contact whose row the list is to scroll to once its place is known.
let revealWanted = null;

// One fact, kept in styles.css: the height of a list row.
function listRowHeight() {
  if (rowHeight === 0) {
    rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--list-row-height'));
  }
  return rowHeight;
}

function rowsInView() {
  return Math.ceil(Math.max(box.clientHeight, window.innerHeight) / listRowHeight());
}

// Draws the latest answer: the counts, and the rows in view.
function drawList() {
  const a = state.listAnswer;
  if (state.listError !== null) {
    listView = null;
    document.getElementById('cAll').textContent = '–';
    document.getElementById('cDue').textContent = '–';
    box.innerHTML = readFailure('Your contacts could not be read', state.listError);
    return;
  }
  if (a === null) return;
  document.getElementById('cAll').textContent = a.all;
  document.getElementById('cDue').textContent = a.due;
  if (a.matched === 0) {
    listView = null;
    // An empty store invites the first step; a search or tab that hides everyone says so.
    box.innerHTML = emptyList(a.all === 0);
    return;
  }
  // A new search, filter or sort starts at the top; a list fetched again after
  // a change keeps its place.
  const sameQuery = listView !== null && listView.key === a.key;
  let space = box.firstElementChild;
  if (space === null || !space.classList.contains('vlist')) {
    box.innerHTML = LIST_SPACE;
    space = box.firstElementChild;
  }
  listView = { answer: a, key: a.key, count: a.matched, today: todayStr(),
    open: state.currentId === null ? null : Number(state.currentId), first: -1, last: -1 };
  space.style.height = a.matched * listRowHeight() + 'px';
  if (!sameQuery) box.scrollTop = 0;
  if (revealWanted !== null && state.currentId !== null && Number(revealWanted) === Number(state.currentId) &&
      a.place >= 0) {
    revealWanted = null;
    scrollToIndex(a.place);
  }
  drawListRows();
}

// Draws the rows that the list's scroll position shows; nothing when they are
// drawn already. Rows not yet fetched are drawn empty and asked for.
function drawListRows(force) {
  const v = listView;
  if (v === null) return;
  const h = listRowHeight();
  const first = Math.max(0, Math.floor(box.scrollTop / h) - LIST_OVERSCAN);
  const last = Math.min(v.count, Math.ceil((box.scrollTop + box.clientHeight) / h) + LIST_OVERSCAN);
  if (first === v.first && last === v.last && !force) return;
  v.first = first;
  v.last = last;
  const a = v.answer;
  const rows = new Array(last - first);
  let missing = false;
  for (let i = first; i < last; i++) {
    const c = i >= a.offset && i < a.offset + a.rows.length ? a.rows[i - a.offset] : null;
    if (c === null) missing = true;
    rows[i - first] = c === null ? waitingRow(i) : listRow(c, i, v.open === Number(c.id), v.today);
  }
  const holder = box.firstElementChild.firstElementChild;
  // A row with the keyboard focus keeps it while it is drawn (also after opening it with Enter).
  const focused = document.activeElement;
  const focusedId = focused !== null && focused.parentNode === holder ? focused.getAttribute('data-id') : null;
  holder.style.transform = 'translateY(' + first * h + 'px)';
  holder.innerHTML = rows.join('');
  keepRowInTabOrder();
  const again = focusedId === null ? null : holder.querySelector('.item[data-id="' + focusedId + '"]');
  if (again !== null) focusRow(again, true);
  if (focusWanted >= 0) {
    const wanted = holder.querySelector('.item[data-index="' + focusWanted + '"]');
    if (wanted !== null) {
      focusWanted = -1;
      focusRow(wanted);
    }
  }
  if (missing) fetchAround(first, last);
}

// Asks for the rows from first to last with a margin either side, unless they
// are on their way, or were answered from there already (rows gone since the
// count was made are not asked for again and again).
let askedFor = null;

function fetchAround(first, last) {
  const offset = Math.max(0, first - FETCH_MARGIN);
  const key = state.listKey();
  if (state.listPending() && askedFor !== null && askedFor.key === key && askedFor.offset <= first &&
      askedFor.offset + askedFor.limit >= last) return;
  const a = listView.answer;
  if (!state.listPending() && a.key === key && a.offset === offset) return;
  state.listRange.offset = offset;
  state.listRange.limit = Math.min(FETCH_MAX, last - first + 2 * FETCH_MARGIN);
  askedFor = { key: key, offset: offset, limit: state.listRange.limit };
  state.loadList();
}

// Scrolls the list so that the row at index is in view.
function scrollToIndex(index) {
  const h = listRowHeight();
  if (index * h < box.scrollTop || (index + 1) * h > box.scrollTop + box.clientHeight) {
    box.scrollTop = Math.max(0, index * h - (box.clientHeight - h) / 2);
  }
}

// Scrolls the list to the contact's row: at once when it is drawn, else once its place is known.
function revealListRow(id) {
  if (listView === null) {
    revealWanted = id;
    return;
  }
  const row = box.querySelector('.item[data-id="' + Number(id) + '"]');
  if (row !== null) {
    scrollToIndex(Number(row.getAttribute('data-index')));
    drawListRows();
    return;
  }
  revealWanted = id;
  state.loadList();
}

function revealListIndex(index) {
  if (listView === null || index < 0) return;
  scrollToIndex(index);
  drawListRows();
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

// Focuses the row at index, drawing it there first; a row still being fetched is focused when it comes.
function focusIndex(index) {
  revealListIndex(index);
  const next = box.querySelector('.item[data-index="' + index + '"]');
  if (next !== null) focusRow(next);
  else focusWanted = index;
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
  const moves = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: listView.count - 1,
    PageDown: at + page, PageUp: at - page };
  if (!Object.prototype.hasOwnProperty.call(moves, e.key)) return;
  e.preventDefault();
  focusIndex(Math.max(0, Math.min(listView.count - 1, moves[e.key])));
}

// Down from the search box moves into the results: the first row in view.
function onSearchKey(e) {
  if (e.isComposing || e.key !== 'ArrowDown' || e.ctrlKey || e.altKey || e.metaKey || listView === null) return;
  e.preventDefault();
  focusIndex(Math.min(listView.count - 1, Math.ceil(box.scrollTop / listRowHeight())));
}

// ---- Wiring --------------------------------------------------------------------

searchInput.addEventListener('input', applyFilter);
searchInput.addEventListener('keydown', onSearchKey);
sortSel.addEventListener('change', applyFilter);
// Today's "show all": the whole list's tab of those rows.
state.on(state.TOPIC.SHOW_LIST, function (f) {
  searchInput.value = '';
  setFilter(f);
});
document.querySelectorAll('.status-tab').forEach(function (tab) {
  tab.addEventListener('click', function () { setFilter(tab.getAttribute('data-f')); });
});
backdrop.addEventListener('click', toggleSidebar);
document.querySelector('.drawer-btn').addEventListener('click', toggleSidebar);
box.addEventListener('scroll', function () { drawListRows(); });
box.addEventListener('keydown', onListKey);
box.addEventListener('click', function (e) {
  // The second click of a double click is not a choice: after one on a Today row, it
  // lands on whichever row the list has drawn under the pointer.
  if (e.detail > 1) return;
  const row = e.target.closest ? e.target.closest('.item') : null;
  if (row !== null && box.contains(row)) state.notify(state.TOPIC.OPEN_CONTACT, { id: Number(row.dataset.id) });
});
window.addEventListener('resize', function () { drawListRows(); });

// Whether the list's latest answer (or failure) is drawn.
let listDrawn = false;

export function drawNow() {
  listDrawn = true;
  drawList();
}

// A list in view is drawn at once; behind Today it is drawn after the next
// frame, so that a Today drawn meanwhile reaches the screen first.
// The list's index is asked for once, a moment after the frame that follows the
// list's first answer: making it at 100,000 contacts takes most of a core for
// over half a second, which the first frame's compositing should not share.
const INDEX_DELAY_MS = 1000;
let indexAsked = false;
state.on(state.TOPIC.LIST, function () {
  listDrawn = false;
  if (state.currentView === 'contacts' || state.listError !== null) drawNow();
  else afterNextFrame(function () {
    if (!listDrawn) drawNow();
  });
  if (!indexAsked) {
    indexAsked = true;
    afterNextFrame(function () { setTimeout(state.prepareList, INDEX_DELAY_MS); });
  }
});

// A list fetched while hidden is drawn now; a drawn one had no height, so it drew only a few rows.
state.on(state.TOPIC.VIEW, function (v) {
  if (v !== 'contacts') return;
  if (!state.listKnown) box.innerHTML = LIST_LOADING;
  else if (!listDrawn) drawNow();
  else drawListRows();
});

// The open contact's row is marked at once among the rows held.
state.on(state.TOPIC.CONTACT_OPENED, function (id) {
  if (!listDrawn) drawNow();
  else if (listView !== null && listView.open !== Number(id)) {
    listView.open = Number(id);
    drawListRows(true);
  }
});
state.on(state.TOPIC.REVEAL, revealListRow);
state.on(state.TOPIC.FORM_SHOWN, closeSidebarMobile);

// Resolves once no fetch of the list is on its way and its latest answer is drawn (for the test hook).
export function listSettled() {
  return new Promise(function (resolve) {
    (function check() {
      if (!state.listPending() && listDrawn) resolve();
      else setTimeout(check, 0);
    })();
  });
}
