// The WAM plug-in in headless Chromium, loaded by URL into an OfflineAudioContext as a
// WAM host loads it, renders bit for bit what the native plug-in core renders from the
// same input, values and changes: 10 s of stereo at 44.1 and 48 kHz (the demo
// programme: music, a sweep driven to 3.0, silence, subnormal input, full-scale
// pulses), with changes and bypass switched inside render quanta.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { demoSignal } from '../demo-signals.js';
import { startServer, launchBrowser, openPage, tempDir, nativeRender, compareBits, toBase64,
  fromBase64, webDir, buildDir } from './support.js';

let server, origin, browser, page, dir;
const problems = [];
const overrides = {};

before(async () => {
  ({ server, origin } = await startServer(overrides));
  dir = tempDir('mb2-web-render-');
  browser = await launchBrowser(path.join(dir, 'profile'));
  page = await openPage(browser, `${origin}/host/offline.html`, problems);
  await page.waitForSelector('#result[data-ready]');
});
after(async () => {
  await browser?.close();
  server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const names = ['Top', 'Fizz', 'Pick', 'Satan', 'Danger', 'Crtical', 'H Meat', 'L Meat', 'Swing', 'Bottom'];
const idOf = (index) => (index === 10 ? 'bypass' : names[index]);

function interleave([l, r]) {
  const out = new Float32Array(2 * l.length);
  for (let n = 0; n < l.length; ++n) {
    out[2 * n] = l[n];
    out[2 * n + 1] = r[n];
  }
  return out;
}

// Changes by engine index (10: bypass); `before` values are set through the node
// before rendering starts, and the native side gets them at frame 0.
const cases = [
  {
    name: '44.1 kHz: values before the start, changes and bypass inside quanta',
    rate: 44100,
    before: { 0: 0.7, 4: 0.3 },
    changes: [
      { frame: 300, id: 1, value: 0.9 },          // inside the third quantum
      { frame: 44100 + 77, id: 10, value: 1 },    // bypass on
      { frame: 44100 + 77, id: 9, value: 0.1 },   // and a change at the same frame
      { frame: 2 * 44100 + 5, id: 10, value: 0 }, // bypass off
      { frame: 150000 + 1, id: 6, value: 1.0 },
      { frame: 150000 + 2, id: 6, value: 0.0 },   // one frame later, same quantum
      { frame: 330001, id: 3, value: 0.85 },      // in the silence
      { frame: 400127, id: 10, value: 1 },        // bypassed in the pulses, to the end
    ],
  },
  {
    // The build the plug-in falls back to where a browser has no wasm SIMD.
    name: '44.1 kHz, the build without wasm SIMD',
    rate: 44100,
    wasm: 'marrowbox2-nosimd.wasm',
    before: { 5: 0.9 },
    changes: [{ frame: 70000 + 3, id: 10, value: 1 }, { frame: 70000 + 100, id: 10, value: 0 }, { frame: 200001, id: 7, value: 0 }],
  },
  {
    name: '48 kHz: a change every few quanta at odd offsets',
    rate: 48000,
    before: { 10: 1 },  // starts bypassed
    changes: [
      { frame: 1000, id: 10, value: 0 },
      ...Array.from({ length: 40 }, (_, k) => ({ frame: 1500 + k * 11111, id: k % 10, value: ((k * 37) % 101) / 100 })),
    ],
  },
];

for (const c of cases) {
  test(c.name, async () => {
    const input = interleave(demoSignal(c.rate, 10));
    const at0 = Object.entries(c.before).map(([id, value]) => ({ frame: 0, id: Number(id), value }));
    const native = nativeRender(dir, c.rate, input, { changes: [...at0, ...c.changes] });
    let host = page;
    if (c.wasm) {
      overrides['/site/marrowbox2.wasm'] = path.join(buildDir, c.wasm);
      host = await openPage(browser, `${origin}/host/offline.html`, problems);
      await host.waitForSelector('#result[data-ready]');
    }
    const result = await host.evaluate((job) => window.renderThroughWam(job), {
      pluginUrl: `${origin}/site/index.js`,
      rate: c.rate,
      input: toBase64(input),
      before: Object.fromEntries(Object.entries(c.before).map(([id, v]) => [idOf(Number(id)), v])),
      changes: c.changes.map((ch) => ({ ...ch, id: idOf(ch.id) })),
    });
    if (c.wasm) {
      await host.close();
      delete overrides['/site/marrowbox2.wasm'];
    }
    const output = new Float32Array(fromBase64(result.output).buffer);
    assert.deepEqual(compareBits(output, native.output), { differing: 0, first: -1, lengths: [input.length, input.length] });
    assert.ok(output.some((v, i) => v !== input[i]), 'the effect changed the sound');
    console.log(`# ${c.rate} Hz: 10 s rendered offline in ${result.seconds.toFixed(2)} s`);
  });
}

// The WAM descriptions come from the engine's table: the names, ranges and defaults
// of engine/Parameters.h, and the bypass.
test('parameter descriptions and descriptor', async () => {
  const result = await page.evaluate((job) => window.renderThroughWam(job), {
    pluginUrl: `${origin}/site/index.js`, rate: 44100, input: toBase64(new Float32Array(256)),
  });
  const header = fs.readFileSync(path.join(webDir, '..', 'engine', 'Parameters.h'), 'utf8');
  const rows = [...header.matchAll(/\{"([^"]+)", "([^"]*)", ([\d.]+)f, ([\d.]+)f, ([\d.]+)f\}/g)];
  assert.equal(rows.length, 10);
  const expected = Object.fromEntries(rows.map(([, name, units, min, max, def]) =>
    [name, { min: Number(min), max: Number(max), def: Number(def), units }]));
  expected.bypass = { min: 0, max: 1, def: 0, units: '' };
  const info = result.parameterInfo;
  assert.deepEqual(Object.keys(info), Object.keys(expected));
  for (const [id, e] of Object.entries(expected)) {
    assert.deepEqual([info[id].minValue, info[id].maxValue, info[id].defaultValue, info[id].units],
      [e.min, e.max, e.def, e.units], id);
  }
  assert.equal(result.descriptor.identifier, 'com.fenwright.marrowbox2');
  assert.equal(result.descriptor.name, 'Marrowbox2');
  assert.deepEqual(problems, []);
});

// The WAM state is the plug-in core's state: saved in the browser (bypassed, so with
// its marker) it loads in the native core and renders the same; saved natively it
// loads in the browser; a damaged one is refused and changes nothing.
test('state: browser to native, native to browser, damaged refused', async () => {
  const rate = 44100;
  const input = interleave(demoSignal(rate, 2));
  const job = (extra) => page.evaluate((j) => window.renderThroughWam(j), {
    pluginUrl: `${origin}/site/index.js`, rate, input: toBase64(input), ...extra,
  });
  // Browser to native: the state after the changes, rendered again on both sides.
  const first = await job({ before: { Top: 0.3, Swing: 0.8 }, changes: [{ frame: 999, id: 'bypass', value: 1 }] });
  const browserState = fromBase64(first.state);
  assert.equal(browserState.length, 48, 'bypassed: the chunk and the marker');
  const again = await job({ state: first.state, changes: [{ frame: 30000, id: 'bypass', value: 0 }] });
  const native = nativeRender(dir, rate, input, { state: browserState, changes: [{ frame: 30000, id: 10, value: 0 }] });
  assert.equal(compareBits(new Float32Array(fromBase64(again.output).buffer), native.output).differing, 0);
  // Native to browser.
  const saved = nativeRender(dir, rate, input, { changes: [{ frame: 5, id: 2, value: 0.1 }, { frame: 6, id: 8, value: 0.95 }], saveState: true }).state;
  const fromNative = await job({ state: toBase64(saved) });
  const nativeAgain = nativeRender(dir, rate, input, { state: saved });
  assert.equal(compareBits(new Float32Array(fromBase64(fromNative.output).buffer), nativeAgain.output).differing, 0);
  assert.deepEqual(fromBase64(fromNative.state), saved);
  // Damaged: refused at creation, and by setState with the node's values unchanged.
  const damaged = Uint8Array.from(saved);
  damaged[4 * 3 + 3] = 0x7f;  // value 3 becomes a NaN
  damaged[4 * 3 + 2] = 0xc0;
  for (const bad of [damaged, saved.subarray(0, 39), Uint8Array.of(...saved, 1, 2, 3)]) {
    await assert.rejects(job({ state: toBase64(bad) }), /not a Marrowbox2 state/);
  }
  const kept = await page.evaluate(async (j) => {
    const ctx = new OfflineAudioContext({ numberOfChannels: 2, length: 128, sampleRate: 44100 });
    const { default: initializeWamHost } = await import('/site/sdk/initializeWamHost.js');
    const [groupId] = await initializeWamHost(ctx);
    const { default: Wam } = await import(j.url);
    const wam = await Wam.createInstance(groupId, ctx, Uint8Array.from(j.good));
    let error = '';
    try { await wam.audioNode.setState(Uint8Array.from(j.bad)); } catch (e) { error = e.message; }
    return { error, state: [...await wam.audioNode.getState()] };
  }, { url: `${origin}/site/index.js`, good: [...saved], bad: [...damaged] });
  assert.match(kept.error, /refused, nothing changed/);
  assert.deepEqual(kept.state, [...saved]);
  assert.deepEqual(problems, []);
});
