// The demo page as a person uses it, in headless Chromium: it loads without a console
// error; a file is picked, a slider moved, the bypass switched; the downloaded WAV
// equals `marrowbox2 render` of the same file and settings (the native VST 2.4
// plug-in). Presets move both ways with the native tools; a damaged one is refused
// with a message and changes nothing; bad files get a clear message or the right
// result. Screenshots go to web/build/test-artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { demoSignal } from '../demo-signals.js';
import { startServer, launchBrowser, openPage, tempDir, compareBits, buildDir, toolProgram,
  vstPlugin } from './support.js';

let server, origin, browser, page, dir, downloads, cdp;
const problems = [];
const artifacts = path.join(buildDir, 'test-artifacts');

before(async () => {
  ({ server, origin } = await startServer());
  dir = tempDir('mb2-web-page-');
  downloads = path.join(dir, 'downloads');
  fs.mkdirSync(downloads);
  fs.mkdirSync(artifacts, { recursive: true });
  browser = await launchBrowser(path.join(dir, 'profile'), ['--autoplay-policy=no-user-gesture-required']);
  page = await openPage(browser, `${origin}/site/index.html`, problems);
  await page.setViewport({ width: 900, height: 820 });
  // Each download is saved under its id, so that two of the same name stay apart.
  cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
  await page.waitForSelector('body[data-ready]');
});
after(async () => {
  await browser?.close();
  server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// A 16-bit PCM WAV of the channels (values in -1..1).
function pcm16Wav(channels, rate) {
  const frames = channels[0].length, count = channels.length;
  const b = Buffer.alloc(44 + frames * count * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + frames * count * 2, 4); b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(count, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * count * 2, 28); b.writeUInt16LE(count * 2, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36); b.writeUInt32LE(frames * count * 2, 40);
  for (let n = 0; n < frames; ++n) {
    for (let c = 0; c < count; ++c) {
      const v = Math.max(-32768, Math.min(32767, Math.round(channels[c][n] * 32767)));
      b.writeInt16LE(v, 44 + 2 * (n * count + c));
    }
  }
  return b;
}

// The float samples of a 32-bit float WAV, and its rate and channel count.
function readFloatWav(file) {
  const b = fs.readFileSync(file);
  let at = 12, rate = 0, channels = 0;
  while (at + 8 <= b.length) {
    const id = b.toString('latin1', at, at + 4), size = b.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      channels = b.readUInt16LE(at + 10);
      rate = b.readUInt32LE(at + 12);
    }
    if (id === 'data') {
      const data = b.subarray(at + 8, at + 8 + size);
      return { rate, channels, samples: new Float32Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length)) };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

function nativeRenderFile(input, settings, preset = null) {
  const out = path.join(dir, `native-${path.basename(input)}-${Date.now()}.wav`);
  const args = ['render', input, out, '--plugin', vstPlugin, '--format', 'wav:float', '-q'];
  for (const [name, value] of Object.entries(settings)) args.push('--set', `${name}=${value}`);
  if (preset) args.push('--preset', preset);
  execFileSync(toolProgram, args);
  return readFloatWav(out);
}

// The file the click downloads.
async function nextDownload(click) {
  const done = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no download arrived')), 30000);
    const onProgress = (e) => {
      if (e.state !== 'completed') return;
      clearTimeout(timer);
      cdp.off('Browser.downloadProgress', onProgress);
      resolve(path.join(downloads, e.guid));
    };
    cdp.on('Browser.downloadProgress', onProgress);
  });
  await click();
  return done;
}

// The texts beside the sliders, and what the VST 2.4 plug-in displays for the same settings.
const displays = () => page.$$eval('#controls output', (all) => all.map((e) => e.textContent));
function nativeDisplays(args) {
  const info = JSON.parse(execFileSync(toolProgram, ['info', '--plugin', vstPlugin, '--json', ...args]));
  return info.parameters.map((p) => (p.label ? `${p.display} ${p.label}` : p.display));
}

async function pick(selector, file) {
  const input = await page.$(selector);
  await input.uploadFile(file);
}
const text = (selector) => page.$eval(selector, (e) => e.textContent);
const messageOf = async () => ({ text: await text('#message'), error: await page.$eval('#message', (e) => e.classList.contains('error')) });

async function downloadWav() {
  await page.$eval('#message', (e) => delete e.dataset.done);
  const file = await nextDownload(() => page.click('#download'));
  await page.waitForSelector('#message[data-done]');
  return readFloatWav(file);
}

function assertSameBits(actual, expected, what) {
  assert.deepEqual(compareBits(actual.samples, expected.samples),
    { differing: 0, first: -1, lengths: [expected.samples.length, expected.samples.length] }, what);
  assert.equal(actual.rate, expected.rate, what);
  assert.equal(actual.channels, expected.channels, what);
}

const stereoFile = () => {
  const file = path.join(dir, 'stereo.wav');
  if (!fs.existsSync(file)) fs.writeFileSync(file, pcm16Wav(demoSignal(44100, 4).map((c) => c.map((v) => Math.max(-1, Math.min(1, v)))), 44100));
  return file;
};

// A browser without AudioWorklet (or WebAssembly) gets told so, and no control works.
test('a browser without AudioWorklet is told so', async () => {
  const bare = await browser.newPage();
  await bare.evaluateOnNewDocument(() => { delete window.AudioWorkletNode; });
  await bare.goto(`${origin}/site/index.html`);
  await bare.waitForSelector('#support:not([hidden])');
  assert.match(await bare.$eval('#support', (e) => e.textContent), /lacks AudioWorklet/);
  assert.equal(await bare.$eval('#file', (e) => e.disabled), true);
  await bare.close();
});

// Live playback runs the plug-in in a real-time context; the meter shows its level.
test('the demo signals play, with the output level and the clip count', async () => {
  await page.click('#demo');
  await page.waitForFunction(() => /^-?\d/.test(document.getElementById('level').textContent), { timeout: 10000 });
  assert.match(await text('#clips'), /^\d+$/);
  await page.screenshot({ path: path.join(artifacts, 'page-playing.png'), fullPage: true });
  await page.click('#stop');
  assert.deepEqual(problems, []);
});

test('a file picked, a slider moved, bypass switched: the download is the native render', async () => {
  const file = stereoFile();
  await pick('#file', file);
  await page.waitForFunction(() => document.getElementById('file-info').textContent.includes('44100 Hz'));
  // Drag the "Fizz" slider to about three quarters, as a mouse does.
  const box = await (await page.$('#param-1')).boundingBox();
  await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
  const fizz = await page.$eval('#param-1', (e) => e.value);
  assert.notEqual(fizz, '0.5');
  assert.deepEqual(await displays(), nativeDisplays(['--set', `Fizz=${fizz}`]));
  // Bypassed, the download is the file as decoded.
  await page.click('#bypass');
  const bypassed = await downloadWav();
  const input = nativeRenderFile(file, {});  // only for the decoded input's length and rate
  assert.equal(bypassed.samples.length, input.samples.length);
  const decoded = fs.readFileSync(file);
  const expectedInput = new Float32Array(bypassed.samples.length);
  for (let i = 0; i < expectedInput.length; ++i) expectedInput[i] = decoded.readInt16LE(44 + 2 * i) / 32768;
  assert.deepEqual(compareBits(bypassed.samples, expectedInput).differing, 0, 'bypassed download is the input');
  // Switched back, it is the native plug-in's render with the same setting.
  await page.click('#bypass');
  const processed = await downloadWav();
  assertSameBits(processed, nativeRenderFile(file, { Fizz: fizz }), 'download against marrowbox2 render');
  await page.screenshot({ path: path.join(artifacts, 'page.png'), fullPage: true });
  assert.deepEqual(problems, []);
});

test('presets: the page\u2019s export renders natively the same, a native preset imports, a damaged one is refused', async () => {
  const file = stereoFile();
  // Page to native: the exported .fxp through the VST 2.4 plug-in.
  const exported = await nextDownload(() => page.click('#export'));
  const pageSettings = await page.$$eval('#controls input', (all) => all.map((e) => e.value));
  const pageRender = await downloadWav();
  assertSameBits(pageRender, nativeRenderFile(file, {}, exported), 'page preset in the native plug-in');
  assert.deepEqual(pageSettings.filter((v) => v !== '0.5').length, 1);
  // Native to page: a preset saved by the native tools.
  const nativePreset = path.join(dir, 'native.fxp');
  execFileSync(toolProgram, ['preset', 'save', nativePreset, '--plugin', vstPlugin, '--set', 'Top=0.2',
    '--set', 'Swing=0.9', '--set', 'Satan=0.65', '-f']);
  await pick('#preset-file', nativePreset);
  await page.waitForFunction(() => document.getElementById('message').textContent.includes('preset loaded'));
  assert.deepEqual(await displays(), nativeDisplays(['--preset', nativePreset]));
  assertSameBits(await downloadWav(), nativeRenderFile(file, {}, nativePreset), 'native preset in the page');
  // The page's export of that is the native tool's file, byte for byte, but for the name.
  const roundTrip = fs.readFileSync(await nextDownload(() => page.click('#export')));
  const native = fs.readFileSync(nativePreset);
  assert.deepEqual([roundTrip.length, roundTrip.subarray(56)], [native.length, native.subarray(56)]);
  // Damaged: a chunk with a value that is not a number, and one cut short.
  const before = await displays();
  const damaged = Buffer.from(native);
  damaged.writeUInt32LE(0x7fc00000, 60 + 4 * 3);
  const short = native.subarray(0, native.length - 3);
  for (const [name, bytes] of [['nan.fxp', damaged], ['short.fxp', short], ['other.fxp', Buffer.concat([native.subarray(0, 16), Buffer.from('abcd'), native.subarray(20)])]]) {
    fs.writeFileSync(path.join(dir, name), bytes);
    await pick('#preset-file', path.join(dir, name));
    await page.waitForFunction((n) => document.getElementById('message').textContent.startsWith(n), {}, name);
    const m = await messageOf();
    assert.ok(m.error && /refused, nothing changed/.test(m.text), `${name}: ${m.text}`);
    assert.deepEqual(await displays(), before, name);
  }
  await page.screenshot({ path: path.join(artifacts, 'page-refused-preset.png'), fullPage: true });
  assertSameBits(await downloadWav(), nativeRenderFile(file, {}, nativePreset), 'nothing changed');
  assert.deepEqual(problems, []);
});

test('bad input: a clear message, or the right result', async () => {
  // From the defaults, as a preset of them sets them.
  const defaults = path.join(dir, 'defaults.fxp');
  execFileSync(toolProgram, ['preset', 'save', defaults, '--plugin', vstPlugin, '-f']);
  await pick('#preset-file', defaults);
  await page.waitForFunction(() => document.getElementById('message').textContent.includes('preset loaded'));
  const cases = [
    { name: 'noise.wav', bytes: Buffer.from('RIFF\u0010\u0000\u0000\u0000WAVEnot really audio at all', 'latin1'), message: /cannot decode/ },
    { name: 'empty.wav', bytes: Buffer.alloc(0), message: /empty/ },
    { name: 'mono.wav', bytes: pcm16Wav([demoSignal(44100, 2)[0].map((v) => Math.max(-1, Math.min(1, v)))], 44100), info: /mono, 44100 Hz/ },
    { name: 'high.wav', bytes: pcm16Wav(demoSignal(192000, 1).map((c) => c.map((v) => Math.max(-1, Math.min(1, v)))), 192000), info: /stereo, 192000 Hz/ },
  ];
  for (const c of cases) {
    const file = path.join(dir, c.name);
    fs.writeFileSync(file, c.bytes);
    await page.$eval('#message', (e) => { e.textContent = ''; });
    await pick('#file', file);
    await page.waitForFunction(() => document.getElementById('message').textContent !== '');
    const m = await messageOf();
    if (c.message) {
      assert.ok(m.error && c.message.test(m.text), `${c.name}: ${m.text}`);
      continue;
    }
    assert.ok(!m.error, `${c.name}: ${m.text}`);
    assert.match(await text('#file-info'), c.info);
    assertSameBits(await downloadWav(), nativeRenderFile(file, {}), c.name);
  }
  assert.deepEqual(problems, []);
});
