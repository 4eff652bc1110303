// Renders raw stereo float input through the plug-in, as a WAM host loads it (by URL),
// in an OfflineAudioContext. Called by the test as window.renderThroughWam(job).
import initializeWamHost from '/site/sdk/initializeWamHost.js';

const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
function toBase64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

// job: { pluginUrl, rate, input (base64 interleaved float32), before: {id: value},
//        changes: [{frame, id, value}] (WAM ids), state (base64) or null, seeds }
window.renderThroughWam = async (job) => {
  const interleaved = new Float32Array(fromBase64(job.input).buffer);
  const frames = interleaved.length / 2;
  const ctx = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: job.rate });
  const [groupId] = await initializeWamHost(ctx);
  const { default: Wam } = await import(job.pluginUrl);
  if (!Wam.isWebAudioModuleConstructor) throw new Error('not a WAM constructor');
  const initialState = job.state ? fromBase64(job.state) : undefined;
  const wam = await Wam.createInstance(groupId, ctx, initialState, job.seeds ? { seeds: job.seeds } : {});
  const node = wam.audioNode;
  if (job.before) {
    const values = {};
    for (const [id, value] of Object.entries(job.before)) values[id] = { id, value, normalized: false };
    await node.setParameterValues(values);
  }
  await node.scheduleEvents(...(job.changes ?? []).map((c) => ({
    type: 'wam-automation', time: c.frame / job.rate, data: { id: c.id, value: c.value, normalized: false },
  })));
  const buffer = ctx.createBuffer(2, frames, job.rate);
  const left = new Float32Array(frames), right = new Float32Array(frames);
  for (let n = 0; n < frames; ++n) {
    left[n] = interleaved[2 * n];
    right[n] = interleaved[2 * n + 1];
  }
  buffer.copyToChannel(left, 0);
  buffer.copyToChannel(right, 1);
  const source = new AudioBufferSourceNode(ctx, { buffer });
  source.connect(node);
  node.connect(ctx.destination);
  source.start(0);
  const t0 = performance.now();
  const rendered = await ctx.startRendering();
  const seconds = (performance.now() - t0) / 1000;
  const out = new Float32Array(2 * frames);
  const l = rendered.getChannelData(0), r = rendered.getChannelData(1);
  for (let n = 0; n < frames; ++n) {
    out[2 * n] = l[n];
    out[2 * n + 1] = r[n];
  }
  const state = await node.getState();
  return { output: toBase64(new Uint8Array(out.buffer)), seconds, state: toBase64(state),
           parameterInfo: await node.getParameterInfo(), descriptor: wam.descriptor };
};
document.getElementById('result').dataset.ready = '1';
