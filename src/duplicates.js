// Possible duplicates: the entry in the Contacts view with its count, and the
// dialog listing each pair with why it may be one person. A pair is opened
// contact by contact, or set aside as two people (never listed again).
import { DB } from './db.js';
import { closeDialog, openDialog } from './dialogs.js';
import { esc, plural } from './helpers.js';
import * as state from './state.js';
import { showToast } from './toast.js';

const modal = document.getElementById('dupsModal');
const entry = document.getElementById('dupsBtn');

// Why a pair is listed, in the words the dialog uses (find_duplicates' reasons).
const REASONS = Object.freeze({
  email: 'the same e-mail',
  phone: 'the same phone and a similar name',
  name_company: 'the same name and company',
  swapped_name: 'the same name in another order'
});

let pairs = [];
// Every pair found; the answer lists the first few hundred of them.
let total = 0;

function reasonText(reasons) {
  return reasons.map(function (r) { return REASONS[r] || r; }).join(', ');
}

function drawCount() {
  entry.hidden = total === 0;
  document.getElementById('dupsCount').textContent = String(total);
  entry.setAttribute('aria-label', plural(total, 'possible duplicate', 'possible duplicates'));
}

function drawPairs() {
  const list = document.getElementById('dupsList');
  if (pairs.length === 0) {
    list.innerHTML = '<li class="dups-none">No possible duplicates.</li>';
    return;
  }
  list.innerHTML = pairs.map(function (p, i) {
    return '<li data-pair="' + i + '"><span class="dups-names">' +
      '<button class="link-btn" data-open="' + esc(p.a) + '">' + esc(p.a_name) + '</button> and ' +
      '<button class="link-btn" data-open="' + esc(p.b) + '">' + esc(p.b_name) + '</button>' +
      '<small>' + esc(reasonText(p.reasons)) + '</small></span>' +
      '<button class="btn btn-secondary btn-sm" data-apart="' + i + '">Not the same person</button></li>';
  }).join('');
}

let asked = 0;
// Asks for the pairs again; the latest answer wins.
export async function refreshDuplicates() {
  const mine = ++asked;
  let found;
  try {
    found = await DB.findDuplicates();
  } catch (e) {
    return;
  }
  if (mine !== asked) return;
  pairs = found.pairs;
  total = found.total;
  drawCount();
  if (modal.classList.contains('open')) drawPairs();
}

export function openDuplicates() {
  drawPairs();
  openDialog(modal, closeDuplicates, modal.querySelector('[data-open], [data-action="dups-close"]'));
}

export function closeDuplicates() {
  closeDialog(modal);
}

modal.addEventListener('click', async function (e) {
  const open = e.target.closest('[data-open]');
  if (open !== null) {
    closeDuplicates();
    state.showView('contacts');
    state.notify(state.TOPIC.OPEN_CONTACT, { id: Number(open.dataset.open), reveal: true });
    return;
  }
  const apart = e.target.closest('[data-apart]');
  if (apart === null) return;
  const p = pairs[Number(apart.dataset.apart)];
  try {
    await DB.notDuplicates(p.a, p.b);
  } catch (err) {
    showToast('Could not set the pair aside: ' + err);
    return;
  }
  pairs = pairs.filter(function (q) { return q !== p; });
  total -= 1;
  drawCount();
  drawPairs();
  const next = modal.querySelector('[data-apart], [data-action="dups-close"]');
  if (next !== null) next.focus();
});

// The list changes with every write: the pairs are asked for a moment after the last of a run of them.
const REFRESH_DELAY_MS = 400;
let refreshTimer = null;
state.on(state.TOPIC.LIST, function () {
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(refreshDuplicates, REFRESH_DELAY_MS);
});
