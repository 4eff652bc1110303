// The demo page: a WAM host of the Marrowbox2 plug-in. Plays a file (or the demo
// signals) through it, with the ten controls and the bypass, and renders the download
// offline at the file's own rate, so that its samples are the engine's.
import initializeWamHost from './sdk/initializeWamHost.js';
import { Marrowbox2Engine, parameterTable, kBypassId } from './engine.js';
import { demoSignal } from './demo-signals.js';
import { sniffSampleRate, encodeWavFloat, decodeWav } from './audio-files.js';
import { readFxp, writeFxp, PresetError } from './fxp.js';

const $ = (id) => document.getElementById(id);
const pluginUrl = new URL('./index.js', import.meta.url).href;

function say(text, isError = false) {
  const m = $('message');
  m.textContent = text;
  m.classList.toggle('error', isError);
}

// What the browser lacks, in words, or null.
function missingFeatures() {
  const missing = [];
  if (typeof WebAssembly !== 'object') missing.push('WebAssembly');
  if (typeof AudioWorkletNode !== 'function' || typeof OfflineAudioContext !== 'function') {
    missing.push(window.isSecureContext ? 'AudioWorklet' : 'AudioWorklet (it needs https:// or http://localhost)');
  }
  return missing.length ? missing : null;
}

// The page's copy of the plug-in's settings lives in an engine on the main thread:
// it gives the display texts, and it checks an imported state before anything changes.
let settings;
let table;
let source = null;  // { name, rate, channels: [Float32Array...], demo }
let live = null;    // { context, node, player }
let clipsTotal = 0;

async function start() {
  const missing = missingFeatures();
  if (missing) {
    const s = $('support');
    s.hidden = false;
    s.textContent = `This browser lacks ${missing.join(' and ')}, which the plug-in needs. Try a current Chromium, Firefox or Safari.`;
    document.querySelectorAll('button, input').forEach((e) => { e.disabled = true; });
    return;
  }
  const compile = async (name) => WebAssembly.compile(await (await fetch(new URL(name, import.meta.url))).arrayBuffer());
  const module = await compile('./marrowbox2.wasm').catch((e) => {
    if (e instanceof WebAssembly.CompileError) return compile('./marrowbox2-nosimd.wasm');  // no wasm SIMD
    throw e;
  });
  table = parameterTable(module);
  settings = new Marrowbox2Engine(module, 44100, [16386, 16386]);
  buildControls();
  $('export').disabled = false;
  $('preset-file').disabled = false;
  wireEvents();
  document.body.dataset.ready = '1';
}

function buildControls() {
  const box = $('controls');
  table.forEach((p, index) => {
    const label = document.createElement('label');
    label.textContent = p.name;
    label.htmlFor = `param-${index}`;
    const slider = document.createElement('input');
    Object.assign(slider, { type: 'range', id: `param-${index}`, min: p.minimum, max: p.maximum, step: 0.001 });
    slider.value = p.defaultValue;
    slider.dataset.index = index;
    const out = document.createElement('output');
    out.id = `display-${index}`;
    out.htmlFor = slider.id;
    box.append(label, slider, out);
    slider.addEventListener('input', () => setParameter(index, Math.fround(Number(slider.value))));
  });
  showSettings();
}

// Sliders, texts and the bypass switch from the settings engine.
function showSettings() {
  table.forEach((p, index) => {
    const value = settings.getParameter(index);
    $(`param-${index}`).value = value;
    $(`display-${index}`).textContent = `${settings.displayText(value)}${p.label ? ` ${p.label}` : ''}`;
  });
  $('bypass').checked = settings.getParameter(kBypassId) >= 0.5;
}

// index kBypassId is the bypass.
function setParameter(index, value) {
  settings.setParameter(index, value);
  const p = table[index];
  if (p) $(`display-${index}`).textContent = `${settings.displayText(value)}${p.label ? ` ${p.label}` : ''}`;
  const id = p ? p.name : 'bypass';
  live?.node.setParameterValues({ [id]: { id, value, normalized: false } });
}

function wireEvents() {
  $('bypass').addEventListener('change', () => setParameter(kBypassId, $('bypass').checked ? 1 : 0));
  $('file').addEventListener('change', () => { if ($('file').files[0]) loadFile($('file').files[0]); });
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files[0]) loadFile(e.dataTransfer.files[0]);
  });
  $('demo').addEventListener('click', () => {
    const rate = 48000;
    setSource({ name: 'demo signals', rate, channels: demoSignal(rate, 10), demo: true });
    play();
  });
  $('play').addEventListener('click', play);
  $('stop').addEventListener('click', stop);
  $('download').addEventListener('click', download);
  $('export').addEventListener('click', exportPreset);
  $('preset-file').addEventListener('change', () => { if ($('preset-file').files[0]) importPreset($('preset-file').files[0]); });
}

async function loadFile(file) {
  stop();
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bytes.length === 0) {
    say(`${file.name}: the file is empty.`, true);
    return;
  }
  const sniffed = sniffSampleRate(bytes);
  let rate = sniffed || 48000;
  let channels;
  const wav = decodeWav(bytes);
  if (wav && wav.channels[0].length > 0) {
    ({ rate, channels } = wav);
  } else {
    try {
      // Decoded in a context of the file's own rate, so that nothing is resampled.
      const context = new OfflineAudioContext({ numberOfChannels: 2, length: 1, sampleRate: rate });
      const decoded = await context.decodeAudioData(bytes.buffer.slice(0));
      channels = [];
      for (let c = 0; c < decoded.numberOfChannels; ++c) channels.push(decoded.getChannelData(c));
    } catch {
      say(`${file.name}: this browser cannot decode the file (not audio, damaged, or a format it does not read).`, true);
      return;
    }
  }
  if (channels.length > 2) {
    say(`${file.name}: ${channels.length} channels; only mono and stereo files can be played through the effect.`, true);
    return;
  }
  if (channels[0].length === 0) {
    say(`${file.name}: the file holds no samples.`, true);
    return;
  }
  setSource({ name: file.name, rate, channels, demo: false });
  const notes = [];
  if (!sniffed) notes.push(`its sample rate is not in a header this page reads, so it was decoded at ${rate} Hz`);
  if (channels.length === 1) notes.push('mono: both inputs get it, and the download is the mean of both outputs, as marrowbox2 render writes it');
  say(notes.length ? `${file.name}: ${notes.join('; ')}.` : `${file.name} loaded.`);
}

function setSource(s) {
  source = s;
  const seconds = s.channels[0].length / s.rate;
  $('file-info').textContent = `${s.name}: ${seconds.toFixed(2)} s, ${s.channels.length === 1 ? 'mono' : 'stereo'}, ${s.rate} Hz`;
  $('play').disabled = false;
  $('download').disabled = false;
}

// Both engine inputs: a mono file feeds both.
function stereoBuffer(context) {
  const frames = source.channels[0].length;
  const buffer = context.createBuffer(2, Math.max(frames, 1), source.rate);
  buffer.copyToChannel(source.channels[0], 0);
  buffer.copyToChannel(source.channels[1] ?? source.channels[0], 1);
  return buffer;
}

async function instantiate(context) {
  const [groupId] = await initializeWamHost(context);
  const { default: Marrowbox2 } = await import(pluginUrl);
  return Marrowbox2.createInstance(groupId, context, settings.saveState());
}

async function play() {
  if (!source) return;
  stop();
  try {
    const context = new AudioContext({ sampleRate: source.rate });
    const wam = await instantiate(context);
    const player = new AudioBufferSourceNode(context, { buffer: stereoBuffer(context), loop: true });
    player.connect(wam.audioNode);
    wam.audioNode.connect(context.destination);
    clipsTotal = 0;
    wam.audioNode.onMeter = ({ peak, clips }) => {
      clipsTotal = clips;
      $('level').textContent = peak > 0 ? `${(20 * Math.log10(peak)).toFixed(1)} dBFS` : '\u2212\u221e dBFS';
      $('clips').textContent = String(clipsTotal);
    };
    await wam.audioNode.setMeter(Math.round(source.rate / 20));
    player.start();
    await context.resume();
    live = { context, node: wam.audioNode, player };
    $('stop').disabled = false;
  } catch (e) {
    say(`Could not start playback: ${e.message}`, true);
  }
}

function stop() {
  if (!live) return;
  live.player.stop();
  live.node.destroy();
  live.context.close();
  live = null;
  $('stop').disabled = true;
}

function saveFile(bytes, name, type) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([bytes], { type }));
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

// The whole file through a fresh instance, offline at the file's own rate, so that the
// engine starts as the native plug-in does and the samples are its samples.
async function download() {
  if (!source) return;
  const frames = source.channels[0].length;
  $('download').disabled = true;
  say(`Rendering ${source.name}\u2026`);
  delete $('message').dataset.done;
  try {
    const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: source.rate });
    const wam = await instantiate(context);
    const player = new AudioBufferSourceNode(context, { buffer: stereoBuffer(context) });
    player.connect(wam.audioNode);
    wam.audioNode.connect(context.destination);
    player.start(0);
    const rendered = await context.startRendering();
    let out = [rendered.getChannelData(0), rendered.getChannelData(1)];
    if (source.channels.length === 1) {
      const mean = new Float32Array(frames);
      for (let n = 0; n < frames; ++n) mean[n] = (out[0][n] + out[1][n]) * 0.5;
      out = [mean];
    }
    let clipped = 0;
    for (const channel of out) for (const v of channel) if (Math.abs(v) > 1) ++clipped;
    const name = source.name.replace(/\.[^.]*$/, '') + '-marrowbox2.wav';
    saveFile(encodeWavFloat(out, source.rate), name, 'audio/wav');
    say(`${name}: ${(frames / source.rate).toFixed(2)} s at ${source.rate} Hz, 32-bit float; ${clipped} samples beyond full scale.`);
    $('message').dataset.done = name;
  } catch (e) {
    say(`Could not render the file: ${e.message}`, true);
  } finally {
    $('download').disabled = false;
  }
}

function exportPreset() {
  saveFile(writeFxp(settings.saveState()), 'Marrowbox2.fxp', 'application/octet-stream');
  say('Preset exported as Marrowbox2.fxp.');
}

async function importPreset(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  $('preset-file').value = '';
  try {
    const state = readFxp(bytes);
    if (!settings.loadState(state)) throw new PresetError('its chunk is not a Marrowbox2 state (damaged, or another plug-in\u2019s)');
    if (live) await live.node.setState(state);
    showSettings();
    say(`${file.name}: preset loaded.`);
  } catch (e) {
    if (!(e instanceof PresetError)) throw e;
    say(`${file.name}: refused, nothing changed: ${e.message}.`, true);
  }
}

start().catch((e) => say(`The page could not start: ${e.message}`, true));
