#pragma once

// The page side of the start-up probe: once an element matching the selector
// exists, wait for the frame that shows it (requestAnimationFrame, then a
// task after that frame) and post "drawn" to the message handler crmProbe.
// Before that it posts the marks "script" (the document has begun), "dom"
// (DOMContentLoaded) and "match" (the selector matched, frame not yet drawn),
// and just before "drawn" "cost MS": the time the page spent in this script's
// own code, measured by itself, which the benchmark takes off its figures.
// Then, when THEN is not empty, it posts "then" once a frame shows that selector.

namespace crm::bench {

inline constexpr const char* k_probe_script_template = R"js(
(function () {
  const start = performance.now();
  const selector = SELECTOR;
  let spent = 0;
  const own = (f) => function () {
    const t = performance.now();
    try { return f.apply(this, arguments); } finally { spent += performance.now() - t; }
  };
  const then = THEN;
  const post = (what) => window.webkit.messageHandlers.crmProbe.postMessage(what);
  // After "drawn", the frame that shows the selector `then` (when given) posts "then".
  const later = () => {
    if (then === '') return;
    if (document.querySelector(then)) requestAnimationFrame(() => setTimeout(() => post('then'), 0));
    else setTimeout(later, 20);
  };
  let sent = false;
  const check = own(function () {
    if (sent || !document.querySelector(selector)) return sent;
    sent = true;
    post('match');
    requestAnimationFrame(own(() => setTimeout(own(() => { post('cost ' + spent); post('drawn'); later(); }), 0)));
    return true;
  });
  post('script');
  document.addEventListener('DOMContentLoaded', own(() => post('dom')));
  let observer = null;
  if (!check()) {
    observer = new MutationObserver(own(() => { if (check()) observer.disconnect(); }));
    observer.observe(document, {childList: true, subtree: true, characterData: true});
  }
  spent += performance.now() - start;
})();
)js";

} // namespace crm::bench
