#include <string>

#include "app_state.hpp"

namespace tavro::webview {

// Runs in the isolated channel world of the top frame only; page scripts and
// frames cannot see this world or its message handler. It takes calls that
// the page posts to its own window and passes them to the native side.
//
// Only messages whose source is this window and whose origin is this page's
// are taken: a cross-origin frame can post to the top window, but never as it.
// A same-origin frame can script its parent directly, as the same-origin
// policy allows, and so has the top page's trust anyway.
std::string_view channel_relay_script() {
  static constexpr std::string_view source = R"JS((function () {
  'use strict';
  var TAG = '__tavro_channel__';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavro;
  if (!handler) return;
  var target = location.origin === 'null' ? '*' : location.origin;
  var MAX_BYTES = __MAX_BYTES__;
  var MAX_NESTED_BYTES = __MAX_NESTED_BYTES__;
  // A lone surrogate has no UTF-8 form: it becomes U+FFFD here, so that a
  // name never turns into another one on its way to the native side.
  function wellFormed(s) {
    var out = '';
    for (var i = 0; i < s.length; i++) {
      var c = s.charCodeAt(i);
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length) {
        var n = s.charCodeAt(i + 1);
        if (n >= 0xdc00 && n <= 0xdfff) { out += s[i] + s[i + 1]; i++; continue; }
      }
      out += (c >= 0xd800 && c <= 0xdfff) ? '\ufffd' : s[i];
    }
    return out;
  }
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
  function tooLarge(length) {
    return 'Payload of ' + length + ' bytes is larger than the limit of ' + MAX_BYTES + ' bytes';
  }
  // JSON text turns a typed array into an object with a key per byte:
  // tens of bytes of text and a native object member for each byte. Past a
  // small size that is no way to send bytes, and the call is refused.
  function jsonText(a) {
    var nested = 0;
    var text = JSON.stringify(a, function (key, value) {
      if (typeof value === 'object' && value !== null && ArrayBuffer.isView(value)) {
        nested += value.byteLength;
        if (nested > MAX_NESTED_BYTES)
          throw 'Typed arrays inside JSON arguments are limited to ' + MAX_NESTED_BYTES +
                ' bytes in all; pass the bytes as the whole argument';
      }
      return value;
    });
    return text === undefined ? 'null' : text;
  }
  function message(name, a) {
    var msg = { name: wellFormed(String(name)), origin: location.origin };
    var bytes = a instanceof ArrayBuffer ? new Uint8Array(a)
              : ArrayBuffer.isView(a) ? new Uint8Array(a.buffer, a.byteOffset, a.byteLength) : null;
    if (bytes) {
      if (bytes.length > MAX_BYTES) throw tooLarge(bytes.length);
      msg.kind = 'bytes';
      msg.base64 = base64(bytes);
    } else {
      msg.kind = 'json';
      msg.json = jsonText(a);
    }
    return msg;
  }
  function reply(id, ok, value) {
    window.postMessage({ [TAG]: 'reply', id: id, ok: ok, value: value }, target);
  }
  window.addEventListener('message', function (ev) {
    if (ev.source !== window || ev.origin !== location.origin) return;
    var d = ev.data;
    if (!d || typeof d !== 'object' || d[TAG] !== 'invoke') return;
    var id = d.id;
    // Every failure on the way out answers the call: a page never waits on
    // a call that went nowhere.
    var sent;
    try {
      sent = handler.postMessage(message(d.name, d.args));
    } catch (e) {
      reply(id, false, typeof e === 'string' ? e : String(e && e.message || e));
      return;
    }
    sent.then(function (text) {
      var r = JSON.parse(text);
      reply(id, r.ok === true, r.ok === true ? r.value : r.error);
    }).catch(function (e) {
      reply(id, false, String(e && e.message || e));
    });
  });
  window.__tavroDeliverEvent = function (text) {
    window.postMessage({ [TAG]: 'event', text: String(text) }, target);
  };
})();
)JS";
  static const std::string script = [] {
    std::string text(source);
    auto put = [&text](std::string_view name, std::size_t value) {
      text.replace(text.find(name), name.size(), std::to_string(value));
    };
    put("__MAX_BYTES__", kMaxBytesPayload);
    put("__MAX_NESTED_BYTES__", kMaxNestedTypedArrayBytes);
    return text;
  }();
  return script;
}

}  // namespace tavro::webview
