// The page's one road to the native side. Each function invokes one command
// of the desktop window's bridge and hands back its promise untouched: it
// resolves with the parsed result and rejects with the error string itself
// (listContactsText: with the result's JSON text).
(function () {
  'use strict';

  var bridge = window.crmBridge;
  if (!bridge || typeof bridge.invoke !== 'function') {
    // Opened outside the desktop window: there is nothing to talk to, so the
    // page says so instead of showing controls that cannot work.
    var showNotice = function () {
      document.body.innerHTML =
        '<div style="padding:40px;font-family:sans-serif;color:#b91c1c">' +
        'This app must run inside the Brindlecove CRM desktop window.</div>';
    };
    if (document.readyState === 'complete') showNotice();
    else window.addEventListener('load', showNotice);
    return;
  }

  window.DB = Object.freeze({
    listContacts: function () { return window.crmBridge.invoke('list_contacts'); },
    // The same list as its JSON text, for the page to parse when it needs it.
    listContactsText: function () { return window.crmBridge.invokeText('list_contacts'); },
    getContact: function (id) { return window.crmBridge.invoke('get_contact', { id: id }); },
    saveContact: function (contact) { return window.crmBridge.invoke('save_contact', { contact: contact }); },
    deleteContact: function (id) { return window.crmBridge.invoke('delete_contact', { id: id }); },
    undoDeleteContact: function (id) { return window.crmBridge.invoke('undo_delete_contact', { id: id }); },
    addInteraction: function (id, note, clear) {
      return window.crmBridge.invoke('add_interaction', { id: id, note: note, clear: clear });
    },
    undoInteraction: function (id) { return window.crmBridge.invoke('undo_interaction', { id: id }); },
    // Without offset and limit: the newest 30 notes.
    getInteractions: function (id, offset, limit) {
      return window.crmBridge.invoke('get_interactions',
        offset === undefined ? { id: id } : { id: id, offset: offset, limit: limit });
    },
    countInteractions: function (id) { return window.crmBridge.invoke('count_interactions', { id: id }); },
    editInteraction: function (id, note, createdAt) {
      return window.crmBridge.invoke('edit_interaction', { id: id, note: note, created_at: createdAt });
    },
    deleteInteraction: function (id) { return window.crmBridge.invoke('delete_interaction', { id: id }); },
    getToday: function () { return window.crmBridge.invoke('get_today'); },
    getBusiness: function () { return window.crmBridge.invoke('get_business'); },
    saveBusiness: function (business) { return window.crmBridge.invoke('save_business', { business: business }); },
    exportCsv: function () { return window.crmBridge.invoke('export_csv'); },
    importPreview: function () { return window.crmBridge.invoke('import_preview'); },
    importCommit: function (token, duplicates, choices) {
      return window.crmBridge.invoke('import_commit', { token: token, duplicates: duplicates, choices: choices || [] });
    },
    undoImport: function (batch) { return window.crmBridge.invoke('undo_import', { batch: batch }); },
    listImports: function () { return window.crmBridge.invoke('list_imports'); },
    importProgress: function () { return window.crmBridge.invoke('import_progress'); },
    importCancel: function () { return window.crmBridge.invoke('import_cancel'); },
    backupDatabase: function () { return window.crmBridge.invoke('backup_database'); },
    restorePreview: function () { return window.crmBridge.invoke('restore_preview'); },
    restoreCommit: function (token) { return window.crmBridge.invoke('restore_commit', { token: token }); },
    openUrl: function (url) { return window.crmBridge.invoke('open_url', { url: url }); },
    // Answers {previous}: the date the follow-up had, which moves it back.
    rescheduleFollowup: function (id, date) {
      return window.crmBridge.invoke('reschedule_followup', { id: id, date: date });
    },
    setFollowupRepeat: function (id, repeat) {
      return window.crmBridge.invoke('set_followup_repeat', { id: id, repeat: repeat });
    },
    // For a list of ids, or (ids null) for every contact carrying the tag.
    setKeepInTouch: function (ids, tag, days) {
      return window.crmBridge.invoke('set_keep_in_touch', ids ? { ids: ids, days: days } : { tag: tag, days: days });
    },
    setNotNow: function (id, hidden) { return window.crmBridge.invoke('set_not_now', { id: id, hidden: hidden }); }
  });
})();
