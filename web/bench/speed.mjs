// The realtime factor of the WebAssembly builds (with and without wasm SIMD) under node
// and in headless Chromium's offline render, against the native plain path and the
// native fast path, in one run: 10 s of the demo programme, stereo float at 48 kHz, in
// 128-frame blocks (the render quantum). Runs alternate; best and median of each.
//   node web/bench/speed.mjs [RUNS]      (after web/build.sh and the default build)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { Marrowbox2Engine } from '../engine.js';
import { demoSignal } from '../demo-signals.js';
import { startServer, launchBrowser, openPage, tempDir, buildDir, referenceProgram, toBase64 } from '../test/support.js';

const runs = Number(process.argv[2] ?? 5);
const rate = 48000, seconds = 10;
const [left, right] = demoSignal(rate, seconds);
const frames = left.length;
const interleaved = new Float32Array(2 * frames);
for (let n = 0; n < frames; ++n) { interleaved[2 * n] = left[n]; interleaved[2 * n + 1] = right[n]; }
const dir = tempDir('mb2-web-bench-');
const rawPath = path.join(dir, 'in.f32');
fs.writeFileSync(rawPath, Buffer.from(interleaved.buffer));

const builds = { simd: 'marrowbox2-simd.wasm', 'no simd': 'marrowbox2-nosimd.wasm' };
const times = {};
const record = (name, s) => (times[name] ??= []).push(s);

function nodeRun(file) {
  const module = new WebAssembly.Module(fs.readFileSync(path.join(buildDir, file)));
  const e = new Marrowbox2Engine(module, rate);
  const outL = new Float32Array(frames), outR = new Float32Array(frames);
  const t0 = process.hrtime.bigint();
  for (let start = 0; start < frames; start += 128) {
    const count = Math.min(128, frames - start);
    e.floatIn[0].set(left.subarray(start, start + count));
    e.floatIn[1].set(right.subarray(start, start + count));
    e.processFloat(count);
    outL.set(e.floatOut[0].subarray(0, count), start);
    outR.set(e.floatOut[1].subarray(0, count), start);
  }
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

const overrides = {};
const { server, origin } = await startServer(overrides);
const browser = await launchBrowser(path.join(dir, 'profile'));
const problems = [];
let page = null;
try {
  for (let run = 0; run < runs; ++run) {
    for (const line of execFileSync(referenceProgram, ['--bench', String(rate), rawPath]).toString().trim().split('\n').slice(0, 3)) {
      const [name, s] = line.split(' ');
      record(`native ${name} path`, Number(s));  // plain, baseline (SSE2), chosen
    }
    for (const [label, file] of Object.entries(builds)) {
      record(`wasm ${label}, node`, nodeRun(file));
      overrides['/site/marrowbox2.wasm'] = path.join(buildDir, file);
      await page?.close();
      page = await openPage(browser, `${origin}/host/offline.html`, problems);
      await page.waitForSelector('#result[data-ready]');
      const result = await page.evaluate((job) => window.renderThroughWam(job),
        { pluginUrl: `${origin}/site/index.js`, rate, input: toBase64(interleaved) });
      record(`wasm ${label}, Chromium offline`, result.seconds);
    }
  }
} finally {
  await browser.close();
  server.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
if (problems.length) throw new Error(problems.join('\n'));

const stats = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return { best: sorted[0], median: sorted[Math.floor(sorted.length / 2)] };
};
const plain = stats(times['native plain path']);
const cpu = os.cpus()[0]?.model ?? 'unknown processor';
console.log(`${cpu}, ${os.cpus().length} logical cores; ${runs} runs each, alternating; 10 s stereo float at 48 kHz, 128-frame blocks`);
console.log('what                               best s  median s  realtime best/median  vs native plain (median)');
for (const [name, list] of Object.entries(times)) {
  const s = stats(list);
  const rt = (x) => `${(seconds / x).toFixed(1)}x`;
  console.log(`${name.padEnd(34)} ${s.best.toFixed(3).padStart(6)}  ${s.median.toFixed(3).padStart(8)}  ${(rt(s.best) + ' / ' + rt(s.median)).padStart(20)}  ${(plain.median / s.median).toFixed(2).padStart(8)}`);
}
