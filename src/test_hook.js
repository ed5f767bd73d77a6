// The one interface that tests and benchmarks use besides the page's own
// controls: window.crmTestHook. It adds no power over the store: all it does,
// script in this page can already do through window.crmBridge or the page's
// controls. It reads what the page shows and redraws or refetches it.
import { failCommand } from './db.js';
import { drawNow, listSettled } from './list.js';
import * as state from './state.js';
import { redrawToday } from './today.js';

Object.defineProperty(window, 'crmTestHook', {
  value: Object.freeze({
    // { view: 'today' or 'contacts', currentId: the open contact's id or null }.
    state: function () { return { view: state.currentView, currentId: state.currentId }; },
    // Today drawn again whole, even where nothing changed.
    redrawToday: redrawToday,
    // The list fetched and drawn at once; Today fetched and drawn.
    loadList: async function () {
      await state.loadList();
      drawNow();
    },
    // Resolves once the list's latest fetch has come and is drawn.
    listSettled: listSettled,
    loadToday: function () { return state.loadToday(); },
    // The page's own calls of a command reject with message from now on (undefined: no longer).
    failCommand: failCommand
  }),
  writable: false, enumerable: false, configurable: false
});
