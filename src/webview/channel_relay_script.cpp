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
// carry strings only, so no structured clone is made between the two worlds;
// large bytes alone come as a typed array.
//
// A very large payload goes ahead of its message as the body of a request to
// the window's upload address, a secret that only this world holds: a load
// carries it in a fraction of the time a message takes, and bytes without
// base64. The call itself still goes as a message, which names the payload
// sent ahead, so that its answer comes back as every other does (also to a
// document restored from the back/forward cache, where the answer to a load
// would be lost). Calls made meanwhile wait, so that every call still reaches
// the native side in the order it was made; a payload that could not go ahead,
// or was gone when its call came, goes with its message as usual.
std::string channel_relay_script(std::string_view upload_address) {
  static constexpr std::string_view kSource = R"JS((function () {
  'use strict';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavro;
  if (!handler) return;
  var origin = location.origin;
  var doc = document;
  var MAX_JSON_MESSAGE = __MAX_JSON_MESSAGE__;
  var MAX_BYTES_MESSAGE = __MAX_BYTES_MESSAGE__;
  var MAX_RAW_BYTES = __MAX_RAW_BYTES__;
  var UPLOAD = __UPLOAD_LENGTH__;
  var UPLOAD_ADDRESS = '__UPLOAD_ADDRESS__';
  var NO_ANSWER = JSON.stringify('the command ended without an answer');
  var load = fetch, Bytes = Uint8Array;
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
  function base64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    var parts = [];
    for (var i = 0; i < bytes.length; i += 49152)
      parts.push(btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + 49152))));
    return parts.join('');
  }
  // The message's payload: a string as it is, bytes as base64.
  function inline(payload) { return payload instanceof Bytes ? base64(payload) : payload; }

  // A call is "<call id>\n<kind><JSON name>\n<payload>", kind "j" (JSON text)
  // or "b" (base64 bytes). A large payload comes just before its call on its
  // own (a string, or bytes as a typed array), and the call has its kind in
  // capitals ("J", "B") and no payload; it goes on as two parts, so that it is
  // never copied here. Kind "S" is an object of one string: the string comes
  // apart and the call ends with the string's name as JSON.
  var staged = null;
  doc.addEventListener('__tavro_payload__', function (ev) {
    var detail = ev.detail;
    staged = typeof detail === 'string' || detail instanceof Bytes ? detail : null;
  });
  doc.addEventListener('__tavro_invoke__', function (ev) {
    var text = ev.detail;
    var payload = staged;
    staged = null;
    if (typeof text !== 'string') return;
    ev.preventDefault();  // tells the page that the call was taken
    if (uploading) waiting.push([text, payload]);
    else take(text, payload);
  });

  // Payloads sent ahead are named by this document's own random prefix and a count.
  var uploadPrefix = (function () {
    var bits = crypto.getRandomValues(new Uint32Array(2));
    return bits[0].toString(16) + '-' + bits[1].toString(16) + '-';
  })();
  var uploads = 0, uploading = false, waiting = [];
  function take(text, payload) {
    var cut = text.indexOf('\n');
    if (cut < 0) return;
    var id = text.slice(0, cut);
    var kind = text.charCodeAt(cut + 1);
    var apart = kind === 74 || kind === 66 || kind === 83;  // "J", "B", "S"
    if (!apart) payload = null;
    else if (payload === null) return reply(id, failure('__MALFORMED__'));
    var bytes = payload instanceof Bytes;
    if (bytes && kind !== 66) return reply(id, failure('__MALFORMED__'));
    // The one string must reach UTF-8 as it is.
    if (kind === 83 && !(typeof payload.isWellFormed === 'function' && payload.isWellFormed()))
      return reply(id, failure('__MALFORMED__'));
    // Every failure on the way out answers the call: a page never waits on
    // a call that went nowhere. Past these sizes the native side would refuse
    // anyway; refusing here spares it the copy.
    var limit = kind === 98 || kind === 66 ? MAX_BYTES_MESSAGE : MAX_JSON_MESSAGE;
    var size = apart ? (bytes ? Math.ceil(payload.length / 3) * 4 : payload.length) : 0;
    if (text.length - cut - 1 + size > limit || (bytes && payload.length > MAX_RAW_BYTES))
      return reply(id, failure('__TOO_LARGE__'));
    // No message the page-side interface writes holds a NUL (JSON text and
    // base64 escape it); the native side reads the text up to its first one.
    if (text.indexOf('\0') >= 0 || (apart && !bytes && payload.indexOf('\0') >= 0))
      return reply(id, failure('__MALFORMED__'));
    var head = origin + text.slice(cut);  // from the line feed on
    // Bytes go ahead as they are (never their base64), text as UTF-8.
    if (apart && UPLOAD_ADDRESS && payload.length >= UPLOAD && (kind !== 66 || bytes))
      return upload(id, head, payload);
    send(id, apart ? [head, inline(payload)] : head, null);
  }
  // A call whose payload went ahead is [head, payload's name, 0]; `again` is
  // then the payload: should it be gone when the call comes (the answer "2"),
  // the call goes once more with it.
  function send(id, message, again) {
    var sent;
    try {
      sent = handler.postMessage(message);
    } catch (e) {
      return reply(id, failure(e));
    }
    // The native side gives every answer as the rejection's message: "1" or
    // "0" and JSON text, or "2" for a payload to send again. A fulfilment
    // is WebKit's own empty answer to a call the native side dropped.
    sent.then(function () {
      reply(id, '0' + NO_ANSWER);
    }, function (e) {
      var answer = e && e.message;
      if (answer === '2' && again !== null) return send(id, [message[0], inline(again)], null);
      reply(id, typeof answer === 'string' && /^[01]/.test(answer) ? answer : failure(e));
    });
  }
  function upload(id, head, payload) {
    var name = uploadPrefix + (++uploads);
    uploading = true;
    load(UPLOAD_ADDRESS + '?' + name, { method: 'POST', body: payload, cache: 'no-store' })
      .then(function (response) { return response.ok ? response.text() : ''; })
      .then(function (answer) { return answer === 'ok'; }, function () { return false; })
      .then(function (ahead) {
        if (ahead) send(id, [head, name, 0], payload);
        else send(id, [head, inline(payload)], null);
        uploading = false;
        while (!uploading && waiting.length) {
          var next = waiting.shift();
          take(next[0], next[1]);
        }
      });
  }
  window.__tavroDeliverEvent = function (text) {
    doc.dispatchEvent(new CustomEvent('__tavro_event__', { detail: String(text) }));
  };
})();
)JS";
  std::string text(kSource);
  auto put = [&text](std::string_view name, std::string_view value) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  };
  put("__MAX_JSON_MESSAGE__", std::to_string(kMaxJsonMessageLength));
  put("__MAX_BYTES_MESSAGE__", std::to_string(kMaxBytesMessageLength));
  put("__TOO_LARGE__", kMessageTooLarge);
  put("__MALFORMED__", kMalformedMessage);
  put("__MAX_RAW_BYTES__", std::to_string(kMaxBytesPayload));
  put("__UPLOAD_LENGTH__", std::to_string(kUploadPayloadLength));
  put("__UPLOAD_ADDRESS__", upload_address);
  return text;
}

}  // namespace tavro::webview
