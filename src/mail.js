// The mailbox the log keeps itself from: the Mail… dialog (the server, the
// user name and password, the user's other addresses, whether subjects are
// kept, how far back the first check reads, when it checks by itself), Check
// now with its progress and Cancel, and the checks that run by themselves (on
// start, after Today's first frame, and every so many minutes while the window
// is open). A check writes notes into contacts' logs: the list, Today and the
// open contact are fetched again after it.
//
// The password goes from its field to the native side and nowhere else, and
// its field is emptied once the mailbox is saved or the dialog closed.
import { DB } from './db.js';
import { closeDialog, openDialog } from './dialogs.js';
import { errorText, plural, showClock } from './helpers.js';
import * as state from './state.js';

const modal = document.getElementById('mailModal');
const $ = function (id) { return document.getElementById(id); };

// The mailbox as mail_status last answered.
let status = { account: '', user: '', own_addresses: '', subjects: true, span_days: 90, on_start: true,
  every_minutes: 0, last_check: '', error: '', running: false, folder: '', done: 0, total: 0 };
// The check under way (a promise), or null; cancelled once its Cancel was pressed.
let running = null;
let cancelled = false;
let timer = null;
let poller = null;
// What the last check of this run did, for the dialog.
let lastResult = '';

function draw() {
  const set = status.account !== '';
  $('mailServer').value = set ? status.account : $('mailServer').value;
  $('mailStatus').hidden = !set;
  $('mailLast').textContent = status.last_check !== '' ? showClock(status.last_check) : 'Not checked yet';
  $('mailError').textContent = status.error;
  $('mailErrorRow').hidden = status.error === '';
  $('mailProgress').hidden = running === null;
  $('mailProgress').textContent = running === null ? ''
    : status.total > 0 ? 'Reading ' + status.folder + ': ' + status.done + ' of ' + status.total
      : 'Checking…';
  $('mailResult').textContent = lastResult;
  $('mailCheck').hidden = !set || running !== null;
  $('mailCancelCheck').hidden = running === null;
  $('mailRemove').hidden = !set;
}

async function readStatus() {
  try {
    status = await DB.mailStatus();
  } catch (e) {
    console.error(e);
  }
  draw();
}

function planTimer() {
  clearInterval(timer);
  timer = null;
  if (status.account !== '' && status.every_minutes > 0) {
    timer = setInterval(function () { checkNow(); }, status.every_minutes * 60000);
  }
}

// A check, or the one under way; resolves with its answer (null when it failed or was cancelled).
export function checkNow() {
  if (running === null) {
    running = runCheck().finally(function () {
      running = null;
      clearInterval(poller);
      poller = null;
      readStatus();
    });
    // Its progress, read while it runs.
    poller = setInterval(readStatus, 300);
    draw();
  }
  return running;
}

async function runCheck() {
  cancelled = false;
  let result = null;
  try {
    result = await DB.mailCheck();
    lastResult = plural(result.messages, 'message', 'messages') + ' read, ' +
      plural(result.notes, 'note', 'notes') + ' written';
  } catch (e) {
    lastResult = cancelled ? 'Cancelled: what was read is kept' : errorText(e);
  }
  // Notes were written, and some may be kept from a check that failed or was cancelled.
  await state.contactChanged(state.currentId);
  return result;
}

async function cancelCheck() {
  cancelled = true;
  try {
    await DB.mailCancel();
  } catch (e) {
    console.error(e);
  }
}

function settingsFromForm() {
  return {
    own_addresses: $('mailOwn').value,
    subjects: $('mailSubjects').checked,
    span_days: Number($('mailSpan').value),
    on_start: $('mailOnStart').checked,
    every_minutes: Number($('mailEvery').value)
  };
}

async function save() {
  $('mailFormError').textContent = '';
  const password = $('mailPassword');
  try {
    if (password.value !== '' || status.account === '') {
      const answer = await DB.mailSetup($('mailServer').value.trim(), $('mailUser').value.trim(), password.value,
        settingsFromForm());
      password.value = '';
      if (answer.keyring) {
        $('mailFormError').textContent = answer.keyring;
        return;
      }
      lastResult = 'Found ' + answer.folders.join(' and ') + (answer.note ? '. ' + answer.note : '');
    } else {
      await DB.mailSettings(settingsFromForm());
    }
    await readStatus();
    planTimer();
  } catch (e) {
    $('mailFormError').textContent = errorText(e);
  }
}

async function remove() {
  try {
    const answer = await DB.mailRemove();
    lastResult = answer && answer.note ? answer.note : 'The mailbox was removed; its notes stay in the logs';
  } catch (e) {
    $('mailFormError').textContent = errorText(e);
  }
  await readStatus();
  planTimer();
}

export async function openMail() {
  await readStatus();
  $('mailUser').value = status.user;
  $('mailOwn').value = status.own_addresses;
  $('mailSubjects').checked = status.subjects;
  $('mailSpan').value = String(status.span_days);
  $('mailOnStart').checked = status.on_start;
  $('mailEvery').value = String(status.every_minutes);
  $('mailFormError').textContent = '';
  openDialog(modal, closeMail, status.account === '' ? $('mailServer') : null);
}

function closeMail() {
  $('mailPassword').value = '';
  closeDialog(modal);
}

// After Today's first frame: the mailbox's state, and its check on start where it asks for one.
export async function startMail() {
  await readStatus();
  planTimer();
  if (status.account !== '' && status.on_start) checkNow();
}

$('mailSave').addEventListener('click', save);
$('mailCheck').addEventListener('click', function () { checkNow(); });
$('mailCancelCheck').addEventListener('click', cancelCheck);
$('mailRemove').addEventListener('click', remove);
$('mailClose').addEventListener('click', closeMail);
