#pragma once

// The page side of the start-up probe: once an element matching the selector
// exists, wait for the frame that shows it (requestAnimationFrame, then a
// task after that frame) and post "drawn" to the message handler crmProbe.
// Before that it posts the marks "script" (the document has begun), "dom"
// (DOMContentLoaded) and "match" (the selector matched, frame not yet drawn).

namespace crm::bench {

inline constexpr const char* k_probe_script_template = R"js(
(function () {
  const selector = SELECTOR;
  const post = (what) => window.webkit.messageHandlers.crmProbe.postMessage(what);
  let sent = false;
  function check() {
    if (sent || !document.querySelector(selector)) return sent;
    sent = true;
    post('match');
    requestAnimationFrame(() => setTimeout(() => post('drawn'), 0));
    return true;
  }
  post('script');
  document.addEventListener('DOMContentLoaded', () => post('dom'));
  if (check()) return;
  const observer = new MutationObserver(() => { if (check()) observer.disconnect(); });
  observer.observe(document, {childList: true, subtree: true, characterData: true});
})();
)js";

} // namespace crm::bench
