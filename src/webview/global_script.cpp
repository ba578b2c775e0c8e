#include <tavro/webview/global_script.hpp>

namespace tavro::webview {

// Runs in the page's own world. It talks to the relay of the isolated channel
// world by posting messages to its own window; the relay checks that they come
// from this very window and origin. Listening is kept in the page: the native
// side sends every application event to every page and the page hands it to
// its own listeners.
std::string_view global_interface_script() {
  static constexpr std::string_view script = R"JS((function () {
  'use strict';
  if (window.__TAVRO__) return;
  var TAG = '__tavro_channel__';
  var target = location.origin === 'null' ? '*' : location.origin;
  var pending = new Map();
  var nextCall = 1;
  var listeners = new Map();

  window.addEventListener('message', function (ev) {
    if (ev.source !== window) return;
    var d = ev.data;
    if (!d || typeof d !== 'object') return;
    if (d[TAG] === 'reply') {
      var call = pending.get(d.id);
      if (!call) return;
      pending.delete(d.id);
      if (d.ok) call.resolve(d.value); else call.reject(d.value);
    } else if (d[TAG] === 'event') {
      var ev2;
      try { ev2 = JSON.parse(d.text); } catch (e) { return; }
      var named = listeners.get(ev2.event);
      if (!named) return;
      Array.from(named.entries()).forEach(function (entry) {
        try {
          entry[1]({ event: ev2.event, id: entry[0], payload: ev2.payload });
        } catch (e) {
          setTimeout(function () { throw e; });
        }
      });
    }
  });

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        window.postMessage({ [TAG]: 'invoke', id: id, name: String(name), args: args === undefined ? {} : args }, target);
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message || e));
      }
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
    forget(name, id);
    return invoke('core.event.unlisten', { event: name, id: id });
  }

  // The native side sends an event only to documents that listen to it; the
  // id it answers names this listener there.
  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    var name = String(event);
    return invoke('core.event.listen', { event: name }).then(function (id) {
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return function () { return unlisten(name, id); };
    });
  }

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
  return script;
}

}  // namespace tavro::webview
