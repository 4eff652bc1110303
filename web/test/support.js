// What the browser tests share: a static server for the site and the test hosts,
// headless Chromium through puppeteer-core, and the native programs to compare with.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.join(here, '..');
export const buildDir = process.env.MB2_WEB_BUILD ?? path.join(webDir, 'build');
export const nativeBuild = process.env.MB2_NATIVE_BUILD ?? path.join(webDir, '..', 'build', 'default');
export const referenceProgram = path.join(nativeBuild, 'web', 'marrowbox2_web_reference');
export const toolProgram = path.join(nativeBuild, 'tools', 'marrowbox2');
export const vstPlugin = path.join(nativeBuild, 'vst', 'Marrowbox2.so');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.json': 'application/json',
  '.wasm': 'application/wasm', '.css': 'text/css', '.txt': 'text/plain' };

// /site/... is the built site, /host/... the test hosts. overrides maps a site path
// to another file (the benchmark swaps builds of the module).
export function startServer(overrides = {}) {
  const roots = { site: path.join(buildDir, 'site'), host: path.join(here, 'host') };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    const [, top, ...rest] = url.pathname.split('/');
    const root = roots[top];
    const file = overrides[url.pathname] ?? (root && path.join(root, ...rest.map(decodeURIComponent)));
    if (!file || !(file.startsWith(root) || file === overrides[url.pathname]) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    resolve({ server, origin: `http://127.0.0.1:${server.address().port}` });
  }));
}

export async function launchBrowser(userDataDir, extraArgs = []) {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${userDataDir}`, ...extraArgs];
  // Chromium refuses to run as root inside its sandbox.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: process.env.MB2_CHROMIUM ?? '/usr/bin/chromium', headless: true, args });
}

// A page that fails the test on any console error, page error or failed request.
export async function openPage(browser, url, problems) {
  const page = await browser.newPage();
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  await page.goto(url);
  return page;
}

export function tempDir(prefix) { return fs.mkdtempSync(path.join(os.tmpdir(), prefix)); }

// The native plug-in core's render of interleaved stereo float samples.
export function nativeRender(dir, rate, input, { changes = [], state = null, saveState = false } = {}) {
  const inPath = path.join(dir, 'in.f32'), outPath = path.join(dir, 'out.f32');
  fs.writeFileSync(inPath, Buffer.from(input.buffer, input.byteOffset, input.byteLength));
  const args = [String(rate), inPath, outPath];
  if (changes.length) {
    const file = path.join(dir, 'changes.txt');
    fs.writeFileSync(file, changes.map((c) => `${c.frame} ${c.id} ${c.value}`).join('\n') + '\n');
    args.push('--changes', file);
  }
  if (state) {
    fs.writeFileSync(path.join(dir, 'state.bin'), state);
    args.push('--state', path.join(dir, 'state.bin'));
  }
  if (saveState) args.push('--save-state', path.join(dir, 'saved.bin'));
  execFileSync(referenceProgram, args);
  const out = fs.readFileSync(outPath);
  return {
    output: new Float32Array(out.buffer, out.byteOffset, out.byteLength / 4),
    state: saveState ? new Uint8Array(fs.readFileSync(path.join(dir, 'saved.bin'))) : null,
  };
}

// Where two sample arrays differ first, and how many samples differ (by bits).
export function compareBits(actual, expected) {
  const a = new Uint32Array(actual.buffer, actual.byteOffset, actual.length);
  const e = new Uint32Array(expected.buffer, expected.byteOffset, expected.length);
  let differing = 0, first = -1;
  for (let i = 0; i < Math.max(a.length, e.length); ++i) {
    if (a[i] !== e[i]) {
      if (first < 0) first = i;
      ++differing;
    }
  }
  return { differing, first, lengths: [a.length, e.length] };
}
export const toBase64 = (typed) => Buffer.from(typed.buffer, typed.byteOffset, typed.byteLength).toString('base64');
export const fromBase64 = (text) => new Uint8Array(Buffer.from(text, 'base64'));
