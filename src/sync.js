// Sync with a CardDAV address book: the top bar's sync state (the last sync,
// "Syncing…" with Cancel, or the error with Retry), the Sync… dialog (finding
// the address books, the account, its schedule, Sync now, Cancel sync,
// Remove account) and the syncs
// that run by themselves (on start, after Today's first frame, and every so
// many minutes while the window is open).
//
// One sync at a time: asked for while one runs, a sync is not started again;
// the request waits for the one under way and takes its outcome. The first
// sync of an account is always asked for by hand (after its preview, where
// the store has contacts or the server has cards, which also chooses the
// rhythm of the contacts it brings); the automatic ones follow it.
//
// The password goes from its field to the native side and nowhere else: it is
// never kept in a variable, and its field is emptied once the account is
// saved or the dialog closed.
//
// A password the desktop's keyring did not take may be kept for this session
// only (keyring_wait.js shows the wait for the keyring).
import { DB } from './db.js';
import { askUser, closeDialog, openDialog } from './dialogs.js';
import { errorText, plural, showClock, showTime } from './helpers.js';
import { endKeyringWait, watchKeyring } from './keyring_wait.js';
import { chosenRhythm, describeRhythm, rhythmChoice } from './rhythm_choice.js';
import * as state from './state.js';
import { UNDO_TOAST_MS, showToast } from './toast.js';

const modal = document.getElementById('syncModal');
const $ = function (id) { return document.getElementById(id); };

// The account as sync_status last answered.
let status = { account: '', last_sync: '', error: '', on_start: true, every_minutes: 0, last_counts: null, left_out: [] };

// Why the last sync could not complete ('' when it did).
function incomplete() {
  return status.last_counts ? status.last_counts.incomplete || '' : '';
}
// The sync under way (a promise), or null; cancelled once its Cancel was pressed.
let running = null;
let cancelled = false;
let timer = null;
// The contacts this run's syncs deleted here as deleted on another device, { id, name }:
// the native side keeps them until the program closes, so they can be brought back.
let deletedHere = [];

// ---- The top bar -----------------------------------------------------------------

function drawState() {
  const box = $('syncState');
  box.hidden = status.account === '';
  const failed = running === null && status.error !== '';
  $('syncStateText').textContent = running !== null ? 'Syncing…'
    : failed ? 'Sync failed: ' + status.error
      : status.last_sync !== '' ? 'Synced ' + showClock(status.last_sync) + (incomplete() !== '' ? ', not complete' : '')
        : 'Not synced yet';
  $('syncState').classList.toggle('sync-state--failed', failed);
  $('syncRetry').hidden = !failed;
  $('syncStop').hidden = running === null;
  $('syncCancel').hidden = running === null || mode !== 'account';
  if (modal.classList.contains('open') && mode === 'account') drawAccount();
}

async function readStatus() {
  try {
    status = await DB.syncStatus();
  } catch (e) {
    console.error(e);
  }
  drawState();
  planTimer();
}

// The account's first sync is not made yet (an error means one was asked for).
function neverSynced() {
  return status.last_sync === '' && status.error === '';
}

// Whether a sync may run by itself: the first sync of an account is always
// asked for (Sync now, after its preview), never made by a timer or at start.
function mayRunByItself() {
  return status.account !== '' && !neverSynced();
}

// Every N minutes while the window is open, as the account says.
function planTimer() {
  clearInterval(timer);
  timer = null;
  if (status.account !== '' && status.every_minutes > 0) {
    timer = setInterval(function () {
      if (mayRunByItself()) syncNow();
    }, status.every_minutes * 60000);
  }
}

// A sync, or the one under way; resolves with its counts (null when it failed).
// keepInTouch: the rhythm of the contacts it adds here, as a first sync's preview chose it.
export function syncNow(keepInTouch) {
  if (running === null) {
    running = runSync(keepInTouch).finally(function () {
      running = null;
      drawState();
    });
    drawState();
  }
  return running;
}

async function runSync(keepInTouch) {
  let counts = null;
  let failure = '';
  cancelled = false;
  try {
    counts = await DB.syncNow(keepInTouch);
  } catch (e) {
    // Cancelled: no failure, and what it had applied is kept.
    if (!cancelled) failure = errorText(e);
  }
  try {
    status = await DB.syncStatus();
  } catch (e) {
    console.error(e);
  }
  // Not every failure is kept with the account (one found before the sync began).
  if (failure !== '' && status.error === '') status.error = failure;
  // After a failure, the rounds it had applied may have changed contacts too.
  if (counts === null || counts.added + counts.updated + counts.deleted + counts.conflicts > 0) {
    // The list and Today fetched again; the open contact too, keeping any typing in its form.
    await state.contactChanged(state.currentId);
  }
  if (counts !== null && counts.deleted_here.length > 0) announceDeleted(counts.deleted_here);
  return counts;
}

// "Ann, Bob and 3 more": the first few names of a list.
function someNames(list) {
  const shown = list.slice(0, 5).map(function (c) { return c.name === '' ? '(no name)' : c.name; });
  return shown.join(', ') + (list.length > shown.length ? ' and ' + (list.length - shown.length) + ' more' : '');
}

function announceDeleted(list) {
  deletedHere = deletedHere.concat(list);
  const text = (list.length === 1 ? '1 contact was' : list.length + ' contacts were') +
    ' deleted on another device: ' + someNames(list);
  showToast(text, UNDO_TOAST_MS * 2, { label: 'Undo', run: function () { bringBack(list); } });
  drawDeleted();
}

// The contacts back with every note, then sent to the server again by a sync.
async function bringBack(list) {
  const back = [];
  let failure = '';
  for (const c of list) {
    try {
      await DB.undoDeleteContact(c.id);
      back.push(c.id);
    } catch (e) {
      failure = errorText(e);
    }
  }
  deletedHere = deletedHere.filter(function (c) { return back.indexOf(c.id) < 0; });
  drawDeleted();
  await state.contactChanged(state.currentId);
  showToast(failure !== '' ? 'Not every contact could be brought back: ' + failure
    : back.length === 1 ? '1 contact is back and goes to the server again'
      : back.length + ' contacts are back and go to the server again',
  failure !== '' ? 10000 : undefined);
  if (back.length > 0 && status.account !== '') syncNow();
}

function drawDeleted() {
  $('syncDeletedTerm').hidden = deletedHere.length === 0;
  $('syncDeleted').hidden = deletedHere.length === 0;
  $('syncDeletedNames').textContent = someNames(deletedHere);
}

// What the last sync did, in words.
function countsText(c) {
  if (!c) return 'Nothing yet';
  const side = function (added, changed, deleted) {
    return added + ' added, ' + changed + ' changed, ' + deleted + ' deleted';
  };
  return side(c.added, c.updated, c.deleted) + ' here; ' + side(c.server_added, c.server_updated, c.server_deleted) +
    ' on the server; ' + plural(c.conflicts, 'conflict', 'conflicts');
}

// Cancel, in the top bar or the dialog: the sync stops within about a second.
async function cancelSync() {
  if (running === null) return;
  cancelled = true;
  try {
    await DB.syncCancel();
  } catch (e) {
    console.error(e);
  }
}

// ---- The dialog --------------------------------------------------------------------

// 'setup' (no account: its fields), 'account' (the account and its schedule)
// or 'preview' (what the first sync of a store with contacts would do).
let mode = 'setup';
const BUTTONS = {
  setup: ['syncClose', 'syncFind', 'syncSave'],
  account: ['syncRemove', 'syncClose', 'syncRun'],
  preview: ['syncNotNow', 'syncRun']
};

function showMode(next) {
  mode = next;
  $('syncSetup').hidden = mode !== 'setup';
  $('syncAccount').hidden = mode !== 'account';
  $('syncPreview').hidden = mode !== 'preview';
  $('syncSchedule').hidden = mode === 'preview' || (mode === 'setup' && $('syncBooks').hidden);
  ['syncRemove', 'syncClose', 'syncFind', 'syncSave', 'syncNotNow', 'syncRun'].forEach(function (id) {
    $(id).hidden = BUTTONS[mode].indexOf(id) < 0 || (id === 'syncSave' && $('syncBooks').hidden);
  });
  $('syncCancel').hidden = running === null || mode !== 'account';
  $('syncClose').textContent = mode === 'account' ? 'Close' : 'Cancel';
  if (mode !== 'setup') offerSessionOnly(false);
  drawNotices();
}

function showError(message) {
  $('syncError').textContent = message;
}

function showNote(message) {
  $('syncNote').textContent = message;
  $('syncNote').hidden = message === '';
}

function drawSchedule() {
  $('syncOnStart').checked = status.on_start;
  const every = $('syncEvery');
  const minutes = String(status.every_minutes);
  // A value set elsewhere (the console) is offered as it is.
  if (!Array.prototype.some.call(every.options, function (o) { return o.value === minutes; })) {
    const option = document.createElement('option');
    option.value = minutes;
    option.textContent = 'Every ' + minutes + ' minutes';
    every.appendChild(option);
  }
  every.value = minutes;
}

function schedule() {
  return { on_start: $('syncOnStart').checked, every_minutes: Number($('syncEvery').value) };
}

function drawAccount() {
  $('syncAccountUrl').textContent = status.account;
  $('syncAccountLast').textContent = running !== null ? 'Syncing…'
    : status.last_sync !== '' ? showTime(status.last_sync) : 'Not synced yet';
  $('syncAccountError').textContent = status.error !== '' ? status.error : 'None';
  $('syncAccountCounts').textContent = countsText(status.last_counts);
  drawDeleted();
  drawNotices();
}

// What the last sync said beside its counts: why it could not complete, the
// contacts kept here that the server deleted, and each card left out with why.
function drawNotices() {
  const list = $('syncNotices');
  list.textContent = '';
  const kept = status.last_counts ? status.last_counts.kept || [] : [];
  const lines = (incomplete() !== '' ? ['Not complete: ' + incomplete() + '.'] : []).concat(
    kept.map(function (text) { return text + '.'; }),
    (status.left_out || []).map(function (card) { return 'Left out: ' + card.name + ' (' + card.reason + ').'; }),
    status.left_out_more ? ['And ' + status.left_out_more + ' more cards left out.'] : []);
  lines.forEach(function (text) {
    const item = document.createElement('li');
    item.textContent = text;
    list.appendChild(item);
  });
  list.hidden = lines.length === 0 || mode !== 'account';
}

export async function openSync() {
  showError('');
  showNote('');
  offerSessionOnly(false);
  await readStatus();
  drawSchedule();
  if (status.account !== '') {
    drawAccount();
    showMode('account');
    openDialog(modal, closeSync, $('syncRun'));
    // Never synced (Not now): the first sync is shown before it is made.
    if (neverSynced()) await offerPreview();
  } else {
    $('syncBooks').hidden = true;
    showMode('setup');
    openDialog(modal, closeSync, $('syncUrl'));
  }
}

function closeSync() {
  $('syncPassword').value = '';
  endKeyringWait();
  offerSessionOnly(false);
  closeDialog(modal);
}

// "Keep for this session only", offered in setup once the keyring did not take the password.
function offerSessionOnly(on) {
  $('syncSessionOnly').hidden = !on || mode !== 'setup';
}

// Buttons are held while a request is on its way, so that it is not sent twice.
async function busy(button, work) {
  if (button.disabled) return;
  button.disabled = true;
  try {
    await work();
  } finally {
    button.disabled = false;
  }
}

// Where the server points to another server, the password goes there only
// once the user says so: then that address is the one entered.
async function useElsewhere(url) {
  return askUser('Use another server?', 'The server points to ' + url + ': use it?', [
    { label: 'Cancel', value: false, cls: 'btn-secondary' },
    { label: 'Use it', value: true, cls: 'btn-primary' }
  ], false, false);
}

function findBooks() {
  return busy($('syncFind'), async function () {
    showError('');
    offerSessionOnly(false);
    let books;
    for (;;) {
      try {
        books = await DB.syncDiscover($('syncUrl').value.trim(), $('syncUser').value, $('syncPassword').value);
      } catch (e) {
        showError(errorText(e));
        return;
      }
      if (books.length !== 1 || !books[0].elsewhere) break;
      if (!(await useElsewhere(books[0].url))) {
        showError('No address book was found on that server itself.');
        return;
      }
      $('syncUrl').value = books[0].url;
    }
    if (books.length === 0) {
      showError('No address book was found there for this user.');
      return;
    }
    const select = $('syncBook');
    select.textContent = '';
    books.forEach(function (book) {
      const option = document.createElement('option');
      option.value = book.url;
      option.textContent = book.name !== '' && book.name !== book.url ? book.name + ' (' + book.url + ')' : book.url;
      select.appendChild(option);
    });
    $('syncBooks').hidden = false;
    showMode('setup');
    select.focus();
  });
}

// sessionOnly: the password is kept until the program ends, the desktop's keyring having not taken it.
function saveAccount(sessionOnly) {
  return busy($(sessionOnly === true ? 'syncSessionOnly' : 'syncSave'), async function () {
    showError('');
    let answer;
    try {
      answer = await watchKeyring(function () {
        return DB.syncSetup($('syncUrl').value.trim(), $('syncUser').value, $('syncPassword').value,
          $('syncBook').value, schedule(), sessionOnly === true);
      });
    } catch (e) {
      offerSessionOnly(false);
      showError(errorText(e));
      return;
    }
    if (answer && answer.keyring) {
      // Nothing is saved; the password is still in its field for the session-only choice.
      showError('The password is not kept: ' + answer.keyring + '.');
      offerSessionOnly(true);
      $('syncSessionOnly').focus();
      return;
    }
    offerSessionOnly(false);
    $('syncPassword').value = '';
    showNote(answer && answer.note ? 'Note: ' + answer.note + '.' : '');
    await readStatus();
    if ((await offerPreview()) !== 'shown') showAccount();
  });
}

function showAccount() {
  drawAccount();
  showMode('account');
  $('syncRun').focus();
}

const MATCHED_BY = { uid: 'UID', email: 'e-mail', phone: 'phone' };

// "; the server's notes “Met at expo” will be replaced by yours": what a pair's first sync replaces there.
function replacedText(replaced) {
  if (!Array.isArray(replaced) || replaced.length === 0) return '';
  return '; the server\'s ' + replaced.map(function (r) { return r.field + ' “' + r.value + '”'; }).join(', ') +
    ' will be replaced by yours';
}

// Before the first sync of a store that has contacts: what it would do, with
// nothing yet written on either side. Answers 'shown', 'none' (nobody here:
// nothing to show) or 'failed' (the error is shown).
async function offerPreview() {
  let p;
  try {
    p = await DB.syncPreview();
  } catch (e) {
    showError(errorText(e));
    return 'failed';
  }
  if (p.local_contacts === 0 && p.to_add_here === 0) return 'none';
  let text = (p.matched === 1 ? '1 contact here matches a contact' : p.matched + ' contacts here match contacts') +
    ' on the server (by e-mail ' +
    p.matched_by.email + ', by phone ' + p.matched_by.phone + ', by UID ' + p.matched_by.uid + '); ' +
    p.to_add_here + ' will be added here from the server; ' + p.to_send + ' will be sent to the server.';
  if (p.ambiguous > 0) {
    text += p.ambiguous === 1
      ? ' 1 is kept apart as its own contact: an e-mail or phone it holds belongs to several on the other side.'
      : ' ' + p.ambiguous + ' are kept apart, each as its own contact: an e-mail or phone they hold ' +
        'belongs to several on the other side.';
  }
  $('syncPreviewText').textContent = text;
  const list = $('syncPairs');
  list.textContent = '';
  p.pairs.slice(0, 50).forEach(function (pair) {
    const item = document.createElement('li');
    item.textContent = pair.name + ' here is ' + pair.server_name + ' on the server (by ' +
      (MATCHED_BY[pair.by] || pair.by) + ')' + replacedText(pair.replaced);
    list.appendChild(item);
  });
  list.hidden = p.pairs.length === 0;
  // The contacts it brings are as an import's: by default off Today's gone-quiet card.
  $('syncRhythm').innerHTML = p.to_add_here === 0 ? ''
    : rhythmChoice('syncRhythm', 'Remind me when the contacts it adds here go quiet', 0);
  showMode('preview');
  $('syncRun').focus();
  return 'shown';
}

async function changeSchedule() {
  if (mode !== 'account') return;
  showError('');
  const chosen = schedule();
  try {
    await DB.syncSchedule(chosen.on_start, chosen.every_minutes);
  } catch (e) {
    showError(errorText(e));
  }
  await readStatus();
  drawSchedule();
}

function syncFromDialog() {
  return busy($('syncRun'), async function () {
    showError('');
    // The first sync is made from its preview only (shown again if it could not be read before).
    if (mode === 'account' && neverSynced() && (await offerPreview()) !== 'none') return;
    const rhythm = mode === 'preview' && $('syncRhythmSel') !== null ? chosenRhythm('syncRhythm') : undefined;
    if (mode === 'preview') showMode('account');
    await watchKeyring(function () { return syncNow(rhythm); });
    drawAccount();
    if (status.error !== '') showError(status.error);
    else if (cancelled) showNote('The sync was cancelled: what it had done is kept.');
  });
}

async function removeAccount() {
  const answer = await askUser('Remove the sync account?',
    'Sync with ' + status.account + ' stops. Every contact stays here and on the server.', [
      { label: 'Cancel', value: false, cls: 'btn-secondary' },
      { label: 'Remove account', value: true, cls: 'btn-danger' }
    ], false, false);
  if (!answer) return;
  let removed;
  try {
    // A sync under way is cancelled by the removal, which waits for it to stop.
    if (running !== null) cancelled = true;
    removed = await watchKeyring(DB.syncRemove);
  } catch (e) {
    showError(errorText(e));
    return;
  }
  await readStatus();
  closeSync();
  if (removed && removed.note) {
    await askUser('The account is removed', 'Note: ' + removed.note + '.',
      [{ label: 'OK', value: true, cls: 'btn-primary' }], true, true);
  }
}

$('syncFind').addEventListener('click', findBooks);
$('syncSave').addEventListener('click', saveAccount);
$('syncSessionOnly').addEventListener('click', function () { saveAccount(true); });
$('syncRun').addEventListener('click', syncFromDialog);
$('syncRhythm').addEventListener('change', function () { describeRhythm('syncRhythm'); });
$('syncNotNow').addEventListener('click', closeSync);
$('syncClose').addEventListener('click', closeSync);
$('syncRemove').addEventListener('click', removeAccount);
$('syncOnStart').addEventListener('change', changeSchedule);
$('syncEvery').addEventListener('change', changeSchedule);
$('syncRetry').addEventListener('click', function () { syncNow(); });
$('syncBringBack').addEventListener('click', function () { bringBack(deletedHere.slice()); });
$('syncStop').addEventListener('click', cancelSync);
$('syncCancel').addEventListener('click', cancelSync);
// Enter in a field of the dialog takes its next step.
modal.addEventListener('keydown', function (e) {
  if (e.key !== 'Enter' || e.target.tagName !== 'INPUT' || e.target.type === 'checkbox') return;
  e.preventDefault();
  if (mode === 'setup') ($('syncBooks').hidden ? findBooks : saveAccount)();
});

// At start, once Today is drawn: the account's state, and a sync when it is chosen.
export async function startSync() {
  await readStatus();
  if (mayRunByItself() && status.on_start) syncNow();
}
