// Import of contacts from a CSV or vCard file: the preview with its counts,
// sample, problems and duplicates, the import itself with its progress, and
// the imports of this run that can still be undone.
import { PROBLEMS_LISTED } from './contract.js';
import { DB } from './db.js';
import { keptDetails } from './details.js';
import { closeDialog, openDialog } from './dialogs.js';
import { esc, plural, shownName, text } from './helpers.js';
import { chosenRhythm, describeRhythm, rhythmChoice } from './rhythm_choice.js';
import * as state from './state.js';
import { showToast } from './toast.js';

const importModal = document.getElementById('importModal');
const importsModal = document.getElementById('importsModal');
const waitModal = document.getElementById('importWaitModal');

let importPreview = null;

// The Import button: the imports of this run that can still be undone, when
// there are any, with the way to a new file; else the file dialog at once.
export async function openImport() {
  let batches = [];
  try {
    batches = await DB.listImports();
  } catch (e) {
    batches = [];
  }
  if (batches.length === 0) {
    importContacts();
    return;
  }
  renderImportBatches(batches);
  openDialog(importsModal, closeImportsModal, document.getElementById('importChoose'));
}

function renderImportBatches(batches) {
  const list = document.getElementById('importBatches');
  list.innerHTML = batches.map(function (b) {
    const what = [plural(b.added, 'contact added', 'contacts added')];
    if (b.updated > 0) what.push(plural(b.updated, 'contact filled in', 'contacts filled in'));
    return '<li><span>' + esc(b.file) + ': ' + esc(what.join(', ')) + '</span>' +
      '<button class="btn btn-secondary btn-sm" data-batch="' + esc(b.batch) + '">Undo</button></li>';
  }).join('');
}

function closeImportsModal() {
  closeDialog(importsModal);
}

// Waits for a preview or commit that runs on the native side's own thread.
// Past half a second it shows how far the reading is; a preview can be
// cancelled from there.
// A commit holds the store until it is written: its dialog opens at once, so
// that nothing else is asked of the store meanwhile.
async function withImportProgress(promise, writing) {
  let shownAfter = writing ? performance.now() : null;
  let done = false;
  promise.then(function () { done = true; }, function () { done = true; });
  if (writing) {
    document.getElementById('importWaitTitle').textContent = 'Importing…';
    document.getElementById('importWaitCancel').style.display = 'none';
    document.getElementById('importWaitBar').value = 0;
    document.getElementById('importWaitText').textContent = '';
    openDialog(waitModal, function () {}, null);
  }
  const watch = (async function () {
    while (!done) {
      await new Promise(function (resolve) { setTimeout(resolve, 100); });
      if (done) break;
      let p = null;
      try {
        p = await DB.importProgress();
      } catch (e) {
        p = null;
      }
      if (p === null || done) continue;
      if (shownAfter === null) shownAfter = performance.now() + 400;
      if (performance.now() < shownAfter) continue;
      document.getElementById('importWaitTitle').textContent = writing ? 'Importing…' : 'Reading the file…';
      document.getElementById('importWaitCancel').style.display = writing ? 'none' : '';
      const bar = document.getElementById('importWaitBar');
      bar.value = p.total > 0 ? Math.min(1, p.done / p.total) : 0;
      document.getElementById('importWaitText').textContent =
        'Line ' + p.done.toLocaleString() + ' of ' + p.total.toLocaleString();
      if (!waitModal.classList.contains('open')) {
        openDialog(waitModal, writing ? function () {} : cancelImportPreview,
          writing ? null : document.getElementById('importWaitCancel'));
      }
    }
  })();
  try {
    return await promise;
  } finally {
    await watch;
    if (waitModal.classList.contains('open')) closeDialog(waitModal);
  }
}

function cancelImportPreview() {
  DB.importCancel().catch(function () {});
}

// An import and its undo replace what the page shows: typing not yet saved is asked about first.
export async function importContacts() {
  if (!(await state.mayLeave(true))) return;
  let p;
  try {
    p = await withImportProgress(DB.importPreview(), false);
  } catch (e) {
    if (String(e) === 'the preview was cancelled') showToast('Import cancelled');
    else showToast('Import failed: ' + e, 10000);
    return;
  }
  if (p === null || p === undefined) return;
  importPreview = p;
  renderImportPreview(p);
  const go = document.getElementById('importGo');
  openDialog(importModal, closeImportModal, go.disabled ? null : go);
}

const IMPORT_COLUMNS = [['name', 'Name'], ['company', 'Company'], ['email', 'Email'], ['phone', 'Phone'],
  ['address', 'Address'], ['tags', 'Tags'], ['notes', 'Notes'], ['details', 'Also kept']];
const NAME_FROM = { company: 'name from company', email: 'name from e-mail', phone: 'name from phone' };
const DUPLICATE_CHOICES = [['skip', 'Skip'], ['import', 'Import anyway'], ['update', 'Fill in what is missing']];

// A record's name, marked when it was taken from another field.
function importName(r) {
  const marker = NAME_FROM[r.name_from];
  return esc(text(r.name)) + (marker ? ' <span class="import-name-from">(' + marker + ')</span>' : '');
}

function importCell(r, key) {
  const v = key === 'details' ? keptDetails(r.details) : text(r[key]);
  return '<td title="' + esc(v) + '">' + (key === 'name' ? importName(r) : esc(v)) + '</td>';
}

function renderImportPreview(p) {
  document.getElementById('importFile').textContent = p.file + ' (' + (p.format === 'vcard' ? 'vCard' : 'CSV') + ')';
  const parts = [plural(p.new, 'new', 'new')];
  if (p.duplicates > 0) parts.push(plural(p.duplicates, 'duplicate', 'duplicates'));
  if (p.invalid > 0) parts.push(plural(p.invalid, 'without a name, e-mail or phone', 'without a name, e-mail or phone'));
  document.getElementById('importCounts').textContent =
    plural(p.total, 'contact', 'contacts') + ' in the file: ' + parts.join(', ') + '.';

  const notKept = p.not_kept || [];
  document.getElementById('importNotKept').textContent = notKept.length === 0 ? '' :
    'Not kept, as this program has no place for them yet: ' + notKept.map(function (c) {
      return c.column + ' (' + plural(c.values, 'value', 'values') + ')';
    }).join(', ') + '.';

  const ignored = p.ignored || [];
  document.getElementById('importIgnored').textContent = ignored.length === 0 ? '' :
    'Left out on purpose, as the mail program\'s own marks rather than your data: ' + ignored.map(function (c) {
      return c.what + ' (' + plural(c.values, 'value', 'values') + ')';
    }).join(', ') + '.';

  const sample = p.sample || [];
  document.getElementById('importSample').innerHTML = sample.length === 0 ? '' :
    '<table class="import-table"><caption>' + (sample.length < p.total - p.invalid ? 'The first ' + sample.length +
    ' contacts, as they will be stored' : 'As they will be stored') + '</caption><thead><tr>' +
    IMPORT_COLUMNS.map(function (c) { return '<th>' + c[1] + '</th>'; }).join('') + '</tr></thead><tbody>' +
    sample.map(function (r) {
      return '<tr>' + IMPORT_COLUMNS.map(function (c) { return importCell(r, c[0]); }).join('') + '</tr>';
    }).join('') + '</tbody></table>';

  const problems = p.problems || [];
  document.getElementById('importProblems').innerHTML = problems.length === 0 ? '' :
    '<div class="import-problems-head">' + (problems.length >= PROBLEMS_LISTED ? 'The first ' + PROBLEMS_LISTED + ' problems' : 'Problems') + '</div><ul>' +
    problems.map(function (q) { return '<li>Line ' + esc(q.line) + ': ' + esc(q.message) + '</li>'; }).join('') + '</ul>';

  document.getElementById('importDups').style.display = p.duplicates > 0 ? '' : 'none';
  document.querySelector('input[name="importDups"][value="skip"]').checked = true;
  renderDuplicateRows(p);
  renderRhythmChoice(p);
  updateImportButton();
}

// The gone-quiet rhythm the imported contacts get: by default none, so an import never fills Today.
function renderRhythmChoice(p) {
  document.getElementById('importRhythm').innerHTML =
    rhythmChoice('importRhythm', 'Remind me when the imported contacts go quiet', p.keep_in_touch);
}

function describeKnown(k) {
  const where = k.id !== undefined ? 'here' : 'line ' + k.line + ' of the file';
  return esc(shownName(k)) + ' <span class="import-name-from">(' + where + ')</span>' +
    [k.company, k.email, k.phone].filter(Boolean).map(function (v) { return '<br>' + esc(v); }).join('');
}

// Each listed duplicate beside the contact it matches, with its own choice.
function renderDuplicateRows(p) {
  const rows = p.duplicate_rows || [];
  const more = p.duplicates - rows.length;
  document.getElementById('importDupRows').innerHTML = rows.length === 0 ? '' :
    '<table class="dup-table"><thead><tr><th>Line</th><th>In the file</th><th>Matches</th><th>Same</th>' +
    '<th>Do</th></tr></thead><tbody>' +
    rows.map(function (d) {
      const r = d.record;
      return '<tr data-line="' + esc(d.line) + '"><td>' + esc(d.line) + '</td><td>' + importName(r) +
        [r.company, r.email, r.phone].filter(Boolean).map(function (v) { return '<br>' + esc(v); }).join('') +
        '</td><td>' + describeKnown(d.match) + '</td><td>' + (d.by === 'email' ? 'e-mail' : 'phone and name') +
        '</td><td><select aria-label="For line ' + esc(d.line) + '">' +
        DUPLICATE_CHOICES.map(function (c) { return '<option value="' + c[0] + '">' + c[1] + '</option>'; }).join('') +
        '</select></td></tr>';
    }).join('') + '</tbody>' + (more > 0 ? '<caption>' + plural(more, 'more follows', 'more follow') +
    ' the choice above</caption>' : '') + '</table>';
}

function setAllDuplicates(choice) {
  document.querySelectorAll('#importDupRows select').forEach(function (s) { s.value = choice; });
  updateImportButton();
}

function duplicateChoices() {
  return Array.from(document.querySelectorAll('#importDupRows tr[data-line]')).map(function (tr) {
    return { line: Number(tr.dataset.line), choice: tr.querySelector('select').value };
  });
}

// How many contacts the import adds and how many it fills in, as chosen.
function importCount() {
  const p = importPreview;
  if (p === null) return { add: 0, update: 0 };
  const all = document.querySelector('input[name="importDups"]:checked').value;
  const choices = duplicateChoices();
  const rest = p.duplicates - choices.length;
  let add = p.new + (all === 'import' ? rest : 0);
  let update = all === 'update' ? rest : 0;
  choices.forEach(function (c) {
    if (c.choice === 'import') add += 1;
    if (c.choice === 'update') update += 1;
  });
  return { add: add, update: update };
}

function updateImportButton() {
  const n = importCount();
  const go = document.getElementById('importGo');
  go.disabled = n.add === 0 && n.update === 0;
  const parts = [];
  if (n.add > 0) parts.push('Import ' + plural(n.add, 'contact', 'contacts'));
  if (n.update > 0) parts.push((n.add > 0 ? 'fill in ' : 'Fill in ') + n.update);
  go.textContent = parts.length === 0 ? 'Nothing to import' : parts.join(' and ');
}

function closeImportModal() {
  importPreview = null;
  closeDialog(importModal);
}

async function commitImport() {
  const p = importPreview;
  if (p === null) return;
  const go = document.getElementById('importGo');
  if (go.disabled) return;
  go.disabled = true;
  const duplicates = document.querySelector('input[name="importDups"]:checked').value;
  const choices = duplicateChoices();
  const rhythm = chosenRhythm('importRhythm');
  closeImportModal();
  let r;
  try {
    r = await withImportProgress(DB.importCommit(p.token, duplicates, choices, rhythm), true);
  } catch (e) {
    showToast('Import failed: ' + e, 10000);
    return;
  }
  await state.reloadEverything();
  let message = 'Imported ' + plural(r.added, 'contact', 'contacts');
  if (r.updated > 0) message += ', filled in ' + r.updated;
  showToast(message, 15000, { label: 'Undo', run: function () { undoImport(r.batch); } });
}

async function undoImport(batch) {
  if (!(await state.mayLeave(true))) return;
  let r;
  try {
    r = await DB.undoImport(batch);
  } catch (e) {
    showToast('Undo failed: ' + e, 10000);
    return;
  }
  await state.reloadEverything();
  let message = 'Import undone: ' + plural(r.removed, 'contact', 'contacts') + ' removed';
  if (r.restored > 0) message += ', ' + r.restored + ' emptied again';
  showToast(message);
}

// ---- Wiring --------------------------------------------------------------------

document.getElementById('importBatches').addEventListener('click', function (e) {
  const b = e.target.closest('button[data-batch]');
  if (b === null) return;
  closeImportsModal();
  undoImport(Number(b.dataset.batch));
});
document.getElementById('importDups').addEventListener('change', function (e) {
  if (e.target.name === 'importDups') setAllDuplicates(e.target.value);
  else if (e.target.tagName === 'SELECT') updateImportButton();
});
document.getElementById('importRhythm').addEventListener('change', function () { describeRhythm('importRhythm'); });
importModal.querySelector('[data-action="import-cancel"]').addEventListener('click', closeImportModal);
document.getElementById('importGo').addEventListener('click', commitImport);
importsModal.querySelector('[data-action="imports-close"]').addEventListener('click', closeImportsModal);
document.getElementById('importChoose').addEventListener('click', function () {
  closeImportsModal();
  importContacts();
});
document.getElementById('importWaitCancel').addEventListener('click', cancelImportPreview);
