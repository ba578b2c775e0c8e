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
  static constexpr std::string_view script = R"JS((function () {
  'use strict';
  var TAG = '__tavro_channel__';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavro;
  if (!handler) return;
  var target = location.origin === 'null' ? '*' : location.origin;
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
  function base64(bytes) {
    var parts = [];
    for (var i = 0; i < bytes.length; i += 32768)
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 32768)));
    return btoa(parts.join(''));
  }
  function reply(id, ok, value) {
    window.postMessage({ [TAG]: 'reply', id: id, ok: ok, value: value }, target);
  }
  window.addEventListener('message', function (ev) {
    if (ev.source !== window || ev.origin !== location.origin) return;
    var d = ev.data;
    if (!d || typeof d !== 'object' || d[TAG] !== 'invoke') return;
    var id = d.id;
    var msg = { name: wellFormed(String(d.name)), origin: location.origin };
    var a = d.args;
    if (a instanceof ArrayBuffer) {
      msg.kind = 'bytes';
      msg.base64 = base64(new Uint8Array(a));
    } else if (ArrayBuffer.isView(a)) {
      msg.kind = 'bytes';
      msg.base64 = base64(new Uint8Array(a.buffer, a.byteOffset, a.byteLength));
    } else {
      msg.kind = 'json';
      try {
        msg.json = JSON.stringify(a);
      } catch (e) {
        reply(id, false, String(e && e.message || e));
        return;
      }
      if (msg.json === undefined) msg.json = 'null';
    }
    handler.postMessage(msg).then(function (text) {
      var r = JSON.parse(text);
      reply(id, r.ok === true, r.ok === true ? r.value : r.error);
    }, function (e) {
      reply(id, false, String(e && e.message || e));
    });
  });
  window.__tavroDeliverEvent = function (text) {
    window.postMessage({ [TAG]: 'event', text: String(text) }, target);
  };
})();
)JS";
  return script;
}

}  // namespace tavro::webview
