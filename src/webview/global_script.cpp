#include <string>
#include <tavro/webview/global_script.hpp>
#include <tavro/webview/invoke.hpp>

#include "channel_payload.hpp"

namespace tavro::webview {

// Runs in the page's own world. It hands each call to the relay of the
// isolated channel world as one string in a synchronous event on its own
// document, and takes the relay's answers and the application's events the
// same way. What it uses is taken before any page script runs, so that a page
// that later replaces JSON or the event methods does not change how its calls
// travel. Listening is kept in the page: the native side sends an event only
// to documents that listen to it and the page hands it to its own listeners.
std::string_view global_interface_script() {
  static constexpr std::string_view kSource = R"JS((function () {
  'use strict';
  if (window.__TAVRO__) return;
  var stringify = JSON.stringify, parse = JSON.parse;
  var on = EventTarget.prototype.addEventListener.bind(document);
  var dispatch = EventTarget.prototype.dispatchEvent.bind(document);
  var Custom = CustomEvent, Bytes = Uint8Array, Buffer = ArrayBuffer, isView = ArrayBuffer.isView;
  var MAX_BYTES = __MAX_BYTES__;
  var MAX_NESTED_BYTES = __MAX_NESTED_BYTES__;
  var MAX_JSON = __MAX_JSON__;
  var SEPARATE = __SEPARATE_PAYLOAD__, UPLOAD = __UPLOAD_PAYLOAD__;
  var pending = new Map();
  var nextCall = 1;
  var listeners = new Map();

  // "<call id>\n1<JSON value>" resolves, "<call id>\n0<JSON text>" rejects.
  on('__tavro_reply__', function (ev) {
    var text = ev.detail;
    if (typeof text !== 'string') return;
    var cut = text.indexOf('\n');
    if (cut < 0) return;
    var id = Number(text.slice(0, cut));
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    var value;
    try { value = parse(text.slice(cut + 2)); } catch (e) { return call.reject('malformed answer'); }
    if (text.charCodeAt(cut + 1) === 49) call.resolve(value); else call.reject(value);
  });

  on('__tavro_event__', function (ev) {
    if (typeof ev.detail !== 'string') return;
    var ev2;
    try { ev2 = parse(ev.detail); } catch (e) { return; }
    var named = listeners.get(ev2.event);
    if (!named) return;
    Array.from(named.entries()).forEach(function (entry) {
      try {
        entry[1].handler({ event: ev2.event, id: entry[0], payload: ev2.payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  });

  // Whole groups of three bytes per piece, so the pieces' base64 joins
  // without padding inside, and no binary string of the whole payload is
  // ever made. Where the engine encodes typed arrays itself, it does.
  var PIECE = 3 * 16384;
  function base64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    var parts = [];
    for (var i = 0; i < bytes.length; i += PIECE)
      parts.push(btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + PIECE))));
    return parts.join('');
  }
  // A primitive, or a plain object whose own values are all primitive data:
  // no typed array can hide in it, and its JSON text needs no replacer (with
  // one the engine takes a far slower path).
  var getProto = Object.getPrototypeOf, describe = Object.getOwnPropertyDescriptor, ObjectProto = Object.prototype;
  function flat(a) {
    if (a === null || typeof a !== 'object') return true;
    var proto = getProto(a);
    if (proto !== ObjectProto && proto !== null) return false;
    for (var key in a) {
      var d = describe(a, key);
      if (!d || !('value' in d)) return false;
      var v = d.value;
      if (v !== null && (typeof v === 'object' || typeof v === 'function')) return false;
    }
    return true;
  }
  // JSON text turns a typed array into an object with a key per byte:
  // tens of bytes of text and a native object member for each byte. Past a
  // small size that is no way to send bytes, and the call is refused.
  function jsonText(a) {
    var nested = 0;
    var text = flat(a) ? stringify(a) : stringify(a, function (key, value) {
      if (typeof value === 'object' && value !== null && isView(value)) {
        nested += value.byteLength;
        if (nested > MAX_NESTED_BYTES)
          throw 'Typed arrays inside JSON arguments are limited to ' + MAX_NESTED_BYTES +
                ' bytes in all; pass the bytes as the whole argument';
      }
      return value;
    });
    if (text === undefined) return 'null';
    // Every character is at least one byte of UTF-8: longer is too large for
    // certain; the native side counts the bytes.
    if (text.length > MAX_JSON) throw 'JSON arguments are limited to ' + MAX_JSON + ' bytes';
    return text;
  }
  // A plain object of one long string, the form of a large text payload,
  // goes without JSON text: the string as it is and its name as JSON. Only
  // where the JSON text would say the same (a data property, no toJSON) and
  // the string survives the way unchanged (no NUL, no lone surrogate), and
  // only so long that no JSON text of it could pass the limit; anything else
  // goes as JSON text.
  var indexOf = Function.prototype.call.bind(String.prototype.indexOf);
  var wellFormed = String.prototype.isWellFormed && Function.prototype.call.bind(String.prototype.isWellFormed);
  function oneString(a) {
    if (!wellFormed || a === null || typeof a !== 'object') return null;
    var proto = getProto(a);
    if ((proto !== ObjectProto && proto !== null) || 'toJSON' in a) return null;
    var key = null;
    for (var k in a) {
      if (key !== null) return null;
      key = k;
    }
    var d = key === null ? undefined : describe(a, key);
    if (!d || !('value' in d) || typeof d.value !== 'string') return null;
    var v = d.value;
    if (v.length < SEPARATE || 6 * (v.length + key.length) + 16 > MAX_JSON) return null;
    if (!wellFormed(v) || indexOf(v, '\0') >= 0) return null;
    return { key: key, value: v };
  }

  // A page calls a handful of names over and over: each name's JSON text is
  // written once (for up to 256 names; past that they are written anew).
  var heads = new Map();
  function nameHead(name) {
    var head = heads.get(name);
    if (head === undefined) {
      head = stringify(name) + '\n';
      if (heads.size >= 256) heads.clear();
      heads.set(name, head);
    }
    return head;
  }

  // The kind ("j" JSON text, "b" bytes, "S" one string), the name
  // as a JSON string (it keeps every character and holds no line feed) and
  // the payload; a lone surrogate in the name or the arguments arrives as
  // U+FFFD.
  function encode(name, a) {
    var head = nameHead(String(name));
    var bytes = a instanceof Buffer ? new Bytes(a)
              : isView(a) ? new Bytes(a.buffer, a.byteOffset, a.byteLength) : null;
    if (!bytes) {
      var one = oneString(a);
      if (one) return { kind: 'S', head: head + stringify(one.key), payload: one.value };
      return { kind: 'j', head: head, payload: jsonText(a) };
    }
    if (bytes.length > MAX_BYTES)
      throw 'Payload of ' + bytes.length + ' bytes is larger than the limit of ' + MAX_BYTES + ' bytes';
    if (bytes.length < UPLOAD) return { kind: 'b', head: head, payload: base64(bytes) };
    return { kind: 'b', head: head, payload: ownBuffer(bytes) };
  }

  // Bytes large enough to go ahead of their call (see the relay) go to the
  // relay as they are, as a typed array, which the engine copies into that
  // world whole with the buffer under it: a view into part of a larger (or
  // growable, or shared) buffer goes as a copy of its own bytes.
  var sliceBytes = Function.prototype.call.bind(Bytes.prototype.slice), BufferProto = Buffer.prototype;
  function ownBuffer(bytes) {
    var buffer = bytes.buffer;
    if (bytes.byteOffset === 0 && bytes.byteLength === buffer.byteLength && getProto(buffer) === BufferProto &&
        !buffer.resizable)
      return bytes;
    return sliceBytes(bytes);
  }

  // One event object of each type, filled anew for every call: making an
  // event reads its dictionary by name, most of what an event costs. A call
  // made while that event is on its way (by a listener of the page) gets an
  // event of its own; the text is let go as soon as the event has been taken.
  var initCustom = Function.prototype.call.bind(Custom.prototype.initCustomEvent);
  function reusable(type, cancelable) {
    var event = new Custom(type, { cancelable: cancelable }), busy = false;
    return function (detail) {
      if (busy) return dispatch(new Custom(type, { detail: detail, cancelable: cancelable }));
      busy = true;
      try {
        initCustom(event, type, false, cancelable, detail);
        return dispatch(event);
      } finally {
        initCustom(event, type, false, cancelable, null);
        busy = false;
      }
    };
  }
  var sendInvoke = reusable('__tavro_invoke__', true), sendPayload = reusable('__tavro_payload__', false);

  // A call is "<call id>\n<kind><JSON name>\n<payload>" in one event, bytes
  // in base64. A large payload goes first on its own, as it is (a string, or
  // bytes as a typed array), and the call follows with its kind in capitals
  // and no payload: joined to the rest, it would be copied once to join it and
  // again where the relay adds the origin. One string always goes apart, its
  // name after the command's.
  function send(id, call) {
    if (call.kind !== 'S' && call.payload.length < SEPARATE)
      return !sendInvoke(id + '\n' + call.kind + call.head + call.payload);
    sendPayload(call.payload);
    return !sendInvoke(id + '\n' + call.kind.toUpperCase() + call.head);
  }

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      var call;
      try {
        call = encode(name, args === undefined ? {} : args);
      } catch (e) {
        return reject(typeof e === 'string' ? e : String(e && e.message || e));
      }
      pending.set(id, { resolve: resolve, reject: reject });
      // The relay takes the call by cancelling the event; nothing took it
      // when the page has no channel.
      if (!send(id, call) && pending.delete(id)) reject('no command channel in this page');
    });
  }

  function forget(event, id) {
    var named = listeners.get(event);
    if (!named) return;
    named.delete(id);
    if (named.size === 0) listeners.delete(event);
  }

  function unlisten(event, id) {
    var name = String(event);
    var named = listeners.get(name);
    var entry = named && named.get(id);
    forget(name, id);
    return invoke('core.event.unlisten', { event: name, id: entry ? entry.native : id });
  }

  // The native side sends an event only to documents that listen to it; the
  // id it answers names this listener there. The page keeps that first id for
  // the listener, also when the native side has given it another since.
  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    var name = String(event);
    return invoke('core.event.listen', { event: name }).then(function (id) {
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, { handler: handler, native: id });
      return function () { return unlisten(name, id); };
    });
  }

  // A document restored from the back/forward cache is a new document to the
  // native side, which has forgotten what the old one listened to: the page
  // tells it again, listener by listener. A listener ended meanwhile is ended
  // there too.
  addEventListener('pageshow', function (ev) {
    if (!ev.persisted) return;
    listeners.forEach(function (named, name) {
      named.forEach(function (entry, id) {
        invoke('core.event.listen', { event: name }).then(function (native) {
          var now = listeners.get(name);
          if (now && now.get(id) === entry) entry.native = native;
          else invoke('core.event.unlisten', { event: name, id: native }).catch(function () {});
        }, function () {});
      });
    });
  }, true);

  var api = {
    core: { invoke: invoke },
    event: {
      listen: listen,
      unlisten: unlisten,
      emit: function (event, payload) {
        return invoke('core.event.emit', { event: String(event), payload: payload === undefined ? null : payload });
      },
      emit_to: function (target, event, payload) {
        return invoke('core.event.emit_to', { target: String(target), event: String(event),
                                              payload: payload === undefined ? null : payload });
      }
    }
  };
  Object.freeze(api.core);
  Object.freeze(api.event);
  Object.defineProperty(window, '__TAVRO__', { value: Object.freeze(api), enumerable: false,
                                                configurable: false, writable: false });
})();
)JS";
  static const std::string script = [] {
    std::string text(kSource);
    auto put = [&text](std::string_view name, std::size_t value) {
      text.replace(text.find(name), name.size(), std::to_string(value));
    };
    put("__MAX_BYTES__", kMaxBytesPayload);
    put("__MAX_NESTED_BYTES__", kMaxNestedTypedArrayBytes);
    put("__MAX_JSON__", kMaxJsonArgumentBytes);
    put("__SEPARATE_PAYLOAD__", kSeparatePayloadLength);
    put("__UPLOAD_PAYLOAD__", kUploadPayloadLength);
    return text;
  }();
  return script;
}

}  // namespace tavro::webview
