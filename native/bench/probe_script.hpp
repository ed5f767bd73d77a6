#pragma once

// The page side of the start-up probe: once an element matching the selector
// exists, wait for the frame that shows it (requestAnimationFrame, then a
// task after that frame) and post "drawn" to the message handler crmProbe.

namespace crm::bench {

inline constexpr const char* k_probe_script_template = R"js(
(function () {
  const selector = SELECTOR;
  let sent = false;
  function check() {
    if (sent || !document.querySelector(selector)) return sent;
    sent = true;
    requestAnimationFrame(() => setTimeout(() => window.webkit.messageHandlers.crmProbe.postMessage('drawn'), 0));
    return true;
  }
  if (check()) return;
  const observer = new MutationObserver(() => { if (check()) observer.disconnect(); });
  observer.observe(document, {childList: true, subtree: true, characterData: true});
})();
)js";

} // namespace crm::bench
