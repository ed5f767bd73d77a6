// window.crmBridge.invoke(command, args): the desktop shell injects this
// script before any page script, in the top frame only. The message handler
// is captured here, so page script cannot swap it, and args travel as JSON
// text so the native side sees exactly what JSON.stringify made of them.
// The answer is {"ok":true,"value":V} or {"ok":false,"error":"text"}: a
// resolved value or a rejection with the plain string.
(() => {
  const handler = window.webkit.messageHandlers.crmBridge;
  const post = handler.postMessage.bind(handler);
  const text = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  function invoke(command, args) {
    let message;
    try {
      message = { cmd: String(command) };
      const json = JSON.stringify(args);
      if (json !== undefined) message.args = json;
    } catch (e) {
      return Promise.reject(text(e));
    }
    // The answer arrives as JSON text: the page's own JSON.parse builds a large
    // result far faster than a conversion of the whole value across the bridge.
    return post(message).then(
      (reply) => {
        let answer;
        try {
          answer = JSON.parse(reply);
        } catch (e) {
          return Promise.reject('internal error');
        }
        return answer && answer.ok === true ? answer.value : Promise.reject(answer && answer.error);
      },
      (e) => Promise.reject(text(e)));
  }
  Object.defineProperty(window, 'crmBridge', {
    value: Object.freeze({ invoke }), writable: false, enumerable: true, configurable: false,
  });
})();
