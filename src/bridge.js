// window.crmBridge.invoke(command, args): the page's half of the command
// bridge, the same in every shell. The shell injects this script before any
// page script, in the top frame only, calling the function below with its
// post function, which hands one message text to the native side (captured
// here, so page script cannot swap it). Each call posts
// {"id":N,"cmd":"name","args":"JSON text"} (no args when the call has none:
// the native side sees exactly what JSON.stringify made of them), and the
// native side answers each id once, in any order, by handing the shell's
// page crmBridge.receive the text {"id":N,"ok":true,"value":V} or
// {"id":N,"ok":false,"error":"text"}: a resolved value or a rejection with
// the plain string. invokeText resolves with the value's JSON text instead.
(function crmBridge(post) {
  const text = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  // Ids of this document start at a random point: an answer to the page this
  // view showed before a reload is taken for none of this page's calls.
  let last = window.crypto.getRandomValues(new Uint32Array(1))[0] * 2 ** 20;
  const pending = new Map(); // id -> {resolve, reject, read}
  function send(command, args, read) {
    let message;
    const id = ++last;
    try {
      message = { id, cmd: String(command) };
      const json = JSON.stringify(args);
      if (json !== undefined) message.args = json;
      message = JSON.stringify(message);
    } catch (e) {
      return Promise.reject(text(e));
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject, read });
      try {
        post(message);
      } catch (e) {
        pending.delete(id);
        reject(text(e));
      }
    });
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
  // The native side writes the id and the outcome first, so neither needs the whole text parsed.
  const HEAD = /^\{"id":(\d+),"ok":(?:true,"value":|false,)/;
  // A result's own JSON text, unparsed, for a large result the page may not
  // need at once; a failure is rejected exactly as invoke rejects it.
  function valueText(reply, head) {
    return head[0].endsWith(':') && reply.endsWith('}') ? reply.slice(head[0].length, -1) : parsed(reply);
  }
  function receive(reply) {
    const head = typeof reply === 'string' ? HEAD.exec(reply) : null;
    const id = head ? Number(head[1]) : NaN;
    const call = pending.get(id);
    if (call === undefined) return; // not a call of this page's, or one answered already
    pending.delete(id);
    try {
      call.resolve(call.read(reply, head));
    } catch (e) {
      call.reject(text(e));
    }
  }
  const invoke = (command, args) => send(command, args, parsed);
  const invokeText = (command, args) => send(command, args, valueText);
  Object.defineProperty(window, 'crmBridge', {
    value: Object.freeze({ invoke, invokeText, receive }), writable: false, enumerable: true, configurable: false,
  });
})
