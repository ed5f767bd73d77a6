// The Sync dialog's wait on the desktop's keyring. While a command of the
// dialog waits on it (the desktop's prompt to unlock or make a keyring is
// open, or the keyring is slow to answer), the dialog says "Waiting for the
// desktop's keyring…" with Cancel as its one button; Cancel, and closing the
// dialog, end the wait, and the command answers that it was cancelled.
import { DB } from './db.js';

const POLL_MS = 250;
const dialog = document.querySelector('#syncModal .modal');
const text = document.getElementById('syncWait');
const cancel = document.getElementById('syncKeyringCancel');
// The dialog's commands under way.
let watching = 0;

function showWaiting(on) {
  const shown = !text.hidden;
  text.hidden = !on;
  cancel.hidden = !on;
  dialog.classList.toggle('sync-waiting', on);
  // The button pressed is held (disabled) meanwhile: the focus goes to Cancel.
  if (on && !shown && dialog.parentElement.classList.contains('open')) cancel.focus();
}

// Runs command (a function answering a promise) and answers what it answers;
// meanwhile the dialog shows whether it waits on the keyring.
export function watchKeyring(command) {
  let done = false;
  watching++;
  const answer = command().finally(function () {
    done = true;
    if (--watching === 0) showWaiting(false);
  });
  (async function () {
    while (!done) {
      await new Promise(function (resolve) { setTimeout(resolve, POLL_MS); });
      let waiting = false;
      try {
        waiting = !done && (await DB.syncKeyring()).waiting;
      } catch (e) {
        console.error(e);
      }
      if (!done) showWaiting(waiting);
    }
  })();
  return answer;
}

// Ends the waits of the dialog's commands, if any is under way.
export async function endKeyringWait() {
  if (watching === 0) return;
  try {
    await DB.syncKeyringCancel();
  } catch (e) {
    console.error(e);
  }
}

cancel.addEventListener('click', endKeyringWait);
