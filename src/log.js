// The open contact's interaction log, inside its form: the newest notes at
// once and older ones a page at a time, each note editable and deletable.
import { LOG_FIRST_PAGE, LOG_MAX_PAGE } from './contract.js';
import { DB } from './db.js';
import { askUser } from './dialogs.js';
import { DATE_RANGE_WORDS, EARLIEST_DATE, LATEST_DATE, STORED_TIME, actionOf, errorText, esc, localTime, pad, plural, showTime, text }
  from './helpers.js';
import * as state from './state.js';
import { showToast } from './toast.js';

// The log shows the newest notes at once and older ones a page at a time, on demand.
const LOG_FIRST = LOG_FIRST_PAGE;
const LOG_MORE = 15;
const LOG_MOST = LOG_MAX_PAGE;
// The open contact's log as drawn: { id, notes, total }, or null.
let logView = null;

// asked: the newest notes, already asked for. A log drawn again (after a note
// is logged, edited or deleted) shows as many notes as it showed before.
export async function loadInteractions(id, asked) {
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
  if (box !== document.getElementById('intBox') || Number(state.currentId) !== Number(id)) return;
  logView = { id: Number(id), notes: log, total: total === null || total === undefined ? log.length : total };
  drawLog(box);
}

// How the log marks the notes the program writes, by their kind: about itself (a sync's, a save's),
// or of an e-mail the mail check found, which is contact with the person.
const OWN_KINDS = { sync: 'Sync', save: 'Saved over' };
const CONTACT_KINDS = { mail: 'E-mail' };

function drawLog(box) {
  const v = logView;
  if (v.notes.length === 0) {
    box.innerHTML = '<em class="log-empty">No interactions logged yet.</em>';
    return;
  }
  const more = Math.min(LOG_MORE, v.total - v.notes.length);
  box.innerHTML = v.notes.map(function (i) {
    const id = Number(i.id);
    // A note the program wrote about itself (a sync's, a save's) is no contact with the person: it says so.
    const kind = text(i.kind);
    const own = kind !== '' && !(kind in CONTACT_KINDS);
    return '<div class="log-row' + (own ? ' log-row--own' : '') + '" data-note="' + id + '">' +
      (kind !== '' ? '<span class="log-kind">' + esc(OWN_KINDS[kind] || CONTACT_KINDS[kind] || kind) + '</span>' : '') +
      '<span class="log-note">' + esc(i.note) + '</span>' +
      '<span class="when">' + esc(showTime(i.created_at)) + '</span><span class="log-acts">' +
      '<button class="log-btn" title="Edit this note" aria-label="Edit note" data-action="note-edit">✎</button>' +
      '<button class="log-btn" title="Delete this note" aria-label="Delete note" data-action="note-delete">✕</button>' +
      '</span></div>';
  }).join('') + (more > 0 ? '<button class="btn btn-secondary btn-sm log-more" data-action="notes-older">Show ' +
    plural(more, 'older note', 'older notes') + '</button>' : '');
}

async function addNote() {
  const note = document.getElementById('fNewNote').value.trim();
  if (note === '') {
    showToast('Write a note first');
    return;
  }
  try {
    await DB.addInteraction(state.currentId, note, false);
  } catch (e) {
    showToast('Failed');
    return;
  }
  const input = document.getElementById('fNewNote');
  if (input) input.value = '';
  showToast('Logged');
  loadInteractions(state.currentId);
  state.loadToday();
  state.loadList();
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
    '<button class="btn btn-primary btn-sm" data-action="note-save">Save note</button>' +
    '<button class="btn btn-secondary btn-sm" data-action="note-cancel">Cancel</button></div></div>';
  document.getElementById('logEditText').focus();
}

export function cancelNoteEdit() {
  const box = document.getElementById('intBox');
  if (box !== null && logView !== null) drawLog(box);
}

export async function saveNote(noteId) {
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
    showToast('Pick a date ' + DATE_RANGE_WORDS + ' for this note');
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
  state.loadToday();
}

async function deleteNote(noteId) {
  const note = findNote(noteId);
  if (note === undefined) return;
  const short = text(note.note).trim();
  const quoted = short.length > 60 ? short.slice(0, 57) + '…' : short;
  const answer = await askUser('Delete note', 'Delete the note “' + quoted + '” of ' + showTime(note.created_at, true) + '?', [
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
  state.loadToday();
}

// ---- Wiring --------------------------------------------------------------------

const mainArea = document.getElementById('mainArea');

mainArea.addEventListener('click', function (e) {
  const el = actionOf(e, mainArea);
  if (el === null) return;
  const action = el.dataset.action;
  const holder = el.closest('[data-note]');
  const noteId = holder === null ? NaN : Number(holder.getAttribute('data-note'));
  if (action === 'log-add') addNote();
  else if (action === 'notes-older') showOlderNotes();
  else if (action === 'note-edit') editNote(noteId);
  else if (action === 'note-delete') deleteNote(noteId);
  else if (action === 'note-save') saveNote(noteId);
  else if (action === 'note-cancel') cancelNoteEdit();
});
mainArea.addEventListener('keydown', function (e) {
  if (e.target.id === 'fNewNote' && e.key === 'Enter') addNote();
});
