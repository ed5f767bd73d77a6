// Back up the whole store to a file, and restore one after showing what it
// holds beside what is here.
import { DB } from './db.js';
import { closeDialog, openDialog } from './dialogs.js';
import { esc, plural, showTime } from './helpers.js';
import * as state from './state.js';
import { showToast } from './toast.js';

const backupModal = document.getElementById('backupModal');
const restoreModal = document.getElementById('restoreModal');

export function openBackupModal() {
  openDialog(backupModal, closeBackupModal, document.getElementById('backupGo'));
}

function closeBackupModal() {
  closeDialog(backupModal);
}

async function makeBackup() {
  closeBackupModal();
  if (!(await state.mayLeave(true))) return;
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
  if (!(await state.mayLeave(true))) return;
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
  openDialog(restoreModal, closeRestoreModal, document.getElementById('restoreCancel'));
}

function renderRestorePreview(p) {
  document.getElementById('restoreFile').textContent = p.file;
  const rows = [
    ['Contacts', function (s) { return String(s.contacts); }],
    ['Notes', function (s) { return String(s.notes); }],
    ['Newest note', function (s) { return s.newest_note ? showTime(s.newest_note, true) : '—'; }],
  ];
  document.getElementById('restoreCompare').innerHTML = rows.map(function (r) {
    return '<tr><th scope="row">' + r[0] + '</th><td>' + esc(r[1](p.backup)) + '</td><td>' + esc(r[1](p.current)) +
      '</td></tr>';
  }).join('');
}

function closeRestoreModal() {
  restorePreview = null;
  closeDialog(restoreModal);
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
  await state.reloadEverything();
  showToast('Restored ' + plural(r.contacts, 'contact', 'contacts') + '. The data from before is in ' + r.safety_copy, 15000);
}

backupModal.querySelector('[data-action="backup-cancel"]').addEventListener('click', closeBackupModal);
document.getElementById('restoreGo').addEventListener('click', restoreBackup);
document.getElementById('backupGo').addEventListener('click', makeBackup);
document.getElementById('restoreCancel').addEventListener('click', closeRestoreModal);
document.getElementById('restoreReplace').addEventListener('click', commitRestore);
