// The plug-in's main-thread side: the WAM node, an AudioWorkletNode that talks to the
// processor (processor.js) through its port. Every request is answered, so a value
// set before rendering starts is in the engine when the first quantum renders.
export class Marrowbox2Node extends AudioWorkletNode {
  // options: { wasmModule, parameterInfo, parameterValues, seeds }
  constructor(wam, options) {
    const parameterIds = Object.keys(options.parameterInfo);
    super(wam.audioContext, wam.moduleId, {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      channelCount: 2,
      channelCountMode: 'explicit',
      channelInterpretation: 'discrete',
      processorOptions: {
        moduleId: wam.moduleId,
        instanceId: wam.instanceId,
        groupId: wam.groupId,
        wasmModule: options.wasmModule,
        parameterIds,
        parameterInfo: options.parameterInfo,
        parameterValues: options.parameterValues,
        seeds: options.seeds,
      },
    });
    this.module = wam;
    this.parameterInfo = options.parameterInfo;
    this.pending = new Map();
    this.nextRequest = 1;
    this.onMeter = null;
    this.port.onmessage = (e) => {
      const m = e.data;
      if (m.meter) {
        this.onMeter?.(m.meter);
        return;
      }
      const waiting = this.pending.get(m.id);
      if (!waiting) return;
      this.pending.delete(m.id);
      if (m.error) waiting.reject(new Error(m.error));
      else waiting.resolve(m.content);
    };
  }

  get groupId() { return this.module.groupId; }
  get moduleId() { return this.module.moduleId; }
  get instanceId() { return this.module.instanceId; }

  #request(request, content) {
    const id = this.nextRequest++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.port.postMessage({ id, request, content });
    });
  }

  async getParameterInfo(...ids) {
    const all = ids.length ? ids : Object.keys(this.parameterInfo);
    return Object.fromEntries(all.filter((id) => id in this.parameterInfo).map((id) => [id, { ...this.parameterInfo[id] }]));
  }
  async getParameterValues(normalized = false, ...ids) {
    const values = await this.#request('get/parameterValues');
    const wanted = ids.length ? ids : Object.keys(values);
    const out = {};
    for (const id of wanted) {
      if (!(id in values)) continue;
      const info = this.parameterInfo[id];
      const v = values[id].value;
      out[id] = { id, value: normalized ? (v - info.minValue) / (info.maxValue - info.minValue) : v, normalized };
    }
    return out;
  }
  async setParameterValues(values) { await this.#request('set/parameterValues', values); }
  // The plug-in core's state bytes (Uint8Array): the native plug-ins load the same.
  async getState() { return this.#request('get/state'); }
  // Rejects, and changes nothing, for bytes that are not a Marrowbox2 state.
  async setState(state) {
    const bytes = state instanceof Uint8Array ? state : new Uint8Array(state);
    await this.#request('set/state', bytes.slice());
  }
  async getCompensationDelay() { return 0; }
  // Events' time is in seconds of the context's clock; automation applies at
  // its sample, without a ramp.
  scheduleEvents(...events) { return this.#request('add/events', events); }
  clearEvents() { return this.#request('remove/events'); }
  connectEvents() {}
  disconnectEvents() {}
  // Output peak and clip count, reported every `frames` frames to onMeter (0: off).
  setMeter(frames) { return this.#request('set/meter', frames); }
  destroy() {
    this.disconnect();
    this.port.postMessage({ id: 0, request: 'destroy' });
  }
}
