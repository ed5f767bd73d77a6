// The page's one road to the native side. Each function invokes one command
// of the desktop window's bridge and hands back its promise untouched: it
// resolves with the parsed result and rejects with the error string itself.
// DB is null when the page is opened outside the desktop window.

const bridge = window.crmBridge;

// Commands the test hook has told to fail, with the error each answers.
const failing = new Map();

function call(how, command, args) {
  if (failing.has(command)) return Promise.reject(failing.get(command));
  return args === undefined ? bridge[how](command) : bridge[how](command, args);
}

const invoke = (command, args) => call('invoke', command, args);

// From now on the page's own calls of the command reject with message
// (undefined: they reach the bridge again). The bridge itself is untouched.
export function failCommand(command, message) {
  if (message === undefined) failing.delete(command);
  else failing.set(command, String(message));
}

function showNotice() {
  // Opened outside the desktop window: there is nothing to talk to, so the
  // page says so instead of showing controls that cannot work.
  const notice = document.createElement('div');
  notice.className = 'outside-notice';
  notice.textContent = 'This app must run inside the Brindlecove CRM desktop window.';
  document.body.replaceChildren(notice);
}

const connected = Boolean(bridge) && typeof bridge.invoke === 'function';
if (!connected) {
  if (document.readyState === 'complete') showNotice();
  else window.addEventListener('load', showNotice);
}

export const DB = !connected ? null : Object.freeze({
  listContacts: function () { return invoke('list_contacts'); },
  // The rows of the list in view, with its counts: {search, filter, sort, offset, limit, reveal},
  // each of which may be left out (undefined: the first rows of the whole list by name).
  listWindow: function (args) { return invoke('list_window', args); },
  getContact: function (id) { return invoke('get_contact', { id: id }); },
  // base: what the form was filled with, for the native side's merge with changes made meanwhile.
  saveContact: function (contact, base) {
    return invoke('save_contact', base ? { contact: contact, base: base } : { contact: contact });
  },
  // Moves with every commit another program makes to the store.
  storeVersion: function () { return invoke('store_version'); },
  deleteContact: function (id) { return invoke('delete_contact', { id: id }); },
  undoDeleteContact: function (id) { return invoke('undo_delete_contact', { id: id }); },
  mergePreview: function (keep, other) { return invoke('merge_preview', { keep: keep, other: other }); },
  mergeContacts: function (keep, other, choices) {
    return invoke('merge_contacts', { keep: keep, other: other, choices: choices });
  },
  undoMerge: function (merge) { return invoke('undo_merge', { merge: merge }); },
  listMerges: function () { return invoke('list_merges'); },
  addInteraction: function (id, note, clear) {
    return invoke('add_interaction', { id: id, note: note, clear: clear });
  },
  undoInteraction: function (id) { return invoke('undo_interaction', { id: id }); },
  // Without offset and limit: the newest 30 notes.
  getInteractions: function (id, offset, limit) {
    return invoke('get_interactions', offset === undefined ? { id: id } : { id: id, offset: offset, limit: limit });
  },
  countInteractions: function (id) { return invoke('count_interactions', { id: id }); },
  editInteraction: function (id, note, createdAt) {
    return invoke('edit_interaction', { id: id, note: note, created_at: createdAt });
  },
  deleteInteraction: function (id) { return invoke('delete_interaction', { id: id }); },
  getToday: function () { return invoke('get_today'); },
  getBusiness: function () { return invoke('get_business'); },
  // The morning notification: {on, time} as the desktop keeps it.
  getDesktopNotice: function () { return invoke('get_desktop_notice'); },
  setDesktopNotice: function (on, time) { return invoke('set_desktop_notice', { on: on, time: time }); },
  // With base (what the dialog was filled with): answers the values changed elsewhere that gave way to ours ('' for none).
  saveBusiness: function (business, base) {
    return invoke('save_business', base ? { business: business, base: base } : { business: business });
  },
  exportCsv: function () { return invoke('export_csv'); },
  exportGoogleCsv: function () { return invoke('export_google_csv'); },
  // Every contact, or (ids) those contacts, as vCards through the save dialog.
  exportVcard: function (ids) { return invoke('export_vcard', ids ? { ids: ids } : undefined); },
  importPreview: function () { return invoke('import_preview'); },
  // keepInTouch: the imported contacts' rhythm in days (0: don't remind).
  importCommit: function (token, duplicates, choices, keepInTouch) {
    return invoke('import_commit', { token: token, duplicates: duplicates, choices: choices || [],
      keep_in_touch: keepInTouch });
  },
  undoImport: function (batch) { return invoke('undo_import', { batch: batch }); },
  listImports: function () { return invoke('list_imports'); },
  // {pairs: [{a, b, a_name, b_name, reasons}], groups: [[id…]], total}: contacts that may be one person.
  findDuplicates: function () { return invoke('find_duplicates'); },
  // Remembers a pair as two people, never listed again.
  notDuplicates: function (a, b) { return invoke('not_duplicates', { a: a, b: b }); },
  // null, or {id, name, by: 'email' | 'phone'}: a contact already holding the e-mail or the number.
  heldBy: function (email, phone) { return invoke('held_by', { email: email, phone: phone }); },
  importProgress: function () { return invoke('import_progress'); },
  importCancel: function () { return invoke('import_cancel'); },
  backupDatabase: function () { return invoke('backup_database'); },
  restorePreview: function () { return invoke('restore_preview'); },
  restoreCommit: function (token) { return invoke('restore_commit', { token: token }); },
  openUrl: function (url) { return invoke('open_url', { url: url }); },
  // Answers {previous}: the date the follow-up had, which moves it back.
  rescheduleFollowup: function (id, date) { return invoke('reschedule_followup', { id: id, date: date }); },
  setFollowupRepeat: function (id, repeat) { return invoke('set_followup_repeat', { id: id, repeat: repeat }); },
  // For a list of ids, or (ids null) for every contact carrying the tag.
  setKeepInTouch: function (ids, tag, days) {
    return invoke('set_keep_in_touch', ids ? { ids: ids, days: days } : { tag: tag, days: days });
  },
  setNotNow: function (id, hidden) { return invoke('set_not_now', { id: id, hidden: hidden }); },
  // The mailbox: answers {folders, note?}, or {keyring: why} when the desktop's keyring did not take the
  // password (nothing saved). settings: {own_addresses, subjects, span_days, on_start, every_minutes}.
  mailSetup: function (url, user, password, settings) {
    return invoke('mail_setup', Object.assign({ url: url, user: user, password: password }, settings));
  },
  mailSettings: function (settings) { return invoke('mail_settings', settings); },
  // {folders, messages, notes, left_out}; Cancel ends it keeping the rounds it had written.
  mailCheck: function () { return invoke('mail_check'); },
  mailCancel: function () { return invoke('mail_cancel'); },
  mailStatus: function () { return invoke('mail_status'); },
  // null, or {note} saying where the password stays when it could not be removed.
  mailRemove: function () { return invoke('mail_remove'); },
  // The address books found from a server's or an e-mail domain's address: [{url, name}].
  syncDiscover: function (url, user, password) {
    return invoke('sync_discover', { url: url, user: user, password: password });
  },
  // schedule: {on_start, every_minutes}, or nothing to keep the one chosen before. Answers null,
  // {note}, or {keyring: why} when the desktop's keyring did not take the password (nothing saved);
  // sessionOnly keeps the password until the program ends instead.
  syncSetup: function (url, user, password, addressbook, schedule, sessionOnly) {
    const args = { url: url, user: user, password: password, addressbook: addressbook };
    if (schedule) {
      args.on_start = schedule.on_start;
      args.every_minutes = schedule.every_minutes;
    }
    if (sessionOnly) args.session_only = true;
    return invoke('sync_setup', args);
  },
  syncSchedule: function (onStart, everyMinutes) {
    return invoke('sync_schedule', { on_start: onStart, every_minutes: everyMinutes });
  },
  // keepInTouch: the rhythm of the contacts it adds here (a first sync's, from its preview), or nothing.
  syncNow: function (keepInTouch) {
    return keepInTouch === undefined ? invoke('sync_now') : invoke('sync_now', { keep_in_touch: keepInTouch });
  },
  // Ends the sync under way within about a second; what it had applied is kept.
  syncCancel: function () { return invoke('sync_cancel'); },
  // What a first sync would match, add here and send, with nothing written on either side.
  syncPreview: function () { return invoke('sync_preview'); },
  syncStatus: function () { return invoke('sync_status'); },
  // null, or {note} saying where the password stays when it could not be removed.
  syncRemove: function () { return invoke('sync_remove'); },
  // {waiting}: whether a sync command waits on the desktop's keyring (its prompt is open, or it is slow).
  syncKeyring: function () { return invoke('sync_keyring'); },
  // The commands waiting on the desktop's keyring answer that they were cancelled.
  syncKeyringCancel: function () { return invoke('sync_keyring_cancel'); }
});
