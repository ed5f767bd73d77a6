// Brindlecove CRM's page: the entry that wires the screens together and runs
// init. The screens (today.js, list.js, form.js with log.js, and the actions
// of business.js, imports.js and backup.js) never call each other: they ask
// state.js to change something and redraw when it tells them what changed.
// Controls that lead from one screen to another (the top bar, the first
// steps, Try again) name their action in data-action, handled here; the keys
// of the whole page are handled here too.
// Today's module first: it is subscribed before the list to every change of state.
import './today.js';
import { openAddress } from './address.js';
import { closeMenu, toggleMenu } from './app_menu.js';
import { openBackupModal } from './backup.js';
import './birthdays.js';
import { exportCSV, exportForOther, exportVcard, openBizModal, saveBiz } from './business.js';
import { DB } from './db.js';
import { NOTICE_ACTIONS } from './desktop_notice.js';
import { afterNextFrame } from './helpers.js';
import { closeDialog, openDialog, topDialog, trapTab } from './dialogs.js';
import { newContact, saveContact } from './form.js';
import { closeDuplicates, openDuplicates } from './duplicates.js';
import { importContacts, openImport } from './imports.js';
import { focusSearch, toggleSidebar } from './list.js';
import { cancelNoteEdit, saveNote } from './log.js';
import { init, reloadEverything, showView } from './state.js';
import { openMail, startMail } from './mail.js';
import { openSync, startSync } from './sync.js';
import './test_hook.js';

const keysModal = document.getElementById('keysModal');

function openKeysModal() {
  openDialog(keysModal, closeKeysModal);
}

function closeKeysModal() {
  closeDialog(keysModal);
}

// What each data-action outside a screen's own rows does.
const ACTIONS = {
  'import': openImport,
  'import-file': importContacts,
  'export': exportCSV,
  'export-vcard': exportVcard,
  'export-other': exportForOther,
  'backup': openBackupModal,
  'business': openBizModal,
  'new-contact': newContact,
  'reload': reloadEverything,
  'sync': openSync,
  'mail': openMail,
  'toolkit': function () { openAddress('https://brindlecove.com/tools'); },
  'keys': openKeysModal,
  'keys-close': closeKeysModal,
  'duplicates': openDuplicates,
  'dups-close': closeDuplicates,
  ...NOTICE_ACTIONS
};

// The main menu's actions by their keys (shown in the menu): key as e.key gives it, lower case.
const MENU_KEYS = [
  { key: 'F5', ctrl: false, shift: false, action: 'sync' },
  { key: 'm', ctrl: true, shift: false, action: 'mail' },
  { key: 'i', ctrl: true, shift: false, action: 'import' },
  { key: 'e', ctrl: true, shift: false, action: 'export' },
  { key: 'e', ctrl: true, shift: true, action: 'export-vcard' },
  { key: 'g', ctrl: true, shift: true, action: 'export-other' },
  { key: 'b', ctrl: true, shift: false, action: 'backup' },
  { key: ',', ctrl: true, shift: false, action: 'business' }
];

function menuKey(e, key) {
  return MENU_KEYS.find(function (k) {
    return k.key === key && k.ctrl === (e.ctrlKey && !e.altKey && !e.metaKey) && k.shift === e.shiftKey &&
      (k.ctrl || (!e.ctrlKey && !e.altKey && !e.metaKey));
  });
}

document.addEventListener('click', function (e) {
  const el = e.target.closest ? e.target.closest('[data-action]') : null;
  if (el !== null && Object.prototype.hasOwnProperty.call(ACTIONS, el.dataset.action)) ACTIONS[el.dataset.action]();
});

document.querySelectorAll('.vtab').forEach(function (tab) {
  tab.addEventListener('click', function () { showView(tab.getAttribute('data-view')); });
});

// ---- Keyboard ----------------------------------------------------------------

// Enter in a one-line field saves the form it belongs to.
function isOneLineField(el) {
  return el.tagName === 'INPUT' && el.type !== 'button' && el.type !== 'checkbox';
}

function onPageKey(e) {
  if (e.isComposing) return;
  const d = topDialog();
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const ctrl = e.ctrlKey && !e.altKey && !e.metaKey;

  const noteEditor = d === null && e.target.closest ? e.target.closest('#intBox .log-edit') : null;
  if (e.key === 'Escape') {
    if (noteEditor !== null) {
      e.preventDefault();
      cancelNoteEdit();
    } else if (d !== null) {
      e.preventDefault();
      d.cancel();
    } else if (document.getElementById('sidebar').classList.contains('open')) {
      e.preventDefault();
      toggleSidebar();
    }
    return;
  }
  // Shift+Tab arrives as ISO_Left_Tab, which the web view names "Unidentified".
  if ((e.key === 'Tab' || e.keyCode === 9) && !e.ctrlKey && !e.altKey && d !== null) {
    trapTab(e, d);
    return;
  }
  if (e.key === 'F10' && !e.shiftKey && !e.ctrlKey && !e.altKey) {
    e.preventDefault();
    if (d === null) toggleMenu();
    return;
  }
  const shortcut = menuKey(e, key);
  if (shortcut !== undefined) {
    e.preventDefault();
    if (d !== null) return;
    closeMenu(false);
    ACTIONS[shortcut.action]();
    return;
  }
  if (ctrl && (key === '?' || (e.shiftKey && e.code === 'Slash'))) {
    e.preventDefault();
    if (d === null) openKeysModal();
    return;
  }
  if (ctrl && key === 's') {
    e.preventDefault();
    if (d !== null && d.bg.id === 'bizModal') saveBiz();
    else if (d === null && document.getElementById('fName') !== null) saveContact();
    return;
  }
  if (ctrl && (key === 'n' || key === 'f')) {
    e.preventDefault();
    if (d !== null) return;
    if (key === 'n') newContact();
    else focusSearch();
    return;
  }
  if (e.key === 'Enter' && !e.ctrlKey && !e.altKey && !e.shiftKey && isOneLineField(e.target)) {
    if (noteEditor !== null) {
      e.preventDefault();
      saveNote(Number(noteEditor.getAttribute('data-note')));
    } else if (d !== null && d.bg.id === 'bizModal') {
      e.preventDefault();
      saveBiz();
    } else if (d === null && e.target.id !== 'fNewNote' && document.getElementById('mainArea').contains(e.target)) {
      e.preventDefault();
      saveContact();
    }
  }
}

// Opened outside the desktop window, the page only says so (db.js).
if (DB !== null) {
  document.addEventListener('keydown', onPageKey);
  // Sync and the mail check wait for Today's first frame.
  init().then(function () {
    afterNextFrame(function () {
      startSync();
      startMail();
    });
  });
}
