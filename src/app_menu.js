// The top bar's main menu, as a desktop application's primary menu: the
// occasional actions, each with its key shown beside it. Its button or F10
// opens it; Up, Down, Home and End move between its items, Enter chooses,
// Escape closes it with the focus back on its button. Choosing an item
// closes the menu first, so that a dialog it opens gives the focus back to
// the button. The items name their action in data-action (app.js).
const button = document.getElementById('menuBtn');
const menu = document.getElementById('appMenu');

function items() {
  return Array.prototype.slice.call(menu.querySelectorAll('[role="menuitem"]'));
}

// Opens the menu with the focus on its first item, or its last.
export function openMenu(last) {
  menu.hidden = false;
  button.setAttribute('aria-expanded', 'true');
  const list = items();
  list[last ? list.length - 1 : 0].focus();
}

// Closes the menu; refocus: the focus goes back to its button.
export function closeMenu(refocus) {
  if (menu.hidden) return;
  menu.hidden = true;
  button.setAttribute('aria-expanded', 'false');
  if (refocus) button.focus();
}

export function toggleMenu() {
  if (menu.hidden) openMenu(false);
  else closeMenu(true);
}

button.addEventListener('click', toggleMenu);
button.addEventListener('keydown', function (e) {
  if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
  e.preventDefault();
  openMenu(e.key === 'ArrowUp');
});

menu.addEventListener('keydown', function (e) {
  const list = items();
  const at = list.indexOf(document.activeElement);
  let next = null;
  if (e.key === 'ArrowDown') next = list[(at + 1) % list.length];
  else if (e.key === 'ArrowUp') next = list[(at - 1 + list.length) % list.length];
  else if (e.key === 'Home') next = list[0];
  else if (e.key === 'End') next = list[list.length - 1];
  else if (e.key === 'Escape' || e.key === 'Tab' || e.keyCode === 9) {
    e.preventDefault();
    e.stopPropagation();
    closeMenu(true);
    return;
  }
  if (next !== null) {
    e.preventDefault();
    next.focus();
  }
});

// An item chosen: the menu closes before the document's handler runs its action.
menu.addEventListener('click', function (e) {
  if (e.target.closest('[role="menuitem"]') !== null) closeMenu(true);
});

// A press anywhere else, or the focus gone elsewhere, closes it.
document.addEventListener('mousedown', function (e) {
  if (!menu.contains(e.target) && !button.contains(e.target)) closeMenu(false);
});
menu.addEventListener('focusout', function (e) {
  if (e.relatedTarget !== null && !menu.contains(e.relatedTarget) && e.relatedTarget !== button) closeMenu(false);
});
