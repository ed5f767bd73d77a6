// The keep-in-touch rhythm for contacts that arrive many at once (an import,
// a first sync): a select of the usual rhythms, by default none, so that
// they never fill Today's gone-quiet card, with a line saying what the
// choice means.
import { QUIET_DAYS } from './contract.js';
import { rhythmWords } from './followup_fields.js';
import { esc, plural } from './helpers.js';

const RHYTHMS = [0, QUIET_DAYS, 90, 365];

// The select (id + 'Sel') with its label and the line below it (id + 'Now'); chosen among the choices.
export function rhythmChoice(id, label, chosen) {
  const days = Number(chosen) || 0;
  const list = RHYTHMS.indexOf(days) < 0 ? RHYTHMS.concat([days]) : RHYTHMS;
  return '<label for="' + id + 'Sel">' + esc(label) + '</label><select id="' + id + 'Sel">' + list.map(function (d) {
    const words = rhythmWords(d);
    return '<option value="' + d + '"' + (d === days ? ' selected' : '') + '>' +
      esc(words.charAt(0).toUpperCase() + words.slice(1)) + '</option>';
  }).join('') + '</select><p class="import-rhythm__now" id="' + id + 'Now">' + esc(rhythmMeaning(days)) + '</p>';
}

// The days chosen in the select of that id (0 when it is not drawn).
export function chosenRhythm(id) {
  const sel = document.getElementById(id + 'Sel');
  return sel === null ? 0 : Number(sel.value);
}

// The line below the select, after a change of it.
export function describeRhythm(id) {
  document.getElementById(id + 'Now').textContent = rhythmMeaning(chosenRhythm(id));
}

function rhythmMeaning(d) {
  return d === 0
    ? 'Chosen: don\'t remind me. They stay off Today\'s gone-quiet card until you give them a rhythm.'
    : 'Chosen: ' + rhythmWords(d) + '. Today lists them once ' + plural(d, 'day passes', 'days pass') +
      ' without contact.';
}
