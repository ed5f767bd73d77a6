// The contact form: one contact's fields and follow-up, saved through the
// bridge, with a question before typing not yet saved is lost: the behaviour,
// over the markup of form_template.js. Its log of interactions is drawn by log.js.
import { DB } from './db.js';
import { clearDateParts, datePartsHalf, datePartsValue, focusDateParts } from './date_parts.js';
import { chooseFromForm, detailsChanged, detailsClick, detailsSaved, detailsValue, renderDetails } from './details.js';
import { askUnsaved, askUser } from './dialogs.js';
import { planContact, planValues, wirePlanFields } from './followup_fields.js';
import { contactForm, placeholder } from './form_template.js';
import { FIELDS, FORM_KEYS } from './contract.js';
import { DATE_RANGE_WORDS, EARLIEST_DATE, LATEST_DATE, actionOf, errorText, plural, shownName, text } from './helpers.js';
import { loadInteractions } from './log.js';
import { openMerge } from './merge.js';
import * as state from './state.js';
import { UNDO_TOAST_MS, showToast } from './toast.js';

const mainArea = document.getElementById('mainArea');

// A text area of a few lines is as tall as its text; a hidden one is measured when it is shown.
function fitLines(area) {
  if (area === null || area.getClientRects().length === 0) return;
  area.style.height = 'auto';
  area.style.height = area.scrollHeight + area.offsetHeight - area.clientHeight + 'px';
}

// With nothing to settle the form is drawn at once, in the same task as the click.
export async function newContact() {
  if (formChanged() && !(await settleForm())) return;
  if (state.currentView !== 'contacts') state.showView('contacts');
  state.setCurrentId(null);
  renderForm({});
  mainArea.scrollTop = 0;
  state.notify(state.TOPIC.FORM_SHOWN);
  document.getElementById('fName').focus();
}

// reveal: scroll the list to the contact's row (it was opened from elsewhere).
// log, asked: the contact's log and the contact itself already asked for, if they were.
async function loadContact(id, reveal, log, asked) {
  if (!(await settleForm())) return;
  let c;
  try {
    c = await (asked || DB.getContact(id));
  } catch (e) {
    showToast('Could not open contact');
    return;
  }
  // Another contact opens at the top of its form, not where the last one was scrolled to.
  const other = state.currentId === null || Number(state.currentId) !== Number(id);
  state.setCurrentId(id);
  state.notify(state.TOPIC.CONTACT_OPENED, id);
  renderForm(c, log);
  if (other) mainArea.scrollTop = 0;
  if (state.currentView !== 'contacts') {
    state.showView('contacts');
    fitLines(document.getElementById('fAddress'));
  }
  if (reveal) state.notify(state.TOPIC.REVEAL, id);
  state.notify(state.TOPIC.FORM_SHOWN);
}

function renderForm(c, log) {
  c = c || {};
  const saved = state.currentId !== null;
  // Drawn again after a save from the keyboard: the cursor stays in its field.
  const focused = document.activeElement;
  const keep = focused !== null && focused.id && mainArea.contains(focused) ? focused : null;
  mainArea.innerHTML = contactForm(c, state.currentId);
  renderDetails(mainArea, c.details);
  fitLines(document.getElementById('fAddress'));
  if (keep !== null) refocus(keep, document.getElementById(keep.id));
  // Read back from the fields: a stored date the field cannot show reads as empty.
  formLoaded = formValues();
  formStored = {};
  for (const id of FORM_FIELDS) formStored[id] = text(c[FORM_KEYS[id]]);
  formLoadedName = shownName(c);
  formOpened = saved ? c : null;
  formBase = saved ? formContact() : null;
  if (saved) loadInteractions(state.currentId, log);
}

// Focus moved from a field to its redrawn copy, with the cursor where it was
// (a field focused by script would otherwise have all its text selected).
function refocus(old, f) {
  if (f === null) return;
  f.focus();
  try {
    if (typeof old.selectionStart === 'number') f.setSelectionRange(old.selectionStart, old.selectionEnd);
  } catch (e) {
    // Fields of type email and date have no cursor position to give.
  }
}

// ---- Changed since loaded ----------------------------------------------------

// The form's fields (FORM_KEYS: each one's key), in the order a save sends them.
const FORM_FIELDS = Object.keys(FORM_KEYS);
// The values the form was filled with, as its fields read them; null while no form is shown.
let formLoaded = null;
// The same values as stored, which a field may not show exactly.
let formStored = null;
let formLoadedName = '';
// The stored contact the form was filled with, and what a save would send for it
// untouched: the base a save carries, so that the native side keeps what
// changed elsewhere meanwhile and the user left alone. Null for a new contact.
let formOpened = null;
let formBase = null;

// What a field of the form shows: the follow-up's parts read as a date ('' when they make none).
function fieldValue(id) {
  const el = document.getElementById(id);
  if (el === null) return '';
  return id === 'fNextAction' ? datePartsValue(el) : el.value;
}

function dateHalfTyped() {
  return datePartsHalf(document.getElementById('fNextAction'));
}

function formValues() {
  const values = {};
  for (const id of FORM_FIELDS) values[id] = fieldValue(id);
  return Object.assign(values, planValues());
}

// A half-typed date has the empty value, so it is asked about by itself.
function formChanged() {
  if (formLoaded === null || document.getElementById('fName') === null) return false;
  if (dateHalfTyped()) return true;
  if (detailsChanged()) return true;
  const now = formValues();
  return Object.keys(now).some(function (id) { return now[id] !== formLoaded[id]; });
}

function formWho() {
  const typed = document.getElementById('fName').value.trim() || document.getElementById('fCompany').value.trim();
  if (typed !== '') return typed;
  if (formLoadedName.trim() !== '') return formLoadedName.trim();
  return state.currentId === null ? 'The new contact' : 'This contact';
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
  await state.loadList();
  await state.loadToday();
  return true;
}

// The same before the whole store is written out or replaced, with the form
// staying open: discarded typing gives way to what is stored, and a new
// contact once saved gets its log and buttons.
async function settleFormInPlace() {
  if (!formChanged()) return true;
  const wasNew = state.currentId === null;
  if (!(await settleForm())) return false;
  if (formLoaded !== null) {
    if (wasNew) await loadContact(state.currentId);
    return true;
  }
  try {
    if (state.currentId === null) throw new Error('never saved');
    renderForm(await DB.getContact(state.currentId));
  } catch (e) {
    state.setCurrentId(null);
    mainArea.innerHTML = placeholder('Select a contact or add a new one');
  }
  return true;
}

function clearDate() {
  clearDateParts(document.getElementById('fNextAction'));
}

// A field does not always show the stored text exactly (a one-line field drops
// line breaks, an e-mail field trims spaces, a text area turns CR LF into LF):
// a field left as it was sends the stored text. The date field's value is a
// whole date or nothing, and that is what is sent.
function sentValue(id) {
  const now = fieldValue(id);
  if (id === 'fNextAction' || formLoaded === null || formStored === null || now !== formLoaded[id]) return now;
  return formStored[id];
}

// Why a reminder cannot be stored as it is, or null.
function reminderProblem(date, what) {
  if (date === '') return what.trim() === '' ? null : 'Pick a date for this reminder, or clear what to do';
  if (date < EARLIEST_DATE || date > LATEST_DATE) return 'Pick a date ' + DATE_RANGE_WORDS + ' for this reminder';
  return null;
}

// What a save sends for the form as it is now: its fields, the follow-up's
// repeat and the rhythm, and the details; a part that cannot be read (a number
// of days that is none) is left out, and the save refuses it by itself.
function formContact() {
  const contact = { id: state.currentId === null ? 0 : state.currentId };
  for (const id of FORM_FIELDS) contact[FORM_KEYS[id]] = sentValue(id);
  const plan = planContact();
  if (!plan.problem) Object.assign(contact, plan);
  const details = detailsValue(contact);
  if (!details.problem) contact.details = details.details;
  return contact;
}

// Sends the form; the contact's id once stored, else null (a toast says why
// and the form keeps everything typed). Leaves the form marked as unchanged.
// A contact typed by hand whose e-mail or phone is already held: the one holding it is offered
// instead. Answers whether to save it all the same.
async function saveBesideHolder(contact) {
  let holder = null;
  try {
    holder = await DB.heldBy(contact.email, contact.phone);
  } catch (e) {
    holder = null;
  }
  if (holder === null) return true;
  const what = holder.by === 'email' ? 'this e-mail' : 'this phone number';
  const answer = await askUser('Already in your contacts', holder.name + ' already has ' + what + ': open them instead?', [
    { label: 'Keep editing', value: 'keep', cls: 'btn-secondary' },
    { label: 'Save anyway', value: 'save', cls: 'btn-secondary' },
    { label: 'Open ' + holder.name, value: 'open', cls: 'btn-primary' }
  ], 'keep', 'open');
  if (answer === 'open') {
    // Chosen instead of the contact being typed, which is let go without a second question.
    formLoaded = null;
    state.notify(state.TOPIC.OPEN_CONTACT, { id: holder.id, reveal: true });
  }
  return answer === 'save';
}

async function storeForm() {
  const contact = formContact();
  if (contact.name.trim() === '' && contact.company.trim() === '') {
    showToast('Enter a name or a company');
    return null;
  }
  // A half-typed date reads as empty: sent, it would delete the follow-up.
  if (dateHalfTyped()) {
    showToast('Next action date is not a whole date: finish it or Clear it');
    return null;
  }
  // Only a reminder edited now is checked: one stored earlier without a date it can
  // hold (by an older version or another tool) does not stand in the way of other changes.
  const reminderEdited = formLoaded === null ||
    ['fNextAction', 'fNextActionNote'].some(function (id) { return fieldValue(id) !== formLoaded[id]; });
  const refused = reminderEdited ? reminderProblem(contact.next_action, contact.next_action_note) : null;
  if (refused !== null) {
    showToast(refused, 4000);
    focusDateParts(document.getElementById('fNextAction'));
    return null;
  }
  const plan = planContact();
  if (plan.problem) {
    showToast(plan.problem, 4000);
    document.getElementById(plan.field).focus();
    return null;
  }
  const details = detailsValue(contact);
  if (details.problem) {
    showToast(details.problem, 4000);
    document.getElementById('fBirthday').focus();
    return null;
  }
  if (state.currentId === null && !(await saveBesideHolder(contact))) return null;
  const sent = formValues();
  const base = state.currentId === null ? null : formBase;
  let id;
  try {
    id = await DB.saveContact(contact, base);
  } catch (e) {
    showToast(errorText(e) || 'Save failed');
    return null;
  }
  state.setCurrentId(id);
  formLoaded = sent;
  // The form now stands for what it sent; what changes elsewhere next is told against that.
  formBase = contact;
  if (formOpened !== null) formOpened = Object.assign({}, formOpened, contact);
  detailsSaved();
  formLoadedName = shownName(contact);
  showToast('Contact saved');
  return id;
}

// The contact, its log, Today and the list are asked for together, in that
// order: the native side answers one at a time, so the form is drawn again
// while it works out Today, the longest of them.
export async function saveContact() {
  const id = await storeForm();
  if (id === null) return;
  const contact = DB.getContact(id);
  const log = DB.getInteractions(id);
  // A failure is shown where each is drawn.
  contact.catch(function () {});
  log.catch(function () {});
  const today = state.fetchToday();
  const list = state.fetchList();
  const opened = loadContact(id, false, log, contact);
  await state.loadToday(today);
  await state.loadList(list);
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
  state.setCurrentId(null);
  formLoaded = null;
  mainArea.innerHTML = placeholder('Contact deleted');
  await state.loadList();
  await state.loadToday();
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
  await state.loadList();
  await state.loadToday();
  if (state.currentView === 'contacts' && state.currentId === null && document.getElementById('fName') === null) {
    await loadContact(id, true);
  }
}

// The names of the form's parts that differ between two answers for one contact.
const PLAN_LABELS = { next_action_repeat: 'Repeat', keep_in_touch: 'Keep in touch' };
const DETAIL_LABELS = { emails: 'Email', phones: 'Phone', addresses: 'Address', birthday: 'Birthday' };

function changedParts(was, now) {
  const names = [];
  const add = function (name) { if (names.indexOf(name) < 0) names.push(name); };
  for (const f of FIELDS) {
    if (text(was[f.key]) !== text(now[f.key])) add(f.label);
  }
  const d0 = was.details || {};
  const d1 = now.details || {};
  for (const key of Object.keys(DETAIL_LABELS)) {
    if (JSON.stringify(d0[key]) !== JSON.stringify(d1[key])) add(DETAIL_LABELS[key]);
  }
  for (const key of Object.keys(PLAN_LABELS)) {
    if (String(was[key]) !== String(now[key])) add(PLAN_LABELS[key]);
  }
  return names;
}

// Above the form while it holds typing not yet saved: what changed elsewhere since it opened.
function showChangedElsewhere(names) {
  let notice = document.getElementById('formChanged');
  if (names.length === 0) {
    if (notice !== null) notice.remove();
    return;
  }
  if (notice === null) {
    notice = document.createElement('div');
    notice.id = 'formChanged';
    notice.className = 'form-notice';
    notice.setAttribute('role', 'status');
    mainArea.prepend(notice);
  }
  notice.textContent = 'Changed elsewhere since you began editing: ' + names.join(', ') +
    '. Save keeps your changes and theirs; where both changed, yours is saved and theirs is noted in the log.';
}

// The open contact after a change made elsewhere (Today, a sync, another
// program): drawn again when the form holds no typing not yet saved; else
// the typing stays, the log is read again and the form says what changed.
async function refreshOpenContact(id) {
  if (state.currentId === null || Number(state.currentId) !== Number(id)) return;
  let c;
  try {
    c = await DB.getContact(id);
  } catch (e) {
    if (formChanged()) loadInteractions(id);
    return;
  }
  if (state.currentId === null || Number(state.currentId) !== Number(id)) return;
  if (!formChanged()) {
    renderForm(c);
    return;
  }
  loadInteractions(id);
  if (formOpened !== null) showChangedElsewhere(changedParts(formOpened, c));
}

// Another program's commits to the store (the console, a second window) move
// its version: looked at every few seconds while a stored contact is open,
// and when the window is focused; the page's own changes tell the form themselves.
const LOOK_EVERY_MS = 2000;
let knownVersion = null;
let looking = false;

async function lookForChanges() {
  if (looking || state.currentId === null) return;
  looking = true;
  try {
    const version = await DB.storeVersion();
    // null: a long command (an import, a sync) holds the store; looked at again next time.
    if (version === null) return;
    const moved = knownVersion !== null && version !== knownVersion;
    knownVersion = version;
    if (moved && state.currentId !== null) await state.contactChanged(state.currentId);
  } catch (e) {
    console.error(e);
  } finally {
    looking = false;
  }
}

// After the store changed as a whole: the open contact drawn again, or the
// placeholder where it is gone.
async function redrawAfterReplace() {
  if (state.currentId === null) return;
  try {
    renderForm(await DB.getContact(state.currentId));
  } catch (e) {
    state.setCurrentId(null);
    mainArea.innerHTML = placeholder('Select a contact or add a new one');
  }
}

// ---- Wiring --------------------------------------------------------------------

mainArea.addEventListener('click', function (e) {
  const el = actionOf(e, mainArea);
  if (el === null) return;
  const action = el.dataset.action;
  if (action === 'save-contact') saveContact();
  else if (action === 'clear-date') clearDate();
  else if (action === 'email') chooseFromForm('emails', el);
  else if (action === 'call') chooseFromForm('phones', el);
  else if (action === 'delete-contact') deleteContact(Number(el.dataset.id));
  else if (action === 'merge-contact') openMerge(Number(el.dataset.id));
  else detailsClick(el);
});
wirePlanFields(mainArea);
mainArea.addEventListener('input', function (e) {
  if (e.target.dataset && e.target.dataset.fit === 'lines') fitLines(e.target);
});

state.on(state.TOPIC.OPEN_CONTACT, function (o) { return loadContact(o.id, o.reveal, o.log); });
// The first contact opened gives the version later looks compare with.
state.on(state.TOPIC.CONTACT_OPENED, function () { if (knownVersion === null) lookForChanges(); });
setInterval(lookForChanges, LOOK_EVERY_MS);
window.addEventListener('focus', lookForChanges);
state.on(state.TOPIC.CONTACT_CHANGED, refreshOpenContact);
state.on(state.TOPIC.STORE_REPLACED, redrawAfterReplace);
// Before the whole store is written out or replaced (the form stays), and
// before the window closes.
state.guardLeaving(function (inPlace) { return inPlace ? settleFormInPlace() : settleForm(); });

// The window asks this before it closes: true lets it close.
window.crmConfirmClose = function () {
  return state.mayLeave(false);
};
