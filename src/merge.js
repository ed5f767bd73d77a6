// Merge, side by side: the two contacts of one person in two columns, a
// choice for each field where they differ (by default the one edited last),
// what is kept of both shown as it will be; Merge makes them one (the native
// merge_contacts), and Undo in the toast brings both back exactly.
import { FIELDS } from './contract.js';
import { DB } from './db.js';
import { closeDialog, openDialog } from './dialogs.js';
import { errorText, esc, shownName, text } from './helpers.js';
import * as state from './state.js';
import { UNDO_TOAST_MS, showToast } from './toast.js';

// The fields the user chooses a side for, as the native side takes them.
const CHOSEN = ['name', 'company', 'email', 'phone', 'address', 'birthday'];
const LIST_KEYS = { emails: 'Emails', phones: 'Phones', addresses: 'Addresses' };

let open = null; // { bg, keep, other }

function labelOf(key) {
  const field = FIELDS.find(function (f) { return f.key === key; });
  return field ? field.label : 'Birthday';
}

function valueOf(c, key) {
  return key === 'birthday' ? text(c.details && c.details.birthday) : text(c[key]);
}

function close() {
  if (open === null) return;
  closeDialog(open.bg);
  open.bg.remove();
  open = null;
}

function dialogShell(body, actions) {
  return '<div class="modal modal-wide merge" role="dialog" aria-modal="true" aria-labelledby="mergeTitle">' +
    '<h2 id="mergeTitle">Merge contacts</h2>' + body + '<div class="modal-actions">' + actions + '</div></div>';
}

function show(html) {
  const bg = document.createElement('div');
  bg.className = 'modal-bg';
  bg.id = 'mergeModal';
  bg.innerHTML = html;
  bg.addEventListener('click', onClick);
  document.body.appendChild(bg);
  return bg;
}

// Opens the merge from a contact: first the other contact is chosen.
export async function openMerge(keepId) {
  close();
  let contacts;
  try {
    contacts = await DB.listContacts();
  } catch (e) {
    showToast('Could not list the contacts: ' + errorText(e), 10000);
    return;
  }
  const options = contacts.filter(function (c) { return c.id !== keepId; }).map(function (c) {
    const extra = text(c.email) !== '' ? ' (' + text(c.email) + ')' : '';
    return '<option value="' + Number(c.id) + '">' + esc(shownName(c) + extra) + '</option>';
  });
  const keep = contacts.find(function (c) { return c.id === keepId; });
  const body = '<p class="modal-text">Merge <strong>' + esc(keep ? shownName(keep) : '') + '</strong> with another contact ' +
    'of the same person. Nothing is lost, and Undo brings both back.</p>' +
    '<label for="mergeOther">Merge with</label><select id="mergeOther">' + options.join('') + '</select>';
  const bg = show(dialogShell(body, '<button class="btn btn-secondary" data-merge="cancel">Cancel</button>' +
    '<button class="btn btn-primary" data-merge="compare"' + (options.length === 0 ? ' disabled' : '') + '>Compare</button>'));
  open = { bg: bg, keep: keepId, other: null };
  openDialog(bg, close);
}

// The two side by side: keepId's column first.
export async function openMergePair(keepId, otherId) {
  let keep, other, preview;
  try {
    [keep, other, preview] = await Promise.all([DB.getContact(keepId), DB.getContact(otherId), DB.mergePreview(keepId, otherId)]);
  } catch (e) {
    showToast('Could not compare the two: ' + errorText(e), 10000);
    return;
  }
  close();
  const rows = CHOSEN.map(function (key) {
    const a = valueOf(keep, key);
    const b = valueOf(other, key);
    const label = labelOf(key);
    if (a === b || a.trim() === '' || b.trim() === '') {
      return '<tr><th scope="row">' + esc(label) + '</th><td colspan="2">' + esc(a.trim() === '' ? b : a) + '</td></tr>';
    }
    const cell = function (side, value) {
      const checked = preview.newer === side ? ' checked' : '';
      return '<td><label class="merge-choice"><input type="radio" name="merge-' + key + '" value="' + side + '"' + checked +
        ' aria-label="' + esc(label + ': ' + value) + '"> ' + esc(value) + '</label></td>';
    };
    return '<tr data-choice="' + key + '"><th scope="row">' + esc(label) + '</th>' + cell('keep', a) + cell('other', b) + '</tr>';
  });
  const merged = preview.contact;
  const kept = function (label, value) {
    return '<tr><th scope="row">' + esc(label) + '</th><td colspan="2">' + esc(value === '' ? '—' : value) + '</td></tr>';
  };
  for (const [key, label] of Object.entries(LIST_KEYS)) {
    rows.push(kept(label + ' (both kept)', merged.details[key].map(function (d) { return d.value; }).join(', ')));
  }
  rows.push(kept('Tags (both kept)', text(merged.tags)));
  rows.push(kept('Notes (joined)', text(merged.notes)));
  rows.push(kept('Follow-up', [text(merged.next_action), text(merged.next_action_note)].filter(Boolean).join(' — ')));
  rows.push(kept('Keep in touch', merged.keep_in_touch === 0 ? "Don't remind me" : 'every ' + merged.keep_in_touch + ' days'));
  const body = '<p class="modal-text">Where the two differ, choose the value to keep; every note of both logs is kept.</p>' +
    '<table class="merge-table"><thead><tr><th scope="col">Field</th><th scope="col">' + esc(shownName(keep)) +
    '</th><th scope="col">' + esc(shownName(other)) + '</th></tr></thead><tbody>' + rows.join('') + '</tbody></table>';
  const bg = show(dialogShell(body, '<button class="btn btn-secondary" data-merge="cancel">Cancel</button>' +
    '<button class="btn btn-primary" data-merge="merge">Merge</button>'));
  open = { bg: bg, keep: keepId, other: otherId };
  openDialog(bg, close);
}

async function doMerge() {
  const o = open;
  const choices = {};
  for (const input of o.bg.querySelectorAll('input[type="radio"]:checked')) choices[input.name.slice('merge-'.length)] = input.value;
  let done;
  try {
    done = await DB.mergeContacts(o.keep, o.other, choices);
  } catch (e) {
    showToast('Merge failed: ' + errorText(e), 10000);
    return;
  }
  close();
  await afterChange(o.keep);
  showToast('Merged', UNDO_TOAST_MS, { label: 'Undo', run: function () { undoMerge(done.merge, o.keep); } });
}

export async function undoMerge(merge, keepId) {
  try {
    await DB.undoMerge(merge);
  } catch (e) {
    showToast('Undo failed: ' + errorText(e), 10000);
    return;
  }
  showToast('Merge undone');
  await afterChange(keepId);
}

async function afterChange(id) {
  await state.loadList();
  await state.loadToday();
  if (state.currentView === 'contacts') await state.notify(state.TOPIC.OPEN_CONTACT, { id: id, reveal: true });
}

function onClick(e) {
  const button = e.target.closest('[data-merge]');
  if (button === null || open === null) return;
  const what = button.dataset.merge;
  if (what === 'cancel') close();
  else if (what === 'compare') openMergePair(open.keep, Number(open.bg.querySelector('#mergeOther').value));
  else if (what === 'merge') doMerge();
}
