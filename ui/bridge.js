// The page bridge of the program's own pages. The program adds this script at
// document start to every page it serves from app://, in the top frame only;
// a page may also load it itself (the second run does nothing).
//
//   invoke(name, args) -> Promise: runs the named command with one argument
//     object (or a Uint8Array body); resolves with the parsed result, rejects
//     with the error text.
//   listen(event, cb) -> unlisten(): cb(payload, event) for each emitted event.
//
// window.__ipcReply and window.__ipcEvent are called by the program; both take
// the JSON as a string and parse it here, so a reply is never run as script.
(() => {
  'use strict';
  if (window.invoke || location.protocol !== 'app:' || window.top !== window) return;
  // Calls leave as an event on the document; the program's relay (in a
  // script world of its own, out of reach of the page and its frames) takes
  // them to the program. One call is one string:
  // "<id>:<name length>:<name><kind><body>", kind "j" (JSON) or "b" (bytes).
  const post = (id, cmd, kind, body) =>
    document.dispatchEvent(new CustomEvent('__tavix_ipc', { detail: id + ':' + cmd.length + ':' + cmd + kind + body }));

  const pending = new Map();
  const listeners = new Map();
  let seq = 0;

  // A message keeps no typed arrays on its way to the program: a byte body
  // goes as a string whose code points are the bytes.
  const byteString = (u8) => {
    let s = '';
    for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return s;
  };

  // The program drops a frame that is not well-formed Unicode, which would
  // leave its call pending for ever, so such a call is refused here. A lone
  // surrogate in the arguments survives JSON.stringify as an escape: one
  // preceded by an odd number of backslashes.
  const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  const escapedLoneSurrogate = /(?:^|[^\\])(?:\\\\)*\\u[dD][89a-fA-F][0-9a-fA-F]{2}/;

  const invoke = (name, args) => new Promise((resolve, reject) => {
    const id = ++seq;
    const cmd = String(name);
    if (loneSurrogate.test(cmd)) {
      reject('command name is not well-formed Unicode');
      return;
    }
    let body, bytes;
    if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
      bytes = byteString(args instanceof Uint8Array ? args : new Uint8Array(args));
    } else {
      try {
        body = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(String(e && e.message || e));
        return;
      }
      if (body === undefined) body = '{}';
      if (escapedLoneSurrogate.test(body)) {
        reject('arguments of ' + cmd + ' are not well-formed Unicode');
        return;
      }
    }
    pending.set(id, { resolve, reject });
    try {
      if (bytes === undefined) post(id, cmd, 'j', body);
      else post(id, cmd, 'b', bytes);
    } catch (e) {
      pending.delete(id);
      reject(String(e && e.message || e));
    }
  });

  const reply = (id, ok, text) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    let value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      p.reject('bad reply: ' + String(e && e.message || e));
      return;
    }
    if (ok) p.resolve(value); else p.reject(value);
  };

  const listen = (event, cb) => {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { cb };
    set.add(entry);
    return () => { set.delete(entry); };
  };

  const deliver = (event, text) => {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    let payload;
    try {
      payload = JSON.parse(text);
    } catch (e) {
      return;
    }
    for (const { cb } of [...set]) {
      try {
        cb(payload, event);
      } catch (e) {
        console.error(e);
      }
    }
  };

  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  Object.defineProperties(window, {
    invoke: fixed(invoke),
    listen: fixed(listen),
    __ipcReply: fixed(reply),
    __ipcEvent: fixed(deliver),
  });
})();
