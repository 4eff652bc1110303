// The WebAssembly build gives the engine's bits: the cross-build digests of
// tests/cross/EngineIdentityTest.cpp (the same signal, blocks, seeds and constants),
// float and double, from both builds of the module, and the native seeds by default.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Marrowbox2Engine } from '../engine.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.MB2_WEB_BUILD ?? path.join(here, '..', 'build');
const crossTest = fs.readFileSync(path.join(here, '..', '..', 'tests', 'cross', 'EngineIdentityTest.cpp'), 'utf8');

// The cases as the native test lists them, read from its source so the two cannot drift.
function nativeCases() {
  const params = {};
  for (const [, name, values] of crossTest.matchAll(/constexpr Parameters (k\w+) = \{([^}]*)\}/g))
    params[name] = values.split(',').map((v) => Math.fround(parseFloat(v)));
  const cases = [];
  const row = /\{"(\w+)", ([\d.]+), (k\w+), (true|false), 0x([0-9A-F]+)ull\}/g;
  for (const [, name, rate, p, isFloat, digest] of crossTest.matchAll(row))
    cases.push({ name, rate: parseFloat(rate), params: params[p], floatPath: isFloat === 'true', digest: BigInt('0x' + digest) });
  return cases;
}

// tests/support/TestSignal.h: makeTestSignal and kBlockLengths.
function makeTestSignal(frames) {
  const left = new Float64Array(frames), right = new Float64Array(frames);
  let state = 0x2545f491;
  const next = () => {
    state = (state ^ (state << 13)) >>> 0;
    state = (state ^ (state >>> 17)) >>> 0;
    state = (state ^ (state << 5)) >>> 0;
    return ((state >>> 8) * (1.0 / 8388608.0) - 1.0) * 1.2;
  };
  for (let n = 0; n < frames; ++n) {
    left[n] = next();
    right[n] = next();
    if (n % 97 === 0) left[n] = 0.0;
    if (n % 89 === 0) right[n] = -1e-30;
    if (n % 251 === 0) left[n] = 6.0;
  }
  left[1500] = Infinity;
  right[1501] = NaN;
  return { left, right };
}
const kBlockLengths = [1, 511, 1000, 24, 2560];

// tests/cross/BitDigest.h: 64-bit FNV-1a over little-endian bytes.
class BitDigest {
  value = 0xcbf29ce484222325n;
  addBytes(bytes) {
    let v = this.value;
    for (const b of bytes) v = ((v ^ BigInt(b)) * 0x100000001b3n) & 0xffffffffffffffffn;
    this.value = v;
  }
  // A channel's state as BitDigest::add(const ChannelState&) reads it, field by field.
  addChannel(memory, ptr) {
    const bytes = new Uint8Array(memory.buffer);
    const doubles = (at, count) => this.addBytes(bytes.subarray(at, at + 8 * count));
    for (let pass = 0; pass < 9; ++pass) doubles(ptr + pass * 256, 32);  // slope, levels, deltas
    const clip = ptr + 9 * 256;
    doubles(clip, 1);
    this.addBytes([bytes[clip + 8] ? 1 : 0]);
    this.addBytes([bytes[clip + 9] ? 1 : 0]);
    doubles(clip + 16, 17 + 4);  // history, output slope
    this.addBytes(bytes.subarray(clip + 16 + 21 * 8, clip + 16 + 21 * 8 + 4));  // noise state
  }
}

function renderDigest(module, c) {
  const e = new Marrowbox2Engine(module, c.rate);
  const x = e.x;
  const engine = x.mb2_engine_create((0 - 41) >>> 0, (0 - 18467) >>> 0);
  c.params.forEach((v, i) => x.mb2_engine_set_parameter(engine, i, v));
  const signal = makeTestSignal(4096);
  const digest = new BitDigest();
  const bytes = (array) => new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
  let start = 0;
  for (const frames of kBlockLengths) {
    const input = c.floatPath ? e.floatIn : e.doubleIn;
    const output = c.floatPath ? e.floatOut : e.doubleOut;
    input[0].set(signal.left.subarray(start, start + frames));
    input[1].set(signal.right.subarray(start, start + frames));
    x.mb2_engine_process(engine, e.handle, c.rate, frames, c.floatPath ? 0 : 1);
    digest.addBytes(bytes(output[0].subarray(0, frames)));
    digest.addBytes(bytes(output[1].subarray(0, frames)));
    start += frames;
  }
  digest.addChannel(x.memory, x.mb2_engine_channel(engine, 0));
  digest.addChannel(x.memory, x.mb2_engine_channel(engine, 1));
  return digest.value;
}

const hex = (v) => '0x' + v.toString(16).toUpperCase().padStart(16, '0');

for (const build of ['marrowbox2-nosimd.wasm', 'marrowbox2-simd.wasm', 'marrowbox2.wasm']) {
  test(`${build}: the cross-build digests, float and double`, () => {
    const module = new WebAssembly.Module(fs.readFileSync(path.join(buildDir, build)));
    assert.equal(WebAssembly.Module.imports(module).length, 0, 'a standalone module imports nothing');
    const cases = nativeCases();
    assert.equal(cases.length, 6, 'the native cases, as read from the test');
    for (const c of cases) assert.equal(hex(renderDigest(module, c)), hex(c.digest), c.name);
  });
}

// A fresh Linux process draws 1804289383 and then 846930886 from rand() (glibc,
// unseeded); the plug-in seeds left then right as 0 - draw. Silence in makes the
// output the generators' noise, so equal outputs mean equal seeds.
test('noise seeds: the native ones by default, chosen ones on request', () => {
  const module = new WebAssembly.Module(fs.readFileSync(path.join(buildDir, 'marrowbox2.wasm')));
  const silenceOut = (engine, bare) => {
    engine.floatIn[0].fill(0);
    engine.floatIn[1].fill(0);
    if (bare) engine.x.mb2_engine_process(bare, engine.handle, 44100, 512, 0);
    else engine.processFloat(512);
    return [...engine.floatOut[0].subarray(0, 512), ...engine.floatOut[1].subarray(0, 512)];
  };
  const bare = (left, right) => {
    const e = new Marrowbox2Engine(module, 44100);
    return silenceOut(e, e.x.mb2_engine_create(left >>> 0, right >>> 0));
  };
  const native = bare(0 - 1804289383, 0 - 846930886);
  assert.deepEqual(silenceOut(new Marrowbox2Engine(module, 44100)), native);
  assert.deepEqual(silenceOut(new Marrowbox2Engine(module, 44100, [123456, 7654321])), bare(123456, 7654321));
  assert.notDeepEqual(bare(123456, 7654321), native);
  assert.throws(() => new Marrowbox2Engine(module, 44100, [5, 7654321]), RangeError);
});
