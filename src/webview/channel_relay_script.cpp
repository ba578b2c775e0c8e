#include <string>

#include "app_state.hpp"
#include "channel_json.hpp"
#include "channel_payload.hpp"

namespace tavro::webview {

// Runs in the isolated channel world of the top frame only; page scripts and
// frames cannot see this world or its message handler. It takes the calls
// that the page-side interface dispatches on its own window and passes each
// to the native side as one string, prefixed with the calling document's
// origin, which no page script can write.
//
// The events go to this document itself, never to `window`: after a
// navigation `window` stands for the next document, and an answer that
// arrives late must not reach that document's calls. A document restored
// from the back/forward cache is this same document and gets its answers.
// Only scripts with same-origin access to the page can dispatch an event on
// its document: a cross-origin frame cannot, and a same-origin frame can
// script its parent directly anyway, as the same-origin policy allows, so it
// already has the top page's trust. Events are dispatched synchronously and
// carry strings only, so no structured clone is made between the two worlds.
std::string_view channel_relay_script() {
  static constexpr std::string_view kSource = R"JS((function () {
  'use strict';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavro;
  if (!handler) return;
  var origin = location.origin;
  var doc = document;
  var MAX_JSON_MESSAGE = __MAX_JSON_MESSAGE__;
  var MAX_BYTES_MESSAGE = __MAX_BYTES_MESSAGE__;
  var NO_ANSWER = JSON.stringify('the command ended without an answer');
  // Each answer goes back as "<call id>\n1<JSON value>" or "<call id>\n0<JSON error text>",
  // in one event object filled anew for every answer (as the page does with its calls).
  var answerEvent = new CustomEvent('__tavro_reply__'), answering = false;
  function reply(id, text) {
    var detail = id + '\n' + text;
    if (answering) return doc.dispatchEvent(new CustomEvent('__tavro_reply__', { detail: detail }));
    answering = true;
    try {
      answerEvent.initCustomEvent('__tavro_reply__', false, false, detail);
      doc.dispatchEvent(answerEvent);
    } finally {
      answerEvent.initCustomEvent('__tavro_reply__', false, false, null);
      answering = false;
    }
  }
  function failure(e) {
    return '0' + JSON.stringify(typeof e === 'string' ? e : String(e && e.message || e));
  }
  // A call is "<call id>\n<kind><JSON name>\n<payload>", kind "j" (JSON text)
  // or "b" (base64 bytes). A large payload comes just before its call as a
  // string of its own, and the call has its kind in capitals ("J", "B") and
  // no payload; it goes on as two parts, so that it is never copied here.
  // Kind "S" is an object of one string: the string comes apart and the call
  // ends with the string's name as JSON.
  var staged = null;
  doc.addEventListener('__tavro_payload__', function (ev) {
    staged = typeof ev.detail === 'string' ? ev.detail : null;
  });
  doc.addEventListener('__tavro_invoke__', function (ev) {
    var text = ev.detail;
    var payload = staged;
    staged = null;
    if (typeof text !== 'string') return;
    ev.preventDefault();  // tells the page that the call was taken
    var cut = text.indexOf('\n');
    if (cut < 0) return;
    var id = text.slice(0, cut);
    var kind = text.charCodeAt(cut + 1);
    var apart = kind === 74 || kind === 66 || kind === 83;  // "J", "B", "S"
    if (!apart) payload = null;
    else if (payload === null) return reply(id, failure('__MALFORMED__'));
    // The one string must reach UTF-8 as it is.
    if (kind === 83 && !(typeof payload.isWellFormed === 'function' && payload.isWellFormed()))
      return reply(id, failure('__MALFORMED__'));
    // Every failure on the way out answers the call: a page never waits on
    // a call that went nowhere. Past these sizes the native side would refuse
    // anyway; refusing here spares it the copy.
    var limit = kind === 98 || kind === 66 ? MAX_BYTES_MESSAGE : MAX_JSON_MESSAGE;
    if (text.length - cut - 1 + (apart ? payload.length : 0) > limit) return reply(id, failure('__TOO_LARGE__'));
    // No message the page-side interface writes holds a NUL (JSON text and
    // base64 escape it); the native side reads the text up to its first one.
    if (text.indexOf('\0') >= 0 || (apart && payload.indexOf('\0') >= 0))
      return reply(id, failure('__MALFORMED__'));
    var head = origin + text.slice(cut);  // from the line feed on
    var sent;
    try {
      sent = handler.postMessage(apart ? [head, payload] : head);
    } catch (e) {
      return reply(id, failure(e));
    }
    sent.then(function (answer) {
      reply(id, typeof answer === 'string' ? answer : '0' + NO_ANSWER);
    }, function (e) {
      reply(id, failure(e));
    });
  });
  window.__tavroDeliverEvent = function (text) {
    doc.dispatchEvent(new CustomEvent('__tavro_event__', { detail: String(text) }));
  };
})();
)JS";
  static const std::string script = [] {
    std::string text(kSource);
    auto put = [&text](std::string_view name, std::string_view value) {
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    };
    put("__MAX_JSON_MESSAGE__", std::to_string(kMaxJsonMessageLength));
    put("__MAX_BYTES_MESSAGE__", std::to_string(kMaxBytesMessageLength));
    put("__TOO_LARGE__", kMessageTooLarge);
    put("__MALFORMED__", kMalformedMessage);
    return text;
  }();
  return script;
}

}  // namespace tavro::webview
