// The contact list's markup: its rows, the empty and loading states and the
// space the virtual list scrolls in. No state and no listeners: list.js
// holds the behaviour.
import { FIRST_STEPS, esc, showDate, shownName, text } from './helpers.js';

// The scrolled space, with the holder its drawn rows go in.
export const LIST_SPACE = '<div class="vlist"><div class="vlist-rows"></div></div>';
export const LIST_LOADING = '<div class="empty-list">Loading…</div>';

// An empty store invites the first step; a search or tab that hides everyone says so.
export function emptyList(storeEmpty) {
  return storeEmpty
    ? '<div class="empty-list"><p>No contacts yet</p><div class="first-steps">' +
      FIRST_STEPS.replace(/class="btn /g, 'class="btn btn-sm ') + '</div></div>'
    : '<div class="empty-list">No contacts match.</div>';
}

// The place of a row not yet fetched.
export function waitingRow(index) {
  return '<div class="item-wait" data-index="' + index + '"></div>';
}

// Contact c's row at index of the list; open: it is the contact the form shows;
// today: todayStr() as the list's drawing read it once for all its rows.
export function listRow(c, index, open, today) {
  const id = Number(c.id);
  const name = shownName(c);
  const tags = text(c.tags);
  const sub = (name === text(c.name) ? text(c.company) : '') || text(c.email) || text(c.phone);
  return '<div class="item' + (open ? ' active" aria-current="true' : '') + '" data-id="' + id +
    '" data-index="' + index + '" tabindex="-1" role="button">' +
    '<div class="item-name"><span>' + (name === '' ? '(no name)' : esc(name)) + '</span>' + foundIn(c) +
    '<span class="item-chips">' + contactChip(c, today) + '</span></div>' +
    '<div class="item-sub">' + (sub === '' ? '—' : esc(sub)) + (tags === '' ? '' : ' · ' + esc(tags)) + '</div></div>';
}

// Where a searched word was found when no field the row shows holds it.
const FOUND_IN = { address: 'address', notes: 'notes', next_action_note: 'What to do', details: 'other details' };

function foundIn(c) {
  const places = Array.isArray(c.found_in) ? c.found_in.filter(function (f) {
    return Object.prototype.hasOwnProperty.call(FOUND_IN, f);
  }) : [];
  if (places.length === 0) return '';
  return '<span class="item-found">in ' + places.map(function (f) { return FOUND_IN[f]; }).join(', ') + '</span>';
}

// The follow-up's badge: "overdue", "today" or the date it is due.
function contactChip(c, today) {
  const due = text(c.next_action);
  if (due === '') return '';
  if (due < today) return '<span class="chip chip-over">overdue</span>';
  if (due === today) return '<span class="chip chip-due">today</span>';
  return '<span class="chip chip-later">' + esc(showDate(due)) + '</span>';
}
