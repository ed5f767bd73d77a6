// The business details dialog, and the export of every contact to a CSV or vCard file.
import { DB } from './db.js';
import { askUnsaved, closeDialog, openDialog } from './dialogs.js';
import { text } from './helpers.js';
import * as state from './state.js';
import { showToast } from './toast.js';

const modal = document.getElementById('bizModal');

function prefillBiz() {
  const b = state.business;
  document.getElementById('bizName').value = text(b && b.name);
  document.getElementById('bizEmail').value = text(b && b.email);
  document.getElementById('bizPhone').value = text(b && b.phone);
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
  try {
    await DB.saveBusiness(business);
  } catch (e) {
    showToast('Save failed');
    return;
  }
  state.setBusiness(business);
  closeBizModal();
  showToast('Saved');
}

export function exportCSV() {
  DB.exportCsv().then(function (path) {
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
state.on('business', prefillBiz);
