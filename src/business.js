// The business details dialog, and the export of every contact to a CSV or vCard file.
import { DB } from './db.js';
import { askUnsaved, closeDialog, openDialog } from './dialogs.js';
import { text } from './helpers.js';
import * as state from './state.js';
import { showToast } from './toast.js';

const modal = document.getElementById('bizModal');
// What the dialog was filled with: the base of its save, which keeps what changed elsewhere meanwhile.
let opened = null;

function prefillBiz() {
  const b = state.business;
  opened = { name: text(b && b.name), email: text(b && b.email), phone: text(b && b.phone) };
  document.getElementById('bizName').value = opened.name;
  document.getElementById('bizEmail').value = opened.email;
  document.getElementById('bizPhone').value = opened.phone;
}

// Filled from the saved values at every opening: a cancelled edit is gone.
export function openBizModal() {
  prefillBiz();
  openDialog(modal, leaveBizModal);
}

function bizChanged() {
  const b = state.business;
  return ['name', 'email', 'phone'].some(function (k) {
    return document.getElementById('biz' + k[0].toUpperCase() + k.slice(1)).value !== text(b && b[k]);
  });
}

// Escape and a click outside: typing not yet saved is asked about first, as in the contact form.
async function leaveBizModal() {
  if (!bizChanged()) {
    closeBizModal();
    return;
  }
  const answer = await askUnsaved('Your business details have changes that are not saved.');
  if (answer === 'discard') closeBizModal();
  else if (answer === 'save') saveBiz();
}

function closeBizModal() {
  closeDialog(modal);
}

export async function saveBiz() {
  const business = {
    name: document.getElementById('bizName').value,
    email: document.getElementById('bizEmail').value,
    phone: document.getElementById('bizPhone').value
  };
  let kept;
  try {
    kept = await DB.saveBusiness(business, opened);
  } catch (e) {
    showToast('Save failed');
    return;
  }
  // What the store holds now: the fields left alone may have changed elsewhere.
  try {
    state.setBusiness(await DB.getBusiness());
  } catch (e) {
    state.setBusiness(business);
  }
  closeBizModal();
  if (typeof kept === 'string' && kept !== '') {
    showToast('Saved. Yours replaced what changed elsewhere meanwhile: ' + kept, 10000);
  } else {
    showToast('Saved');
  }
}

export function exportCSV() {
  DB.exportCsv().then(function (path) {
    if (path) showToast('Saved: ' + path);
    else showToast('Export cancelled');
  }, function (e) {
    showToast('Export failed: ' + e, 10000);
  });
}

// Every contact with every detail, in the CSV columns Google Contacts and Outlook import.
export function exportForOther() {
  DB.exportGoogleCsv().then(function (path) {
    if (path) showToast('Saved: ' + path);
    else showToast('Export cancelled');
  }, function (e) {
    showToast('Export failed: ' + e, 10000);
  });
}

// Every contact as a vCard file, for a phone or another address book.
export function exportVcard() {
  DB.exportVcard().then(function (path) {
    if (path) showToast('Saved: ' + path);
    else showToast('Export cancelled');
  }, function (e) {
    showToast('Export failed: ' + e, 10000);
  });
}

modal.querySelector('[data-action="biz-cancel"]').addEventListener('click', closeBizModal);
modal.querySelector('[data-action="biz-save"]').addEventListener('click', saveBiz);
state.on(state.TOPIC.BUSINESS, prefillBiz);
