// window.crmBridge.invoke(command, args): the desktop shell injects this
// script before any page script, in the top frame only. The message handler
// is captured here, so page script cannot swap it, and args travel as JSON
// text so the native side sees exactly what JSON.stringify made of them.
// The answer is {"ok":true,"value":V} or {"ok":false,"error":"text"}: a
// resolved value or a rejection with the plain string. invokeText resolves
// with the value's JSON text instead.
(() => {
  const handler = window.webkit.messageHandlers.crmBridge;
  const post = handler.postMessage.bind(handler);
  const text = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  function send(command, args, answer) {
    let message;
    try {
      message = { cmd: String(command) };
      const json = JSON.stringify(args);
      if (json !== undefined) message.args = json;
    } catch (e) {
      return Promise.reject(text(e));
    }
    return post(message).then(answer, (e) => Promise.reject(text(e)));
  }
  // The answer arrives as JSON text: the page's own JSON.parse builds a large
  // result far faster than a conversion of the whole value across the bridge.
  function parsed(reply) {
    let answer;
    try {
      answer = JSON.parse(reply);
    } catch (e) {
      return Promise.reject('internal error');
    }
    return answer && answer.ok === true ? answer.value : Promise.reject(answer && answer.error);
  }
  const OK = '{"ok":true,"value":';
  // A result's own JSON text, unparsed, for a large result the page may not
  // need at once; a failure is rejected exactly as invoke rejects it.
  function valueText(reply) {
    return typeof reply === 'string' && reply.startsWith(OK) && reply.endsWith('}')
      ? reply.slice(OK.length, -1) : parsed(reply);
  }
  const invoke = (command, args) => send(command, args, parsed);
  const invokeText = (command, args) => send(command, args, valueText);
  Object.defineProperty(window, 'crmBridge', {
    value: Object.freeze({ invoke, invokeText }), writable: false, enumerable: true, configurable: false,
  });
})();
