// The desktop bridge run against a small stand-in for the page's window, so
// that its message handling and launcher guard can be checked case by case.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {test} from 'node:test';
import vm from 'node:vm';

const source = readFileSync(process.env.BRIDGE_JS, 'utf8').replaceAll('__TAVRO_PLATFORM_DOMAIN__', 'tavro.test');
const PANEL = 'https://app.tavro.test/app/robotics?standalone=1';

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => items.set(k, String(v)),
    items,
  };
}

const brokenStorage = {
  getItem() {
    throw new Error('denied');
  },
  setItem() {
    throw new Error('denied');
  },
};

// A window with the bridge installed. `invoke` stands in for the layer's global
// invoke function; leave it out for a page without one.
function page({href = PANEL, referrer = '', subFrame = false, panel = PANEL, invoke, storage, now} = {}) {
  const listeners = [];
  const win = {
    location: {href, origin: new URL(href).origin, replace: (u) => win.replaced.push(u)},
    document: {referrer},
    addEventListener: (type, fn) => type === 'message' && listeners.push(fn),
    sessionStorage: storage ?? memoryStorage(),
    replaced: [],
    posted: [],
    postMessage: (m, o) => win.posted.push([m, o]),
    __TV_PANEL_URL: panel,
  };
  win.top = subFrame ? {} : win;
  if (invoke) win.__TAVRO__ = {core: {invoke}};
  const DateStub = now === undefined ? Date : {now: () => now};
  const context = vm.createContext({window: win, URL, Date: DateStub});
  const run = () => vm.runInContext(source, context);
  run();
  const send = (data, origin = win.location.origin, sourceWin = undefined) =>
    listeners.forEach((fn) => fn({data, origin, source: sourceWin}));
  return {win, listeners, send, run};
}

// A recording invoke function whose tts_available answer is released by hand.
function recordingInvoke(available = true) {
  const calls = [];
  let release;
  const probe = new Promise((resolve) => (release = () => resolve(available)));
  const invoke = (name, args) => {
    calls.push([name, args]);
    return name === 'tts_available' ? probe : Promise.resolve(null);
  };
  return {calls, invoke, release: () => release()};
}

const settle = () => new Promise((r) => setTimeout(r, 0));
// Values made inside the page's realm, compared by their JSON form.
const plain = (value) => JSON.parse(JSON.stringify(value));

test('scopeTarget follows the launcher rules', () => {
  const {win} = page({href: 'https://app.tavro.test/app/robotics'});
  const target = win.__tvScopeTarget;
  const S = PANEL;
  const cases = [
    ['https://app.tavro.test/', '', S],
    ['https://app.tavro.test/?auth=x', '', ''],
    ['https://app.tavro.test/?login', '', ''],
    ['https://app.tavro.test/app/robotics/settings', '', ''],
    ['https://app.tavro.test/app/robotics', '', ''],
    ['https://app.tavro.test/app/other', '', ''],
    ['https://app.tavro.test/app/other', 'https://app.tavro.test/home', S],
    ['https://app.tavro.test/app/other', 'https://app.tavro.test/app/x', ''],
    ['https://app.tavro.test/app/other', 'https://other.tavro.test/', ''],
    ['https://app.tavro.test/app/roboticsx', '', ''],
    ['https://app.tavro.test/index.html', '', S],
    ['https://app.tavro.test/index.htm', '', S],
    ['https://app.tavro.test/home', '', S],
    ['https://app.tavro.test/home/', '', ''],
    ['https://other.tavro.test/', '', ''],
    ['http://app.tavro.test/', '', ''],
    ['not an address', '', ''],
  ];
  for (const [current, referrer, expected] of cases) {
    assert.equal(target(S, current, referrer), expected, `${current} from ${referrer}`);
  }
  assert.equal(target('https://app.tavro.test/app/browser', 'https://app.tavro.test/', ''), '');
  assert.equal(target('https://app.tavro.test/app/', 'https://app.tavro.test/', ''), '');
  assert.equal(target('HTTPS://APP.tavro.test/app/robotics', 'https://app.tavro.test/', ''),
               'https://app.tavro.test/app/robotics');
});

test('messages are handled only from trusted origins', async () => {
  const cases = [
    ['https://app.tavro.test', true],
    ['https://sub.app.tavro.test', true],
    ['http://tavro.test:8080', true],
    ['https://localhost:9', true],
    ['http://127.0.0.1', true],
    ['https://evil.test', false],
    ['https://tavro.test.evil.test', false],
    ['https://eviltavro.test', false],
    ['null', false],
    ['garbage', false],
  ];
  for (const [origin, handled] of cases) {
    const rec = recordingInvoke();
    const {send} = page({invoke: rec.invoke});
    send({type: 'tavro.tts.ping'}, origin);
    assert.equal(rec.calls.length > 0, handled, origin);
  }
});

test('speak decodes its fields and waits for the probe', async () => {
  const cases = [
    [{text: 'hello'}, {text: 'hello', lang: 'fa-IR', rate: 1}],
    [{text: '  hi  ', lang: 'en-US', rate: 2}, {text: 'hi', lang: 'en-US', rate: 2}],
    [{text: 'x', rate: 0}, {text: 'x', lang: 'fa-IR', rate: 1}],
    [{text: 'x', rate: 2.5}, {text: 'x', lang: 'fa-IR', rate: 1}],
    [{text: 'x', rate: -1}, {text: 'x', lang: 'fa-IR', rate: 1}],
    [{text: 'x', rate: '1.5', lang: 7}, {text: 'x', lang: 'fa-IR', rate: 1}],
    [{text: 'x', rate: 0.5}, {text: 'x', lang: 'fa-IR', rate: 0.5}],
    [{text: ' '.repeat(500) + 'word'}, null],
    [{text: 42}, null],
    [{text: 'y'.repeat(450)}, {text: 'y'.repeat(400), lang: 'fa-IR', rate: 1}],
  ];
  for (const [message, expected] of cases) {
    const rec = recordingInvoke();
    const {send} = page({invoke: rec.invoke});
    send({type: 'tavro.tts.speak', ...message});
    rec.release();
    await settle();
    const spoken = rec.calls.filter(([n]) => n === 'tts_speak').map(([, a]) => a);
    assert.deepEqual(plain(spoken), expected ? [expected] : [], JSON.stringify(message).slice(0, 60));
  }
});

test('a second speak before the probe answers is dropped; stop needs a positive probe', async () => {
  const rec = recordingInvoke();
  const {send} = page({invoke: rec.invoke});
  send({type: 'tavro.tts.stop'});
  send({type: 'tavro.tts.speak', text: 'first'});
  send({type: 'tavro.tts.speak', text: 'second'});
  rec.release();
  await settle();
  send({type: 'tavro.tts.speak', text: 'third'});
  send({type: 'tavro.tts.stop'});
  await settle();
  assert.deepEqual(rec.calls.map(([n, a]) => (a && a.text) || n),
                   ['tts_available', 'first', 'tts_stop', 'third']);
  assert.equal(rec.calls.filter(([n]) => n === 'tts_available').length, 1);
});

test('ping gets a pong only when the probe answers true', async () => {
  for (const available of [true, false]) {
    const rec = recordingInvoke(available);
    const {send, win} = page({invoke: rec.invoke});
    const frame = {posted: [], postMessage: (m, o) => frame.posted.push([m, o])};
    send({type: 'tavro.tts.ping'}, 'https://sub.app.tavro.test', frame);
    send({type: 'tavro.tts.ping'}, win.location.origin);
    rec.release();
    await settle();
    assert.deepEqual(plain(frame.posted), available ? [[{type: 'tavro.tts.pong'}, 'https://sub.app.tavro.test']] : []);
  }
  // A rejected probe, a page without the invoke function: no pong.
  const rejecting = page({invoke: () => Promise.reject('Command tts_available not allowed by ACL')});
  rejecting.send({type: 'tavro.tts.ping'});
  await settle();
  assert.deepEqual(rejecting.win.posted, []);
  const bare = page();
  bare.send({type: 'tavro.tts.ping'});
  await settle();
  assert.deepEqual(bare.win.posted, []);
});

test('foreign message shapes are ignored without throwing', () => {
  const rec = recordingInvoke();
  const {send} = page({invoke: rec.invoke});
  for (const data of [null, undefined, 'tavro.tts.ping', {type: 5}, {type: 'other.tts.ping'}, {type: 'tavro.tts.x'}]) {
    send(data);
  }
  assert.deepEqual(rec.calls, []);
});

test('the bridge installs once per document', () => {
  const {listeners, run, win} = page({href: 'https://app.tavro.test/'});
  run();
  assert.equal(listeners.length, 1);
  assert.equal(win.__TAVRO_DESKTOP__, true);
  assert.deepEqual(win.replaced, [PANEL]);
});

test('bounces stop after three within 15 seconds', () => {
  const storage = memoryStorage();
  const at = (now) => page({href: 'https://app.tavro.test/', storage, now}).win.replaced.length;
  assert.deepEqual([at(1000), at(2000), at(3000), at(4000)], [1, 1, 1, 0]);
  assert.equal(at(3000 + 15000), 1, 'a pause of 15 s starts again');
  assert.equal(storage.items.get('tavro.scope.bounce'), '{"n":1,"t":18000}');
});

test('without session storage the bounce count travels in the address', () => {
  const go = (href) => page({href, storage: brokenStorage}).win.replaced;
  assert.deepEqual(go('https://app.tavro.test/'), [PANEL + '&tvb=1']);
  assert.deepEqual(go('https://app.tavro.test/?tvb=1'), [PANEL + '&tvb=2']);
  assert.deepEqual(go('https://app.tavro.test/?tvb=2'), []);
  assert.deepEqual(go('https://app.tavro.test/?x=1&tvb=7'), []);
  const unparsable = memoryStorage();
  unparsable.setItem('tavro.scope.bounce', '{broken');
  assert.deepEqual(page({href: 'https://app.tavro.test/', storage: unparsable}).win.replaced, [PANEL + '&tvb=1']);
});

test('the guard never navigates a sub-frame or a window without its panel address', () => {
  const frame = page({href: 'https://app.tavro.test/', subFrame: true});
  assert.deepEqual(frame.win.replaced, []);
  assert.equal(typeof frame.win.__tvScopeTarget, 'function');
  for (const panel of [null, '', 42]) {
    assert.deepEqual(page({href: 'https://app.tavro.test/', panel}).win.replaced, []);
  }
});
