// The plug-in's audio side, in the AudioWorkletGlobalScope: the WAM processor that
// runs the engine module. Registered under the plug-in's module id.
//
// Unlike the WAM SDK's processor, an automation event is not ramped: it applies at
// its sample offset inside the render quantum, as the native plug-in core applies a
// host's change at its frame, so that the output stays the native engine's bit for bit.
import { Marrowbox2Engine } from './engine.js';

const kModuleId = 'com.fenwright.marrowbox2';

class Marrowbox2Processor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    this.moduleId = o.moduleId;
    this.instanceId = o.instanceId;
    this.groupId = o.groupId;
    this.parameterIds = o.parameterIds;  // by engine id: the ten, then 'bypass' (10)
    this.parameterInfo = o.parameterInfo;
    this.engine = new Marrowbox2Engine(o.wasmModule, sampleRate, o.seeds ?? null);
    for (const [id, value] of Object.entries(o.parameterValues ?? {})) this.#set(id, value);
    this.events = [];  // pending, sorted by time
    this.meterEvery = 0;
    this.peak = 0;
    this.clips = 0;
    this.meterFrames = 0;
    this.destroyed = false;
    // Joins the host's group for event routing; a host that set up no group of
    // this id (or no WAM environment) still gets a working processor.
    try {
      globalThis.webAudioModules?.addWam(this);
    } catch {
      // no such group
    }
    this.port.onmessage = (e) => this.#onMessage(e.data);
  }

  #indexOf(id) { return this.parameterIds.indexOf(id); }

  #set(id, value, normalized = false) {
    const index = this.#indexOf(id);
    if (index < 0) return;
    const info = this.parameterInfo[id];
    const v = normalized ? info.minValue + value * (info.maxValue - info.minValue) : value;
    this.engine.setParameter(index, v);
  }

  #values() {
    const out = {};
    this.parameterIds.forEach((id, index) => {
      out[id] = { id, value: this.engine.getParameter(index), normalized: false };
    });
    return out;
  }

  #onMessage(m) {
    const reply = (content, error) => this.port.postMessage({ id: m.id, response: m.request, content, error });
    switch (m.request) {
      case 'set/parameterValues':
        for (const p of Object.values(m.content)) this.#set(p.id, p.value, p.normalized);
        return reply(true);
      case 'get/parameterValues':
        return reply(this.#values());
      case 'get/state':
        return reply(this.engine.saveState());
      case 'set/state':
        return this.engine.loadState(new Uint8Array(m.content))
          ? reply(true)
          : reply(false, 'not a Marrowbox2 state: refused, nothing changed');
      case 'add/events':
        this.scheduleEvents(...m.content);
        return reply(true);
      case 'remove/events':
        this.clearEvents();
        return reply(true);
      case 'set/meter':
        this.meterEvery = m.content;
        return reply(true);
      case 'destroy':
        this.destroy();
        return reply(true);
      default:
        return reply(undefined, `unknown request ${m.request}`);
    }
  }

  // The WAM processor interface.
  getCompensationDelay() { return 0; }
  scheduleEvents(...events) {
    for (const e of events) this.events.push(e);
    this.events.sort((a, b) => (a.time ?? 0) - (b.time ?? 0));
  }
  clearEvents() { this.events = []; }
  emitEvents() {}
  connectEvents() {}
  disconnectEvents() {}
  destroy() {
    this.destroyed = true;
    try {
      globalThis.webAudioModules?.removeWam(this);
    } catch {
      // never added
    }
  }

  // The quantum's automation into the engine's change list, each event at its own
  // frame (a late one at frame 0); returns how many. Allocates nothing.
  #putChanges(frames) {
    const end = currentFrame + frames;
    const e = this.engine;
    let count = 0;
    while (this.events.length && count < e.maxChanges) {
      const event = this.events[0];
      const at = Math.round((event.time ?? 0) * sampleRate);
      if (at >= end) break;
      this.events.shift();
      if (event.type !== 'wam-automation') continue;
      const index = this.#indexOf(event.data.id);
      if (index < 0) continue;
      const info = this.parameterInfo[event.data.id];
      const value = event.data.normalized ? info.minValue + event.data.value * (info.maxValue - info.minValue) : event.data.value;
      e.putChange(count++, Math.max(0, at - currentFrame), index, value);
    }
    return count;
  }

  process(inputs, outputs) {
    if (this.destroyed) return false;
    const output = outputs[0];
    if (!output || output.length === 0) return true;
    const frames = output[0].length;
    const input = inputs[0] ?? [];
    const e = this.engine;
    for (let c = 0; c < 2; ++c) {
      // A missing input channel is silence; a mono input feeds both channels.
      const source = input[c] ?? input[0];
      if (source) e.floatIn[c].set(source);
      else e.floatIn[c].fill(0, 0, frames);
    }
    e.processFloatPrepared(frames, this.#putChanges(frames));
    for (let c = 0; c < output.length; ++c) output[c].set(e.floatOut[Math.min(c, 1)].subarray(0, frames));
    if (this.meterEvery > 0) this.#meter(output, frames);
    return true;
  }

  #meter(output, frames) {
    for (const channel of output) {
      for (let n = 0; n < frames; ++n) {
        const m = Math.abs(channel[n]);
        if (m > this.peak) this.peak = m;
        if (m > 1) ++this.clips;
      }
    }
    this.meterFrames += frames;
    if (this.meterFrames >= this.meterEvery) {
      this.port.postMessage({ meter: { peak: this.peak, clips: this.clips } });
      this.peak = 0;
      this.meterFrames = 0;
    }
  }
}

registerProcessor(kModuleId, Marrowbox2Processor);
