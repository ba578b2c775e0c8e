// Desktop bridge: runs in every shell window before the page's own scripts,
// behind the lines that set __TV_PANEL_URL (and, in the main window,
// __TV_BOOT_LANG). Two independent parts:
//  - speech: panel pages written for the mobile shell post "tavro.tts.*"
//    messages to their parent; here they are answered through the shell's
//    speech commands;
//  - launcher guard: a window that lands on the platform's launcher entry
//    page of its own origin is sent back to its panel, a few times at most.
// Nothing here may throw into the page: every step that can fail is guarded.
(function () {
  'use strict';

  // Filled in from the build's settings when the script is embedded.
  var PLATFORM_DOMAIN = '__TAVRO_PLATFORM_DOMAIN__';
  var MAX_TEXT = 400;
  var KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'tavro_sso', 'signin', 'login', 'ticket'];
  var LAUNCHER_ENTRIES = ['', '/', '/index.html', '/index.htm', '/home'];
  var BOUNCE_KEY = 'tavro.scope.bounce';
  var BOUNCE_WINDOW_MS = 15000;
  var MAX_STORED_BOUNCES = 3;
  var MAX_PARAM_BOUNCES = 2;

  var w;
  try {
    w = window;
  } catch (e) {
    return;
  }

  // The layer's global invoke function, when the page has it. Gives the
  // command's promise, or undefined when there is none to call.
  function invoke(name, args) {
    try {
      var api = w.__TAVRO__;
      var core = api && api.core;
      if (!core || typeof core.invoke !== 'function') return undefined;
      return core.invoke(name, args);
    } catch (e) {
      return undefined;
    }
  }

  function isTrustedOrigin(origin) {
    try {
      if (origin === w.location.origin) return true;
      var host = new URL(origin).hostname;
      return host === PLATFORM_DOMAIN || host.endsWith('.' + PLATFORM_DOMAIN) || host === 'localhost' ||
             host === '127.0.0.1';
    } catch (e) {
      return false;
    }
  }

  function installSpeech() {
    if (w.__TAVRO_DESKTOP_BRIDGE_INSTALLED__) return;
    w.__TAVRO_DESKTOP_BRIDGE_INSTALLED__ = true;
    w.__TAVRO_DESKTOP__ = true;

    var nativeTtsProbed = false;
    var nativeTtsAvailable = false;

    // Asks the shell once per document whether it can speak. Until the answer
    // arrives every further caller sees "not available".
    function probeNativeTts() {
      if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
      nativeTtsProbed = true;
      var pending = invoke('tts_available', {});
      if (!pending || typeof pending.then !== 'function') {
        nativeTtsAvailable = false;
        return Promise.resolve(false);
      }
      return Promise.resolve(pending).then(
          function (value) {
            nativeTtsAvailable = !!value;
            return nativeTtsAvailable;
          },
          function () {
            nativeTtsAvailable = false;
            return false;
          });
    }

    function ignoreOutcome(pending) {
      try {
        if (pending && typeof pending.then === 'function') pending.then(null, function () {});
      } catch (e) {
        // nothing to report to the page
      }
    }

    function speak(data) {
      var text = typeof data.text === 'string' ? data.text : '';
      text = text.slice(0, MAX_TEXT).trim();
      if (!text) return;
      var lang = typeof data.lang === 'string' ? data.lang : 'fa-IR';
      var rate = typeof data.rate === 'number' && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
      probeNativeTts().then(function (available) {
        if (available) ignoreOutcome(invoke('tts_speak', {text: text, lang: lang, rate: rate}));
      });
    }

    function stop() {
      if (nativeTtsAvailable) ignoreOutcome(invoke('tts_stop', {}));
    }

    function ping(ev) {
      var source = ev.source || w;
      var target = ev.origin === 'null' ? '*' : ev.origin;
      probeNativeTts().then(function (available) {
        if (!available) return;
        try {
          source.postMessage({type: 'tavro.tts.pong'}, target);
        } catch (e) {
          // the asking frame is gone or refuses the origin
        }
      });
    }

    function onMessage(ev) {
      try {
        var data = ev.data;
        if (!data || typeof data.type !== 'string' || data.type.indexOf('tavro.tts.') !== 0) return;
        if (!isTrustedOrigin(ev.origin)) return;
        if (data.type === 'tavro.tts.speak') speak(data);
        else if (data.type === 'tavro.tts.stop') stop();
        else if (data.type === 'tavro.tts.ping') ping(ev);
      } catch (e) {
        // malformed message: ignored
      }
    }

    w.addEventListener('message', onMessage);
  }

  function isLauncherEntry(path) {
    return LAUNCHER_ENTRIES.indexOf(path) !== -1;
  }

  // Where a window that belongs to `start` and shows `current` (reached from
  // `referrer`) should go back to; the empty text leaves it alone.
  function scopeTarget(start, current, referrer) {
    var s, h;
    try {
      s = new URL(start);
      h = new URL(current);
    } catch (e) {
      return '';
    }
    if (h.origin !== s.origin) return '';
    var panel = /^\/app\/([^/]+)/.exec(s.pathname);
    if (!panel) return '';
    var ownPath = '/app/' + panel[1];
    if (ownPath === '/app/browser') return '';
    if (h.pathname === ownPath || h.pathname.indexOf(ownPath + '/') === 0) return '';
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (h.searchParams.has(KEEP_PARAMS[i])) return '';
    }
    if (isLauncherEntry(h.pathname)) return s.href;
    if (referrer) {
      try {
        var r = new URL(referrer);
        if (r.origin === s.origin && isLauncherEntry(r.pathname)) return s.href;
      } catch (e) {
        return '';
      }
    }
    return '';
  }

  function storedBounceCount(now) {
    var raw = w.sessionStorage.getItem(BOUNCE_KEY);
    if (raw === null) return 0;
    var record = JSON.parse(raw);
    if (record && typeof record === 'object' && typeof record.t === 'number' && now - record.t < BOUNCE_WINDOW_MS &&
        typeof record.n === 'number') {
      return record.n | 0;
    }
    return 0;
  }

  // Bounces counted in the address, for when session storage cannot be used.
  function bounceWithParameter(current, target) {
    try {
      var found = /[?&]tvb=(\d*)/.exec(current);
      var count = found && found[1] ? parseInt(found[1], 10) : 0;
      if (count >= MAX_PARAM_BOUNCES) return;
      var next = new URL(target);
      next.searchParams.set('tvb', String(count + 1));
      w.location.replace(next.href);
    } catch (e) {
      // the window stays where it is
    }
  }

  function runGuard() {
    if (w.__TV_SCOPE_GUARD__) return;
    w.__TV_SCOPE_GUARD__ = true;
    w.__tvScopeTarget = scopeTarget;
    if (w.top !== w) return;

    var start = w.__TV_PANEL_URL;
    if (typeof start !== 'string' || !start) return;
    var current = w.location.href;
    var referrer = '';
    try {
      referrer = String(w.document.referrer || '');
    } catch (e) {
      referrer = '';
    }
    var target = scopeTarget(start, current, referrer);
    if (!target) return;

    var now = Date.now();
    var count;
    try {
      count = storedBounceCount(now);
      if (count >= MAX_STORED_BOUNCES) return;
      w.sessionStorage.setItem(BOUNCE_KEY, JSON.stringify({n: count + 1, t: now}));
    } catch (e) {
      bounceWithParameter(current, target);
      return;
    }
    w.location.replace(target);
  }

  try {
    installSpeech();
  } catch (e) {
    // the page keeps its own speech
  }
  try {
    runGuard();
  } catch (e) {
    // the window stays where it is
  }
})();
