// Today's Outreach: the follow-ups due and the contacts gone quiet, each row
// with its quick actions (e-mail, call, log that you reached out) and its
// moves (snooze a follow-up, "Not now" for a quiet contact): the behaviour,
// over the markup of today_template.js.
import { callTo, mailTo } from './address.js';
import { QUIET_DAYS } from './contract.js';
import { copyText } from './copy.js';
import { datePartsHint, datePartsValue, focusDateParts } from './date_parts.js';
import { DB } from './db.js';
import { actionOf, afterNextFrame, aimedClick, errorText, plural, readFailure, showDate, text, todayStr } from './helpers.js';
import * as state from './state.js';
import { NOT_NOW_KEY, PICK_KEY, SNOOZES } from './today_rows.js';
import { firstStart, todayCards, todayRow } from './today_template.js';
import { UNDO_TOAST_MS, showToast } from './toast.js';

// The rows whose ✓ is waiting for its answer ("due:ID" or "quiet:ID").
const touching = new Set();
// The grid's markup as last drawn, and whether it was the first steps of an empty store.
let renderedToday = null;
let drawnFirstStart = false;
// A card shows seven or eight rows (its body is 360 px high): a redraw draws this
// many of each card's rows at once and the others after the frame, a few per
// task, so that no redraw holds the page for longer than a frame.
const TODAY_ROWS_AT_ONCE = 8;
const TODAY_ROWS_PER_TASK = 25;
// The rows still to be drawn, { due: [markup], quiet: [markup] }, or null.
let todayRest = null;

const grid = document.getElementById('todayGrid');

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
  if (state.currentView === 'today') renderToday();
}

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

// Rows moved away (snoozed, "Not now"), left out until Today's next answer comes: key as touchKey.
const leaving = new Set();
// The row whose "Pick a date…" field is open (touchKey), or null.
let picking = null;

function withoutLeaving(items, clear) {
  if (leaving.size === 0) return items;
  return items.filter(function (item) { return !leaving.has(touchKey(item.id, clear)); });
}

// A row as the rows' state has it now.
function rowOf(item, clear) {
  const key = touchKey(item.id, clear);
  return todayRow(item, clear, { off: touching.has(key), held: heldRows.has(key), picking: picking === key });
}

// A card that lists fewer than there are leads to all of them in the list.
function moreOf(action, items, total) {
  return total > items.length ? { action: action, shown: items.length, total: total } : null;
}

// How many a card counts: all there are, less those moved away meanwhile.
function cardCount(items, total, clear) {
  return Math.max(Number(total) || 0, items.length) - (items.length - withoutLeaving(items, clear).length);
}

function renderToday() {
  const todayData = state.todayData;
  const followups = (todayData && todayData.followups) || [];
  const cold = (todayData && todayData.cold) || [];
  const dueShown = withoutLeaving(withHeldRows(followups, true), true);
  const coldShown = withoutLeaving(withHeldRows(cold, false), false);
  const dueCount = cardCount(followups, todayData && todayData.followups_total, true);
  const coldCount = cardCount(cold, todayData && todayData.cold_total, false);
  const more = { due: moreOf('show-due', followups, dueCount), quiet: moreOf('show-quiet', cold, coldCount) };

  const badge = document.getElementById('todayBadge');
  badge.textContent = dueCount;
  badge.classList.toggle('on', dueCount > 0);

  const dueRows = dueShown.map(function (f) { return rowOf(f, true); });
  const coldRows = coldShown.map(function (c) { return rowOf(c, false); });

  if (state.todayError !== null) {
    todayRest = null;
    renderedToday = readFailure('Today\'s outreach could not be read', state.todayError);
    drawnFirstStart = state.storeEmpty();
    grid.innerHTML = renderedToday;
    return;
  }
  const nobodyDue = dueShown.length === 0 && coldShown.length === 0;
  // Empty cards wait for the list, which tells whether anybody is stored at all.
  if (nobodyDue && !state.listKnown) return;
  // With nobody stored at all, the first step instead of two empty cards.
  const first = nobodyDue && state.storeEmpty();
  const html = first ? firstStart() : todayCards(dueCount, dueRows, coldCount, coldRows, more);
  // Rows that did not change stay as they are, and do not count as moved.
  if (html === renderedToday) return;
  const focus = focusedTodayControl();
  renderedToday = html;
  drawnFirstStart = first;
  // The focused row is among those drawn at once, so the focus comes back at once.
  const atOnce = Math.max(TODAY_ROWS_AT_ONCE, focus === null ? 0 : focus.index + 1);
  const rest = { due: dueRows.slice(atOnce), quiet: coldRows.slice(atOnce) };
  const whole = first || rest.due.length + rest.quiet.length === 0;
  grid.innerHTML = whole ? html
    : todayCards(dueCount, dueRows.slice(0, atOnce), coldCount, coldRows.slice(0, atOnce), more);
  restoreTodayFocus(focus);
  todayRest = whole ? null : rest;
  if (!whole) afterNextFrame(function () { drawTodayRest(rest); });
}

// Today drawn again whole, even where nothing changed (for the benchmark's real redraw).
export function redrawToday() {
  renderedToday = null;
  renderToday();
}

// Appends the next rows below those drawn; a redraw since then has its own rest.
function drawTodayRest(rest) {
  if (todayRest !== rest) return;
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
function focusedTodayControl() {
  const el = document.activeElement;
  if (el === null || !grid.contains(el)) return null;
  const row = el.closest('.trow');
  const card = el.closest('.oc');
  if (row === null || card === null) return null;
  const rows = Array.prototype.slice.call(card.querySelectorAll('.trow'));
  return { card: card.classList[1], id: row.getAttribute('data-id'), title: el.getAttribute('title'),
    index: rows.indexOf(row) };
}

function restoreTodayFocus(f) {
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

// The row's item in its card, and its place there.
function todayItem(id, clear) {
  const todayData = state.todayData;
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
  await state.contactChanged(id);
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
  await state.contactChanged(id);
}

// A row moved away by a command: it leaves at once, and comes back if the command fails.
async function moveAway(key, id, command, failed) {
  leaving.add(key);
  if (picking === key) picking = null;
  renderToday();
  try {
    return await command();
  } catch (e) {
    showToast(failed + ': ' + errorText(e), 10000);
    return undefined;
  } finally {
    leaving.delete(key);
    await state.contactChanged(id);
  }
}

// A follow-up moved to date; the toast's Undo gives it its date back.
async function snooze(id, date, words) {
  const key = touchKey(id, true);
  if (touching.has(key) || leaving.has(key) || heldRows.has(key)) return;
  const answer = await moveAway(key, id, function () { return DB.rescheduleFollowup(id, date); },
    'Could not move the follow-up');
  if (answer === undefined) return;
  showToast('Moved to ' + words, UNDO_TOAST_MS, { label: 'Undo', run: async function () {
    try {
      await DB.rescheduleFollowup(id, answer.previous);
    } catch (e) {
      showToast('Undo failed: ' + errorText(e), 10000);
      return;
    }
    showToast('Undone');
    await state.contactChanged(id);
  } });
}

function snoozeBy(id, when) {
  const s = SNOOZES.find(function (x) { return x.when === when; });
  snooze(id, s.date(todayStr()), s.label.toLowerCase());
}

function openPick(id) {
  picking = touchKey(id, true);
  renderToday();
  const field = document.getElementById('todayPick');
  if (field !== null) focusDateParts(field);
}

function closePick(row) {
  picking = null;
  renderToday();
  const main = row === null ? null : grid.querySelector('.trow[data-id="' + row.dataset.id + '"][data-clear="1"] .trow__main');
  if (main !== null) main.focus();
}

function pickGo(id) {
  const field = document.getElementById('todayPick');
  const date = field === null ? '' : datePartsValue(field);
  if (date === '' || date <= todayStr()) {
    showToast(date === '' ? 'Not a whole date: type its ' + datePartsHint() : 'Pick a day after today', 4000);
    if (field !== null) focusDateParts(field);
    return;
  }
  snooze(id, date, showDate(date));
}

// "Not now": the contact leaves the gone-quiet card for one rhythm, nothing logged; Undo brings it back.
async function notNow(id) {
  const key = touchKey(id, false);
  if (touching.has(key) || leaving.has(key) || heldRows.has(key)) return;
  const item = todayItem(id, false).item;
  const days = item === null ? QUIET_DAYS : Number(item.keep_in_touch);
  const answer = await moveAway(key, id, function () { return DB.setNotNow(id, true).then(function () { return true; }); },
    'Could not hide the contact');
  if (answer === undefined) return;
  showToast('Hidden for ' + plural(days, 'day', 'days'), UNDO_TOAST_MS, { label: 'Undo', run: async function () {
    try {
      await DB.setNotNow(id, false);
    } catch (e) {
      showToast('Undo failed: ' + errorText(e), 10000);
      return;
    }
    showToast('Undone');
    await state.contactChanged(id);
  } });
}

// The rows' buttons, by the action each names.
grid.addEventListener('click', function (e) {
  const el = actionOf(e, grid);
  if (el !== null && el.classList.contains('oc__more')) {
    // The list's tab of the same rows, in the same order.
    state.showView('contacts');
    state.notify(state.TOPIC.SHOW_LIST, el.dataset.action === 'show-due' ? 'due' : 'quiet');
    return;
  }
  const row = el === null ? null : el.closest('.trow');
  if (row === null) return;
  e.stopPropagation();
  if (!aimedClick(e)) return;
  const id = Number(row.dataset.id);
  const clear = row.dataset.clear === '1';
  const item = todayItem(id, clear).item;
  const action = el.dataset.action;
  if (action === 'email') mailTo(item ? item.email : undefined);
  else if (action === 'call') callTo(item ? item.phone : undefined);
  else if (action === 'log') logTouch(id, clear);
  else if (action === 'copy-phone') copyText(item ? item.phone : '', 'Number');
  else if (action === 'copy-email') copyText(item ? item.email : '', 'Address');
  else if (action.startsWith('snooze-')) snoozeBy(id, action.slice(7));
  else if (action === 'pick') openPick(id);
  else if (action === 'pick-go') pickGo(id);
  else if (action === 'pick-cancel') closePick(row);
  else if (action === 'not-now') notNow(id);
  else if (action === 'open') {
    state.showView('contacts');
    state.notify(state.TOPIC.OPEN_CONTACT, { id: id, reveal: true });
  }
});

// A row's move by its key, from the row's name: true if the key was one.
function rowKey(main, key) {
  const row = main.closest('.trow');
  const id = Number(row.dataset.id);
  const k = key.toLowerCase();
  if (row.dataset.clear !== '1') {
    if (k === NOT_NOW_KEY) notNow(id);
    return k === NOT_NOW_KEY;
  }
  const s = SNOOZES.find(function (x) { return x.key === k; });
  if (s !== undefined) snoozeBy(id, s.when);
  else if (k === PICK_KEY) openPick(id);
  else return false;
  return true;
}

// Today's rows: each name is a button in the Tab order; Up and Down move
// between the rows of both cards; a letter moves the follow-up (T, W, M, D)
// or hides the quiet contact (N); the menu key goes to the row's moves.
grid.addEventListener('keydown', function (e) {
  if (e.target.closest('#todayPick') !== null && !e.isComposing) {
    if (e.key === 'Enter') {
      e.preventDefault();
      pickGo(Number(e.target.closest('.trow').dataset.id));
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closePick(e.target.closest('.trow'));
    }
    return;
  }
  const main = e.target.classList && e.target.classList.contains('trow__main') ? e.target : null;
  if (main === null || e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return;
  if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
    const move = main.closest('.trow').querySelector('.trow__moves button');
    if (move !== null) {
      e.preventDefault();
      move.focus();
    }
    return;
  }
  if (e.key.length === 1 && rowKey(main, e.key)) {
    e.preventDefault();
    return;
  }
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    main.click();
    return;
  }
  if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
  e.preventDefault();
  const all = Array.prototype.slice.call(grid.querySelectorAll('.trow__main'));
  const next = all[all.indexOf(main) + (e.key === 'ArrowDown' ? 1 : -1)];
  if (next) next.focus();
});

// Moving on: the pointer or the keyboard leaves Today's cards. (Focus lost
// with a redrawn row has nowhere it went to.)
grid.addEventListener('mouseleave', releaseHeldRows);
grid.addEventListener('focusout', function (e) {
  if (e.relatedTarget !== null && !grid.contains(e.relatedTarget)) releaseHeldRows();
});

state.on(state.TOPIC.TODAY, renderToday);
// Today's empty cards wait for the list's answer, and the first steps go or come back
// with the list's count, which may come after Today's answer (an import, its undo, a sync).
state.on(state.TOPIC.LIST, function () {
  if (renderedToday === null || drawnFirstStart !== state.storeEmpty()) renderToday();
});
state.on(state.TOPIC.VIEW, function (v) {
  if (v !== 'today') releaseHeldRows();
  else state.loadToday();
});
