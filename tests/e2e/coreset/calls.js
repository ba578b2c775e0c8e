// The calls of a core set test page: `call` records under a key what a call
// answered (its value, or its error) in `results`, which the page hands to
// the test to judge.
const invoke = (name, args) => window.__TAVRO__.core.invoke(name, args ?? {});
const results = {};
async function call(key, name, args) {
  try {
    const value = await invoke(name, args);
    results[key] = { ok: true, value };
    return value;
  } catch (e) {
    results[key] = { ok: false, error: e };
    return undefined;
  }
}
