// The engine module's JavaScript side, the same for node, a page and an AudioWorklet:
// one Marrowbox2Engine is one instance of the compiled WebAssembly module, with its
// own memory, so that its noise is seeded as in a fresh native process.

export const kNumParameters = 10;
export const kBypassId = 10;

export class Marrowbox2Engine {
  // module: a WebAssembly.Module of marrowbox2.wasm. seeds: null for the native
  // plug-in's seeds, or [left, right] (each at least 16386).
  constructor(module, sampleRate, seeds = null) {
    this.instance = new WebAssembly.Instance(module, {});
    const x = this.instance.exports;
    this.x = x;
    x._initialize();
    const [left, right] = seeds ?? [0, 0];
    this.handle = x.mb2_create(sampleRate, left >>> 0, right >>> 0);
    if (this.handle === 0) throw new RangeError(`seeds out of range: ${left}, ${right}`);
    this.maxFrames = x.mb2_max_block_frames();
    this.maxChanges = x.mb2_max_changes();
    const buffer = x.memory.buffer;
    const view = (which, Type, length) => new Type(buffer, x.mb2_buffer(this.handle, which), length);
    const m = this.maxFrames;
    this.floatIn = [view(0, Float32Array, m), view(0, Float32Array, 2 * m).subarray(m)];
    this.floatOut = [view(1, Float32Array, m), view(1, Float32Array, 2 * m).subarray(m)];
    this.doubleIn = [view(2, Float64Array, m), view(2, Float64Array, 2 * m).subarray(m)];
    this.doubleOut = [view(3, Float64Array, m), view(3, Float64Array, 2 * m).subarray(m)];
    this.changes = new DataView(buffer, x.mb2_buffer(this.handle, 4), 12 * this.maxChanges);
    this.stateBytes = new Uint8Array(buffer, x.mb2_buffer(this.handle, 5), x.mb2_max_state_bytes());
    this.textBytes = new Uint8Array(buffer, x.mb2_buffer(this.handle, 6), 16);
  }

  setParameter(id, value) { this.x.mb2_set_parameter(this.handle, id, value); }
  getParameter(id) { return this.x.mb2_get_parameter(this.handle, id); }

  // Renders frames (at most maxFrames) from floatIn/doubleIn into floatOut/doubleOut;
  // changes: [{frame, id, value}] in ascending frame order, each applied at its frame.
  processFloat(frames, changes = []) {
    this.x.mb2_process_float(this.handle, frames, this.#putChanges(changes));
  }
  processDouble(frames, changes = []) {
    this.x.mb2_process_double(this.handle, frames, this.#putChanges(changes));
  }

  // For the audio thread, without allocating: change i of the next block, then
  // processFloatPrepared with the number of changes put.
  putChange(i, frame, id, value) {
    this.changes.setInt32(12 * i, frame, true);
    this.changes.setInt32(12 * i + 4, id, true);
    this.changes.setFloat32(12 * i + 8, value, true);
  }
  processFloatPrepared(frames, changeCount) {
    this.x.mb2_process_float(this.handle, frames, changeCount);
  }

  #putChanges(changes) {
    if (changes.length > this.maxChanges) throw new RangeError('too many changes in one block');
    changes.forEach((c, i) => this.putChange(i, c.frame, c.id, c.value));
    return changes.length;
  }

  // The plug-in core's state bytes, as every native format saves them.
  saveState() {
    const size = this.x.mb2_save_state(this.handle);
    return this.stateBytes.slice(0, size);
  }
  // False, and nothing changed, for bytes that are not one of our states.
  loadState(bytes) {
    const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    if (b.length > this.stateBytes.length) return false;
    this.stateBytes.set(b);
    return this.x.mb2_load_state(this.handle, b.length) === 1;
  }

  // A value as the VST 2.4 plug-in displays it.
  displayText(value) {
    const ptr = this.x.mb2_display_text(this.handle, value);
    const bytes = new Uint8Array(this.x.memory.buffer, ptr, 16);
    let end = 0;
    while (end < bytes.length && bytes[end] !== 0) ++end;
    return String.fromCharCode(...bytes.subarray(0, end));
  }
}

// The parameter table of the C++ build: [{name, label, minimum, maximum, defaultValue}].
export function parameterTable(module) {
  const x = new WebAssembly.Instance(module, {}).exports;
  x._initialize();
  const bytes = new Uint8Array(x.memory.buffer);
  const view = new DataView(x.memory.buffer);
  const text = (ptr) => {
    let end = ptr;
    while (bytes[end] !== 0) ++end;
    return new TextDecoder().decode(bytes.subarray(ptr, end));
  };
  const table = [];
  for (let i = 0; i < x.mb2_num_parameters(); ++i) {
    const p = x.mb2_parameter_info(i);
    table.push({
      name: text(view.getUint32(p, true)),
      label: text(view.getUint32(p + 4, true)),
      minimum: view.getFloat32(p + 8, true),
      maximum: view.getFloat32(p + 12, true),
      defaultValue: view.getFloat32(p + 16, true),
    });
  }
  return table;
}
