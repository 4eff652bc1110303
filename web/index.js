// The Marrowbox2 Web Audio Module (WAM 2): this module's default export is the
// WebAudioModule class a WAM host imports by URL.
import WebAudioModule from './sdk/WebAudioModule.js';
import { Marrowbox2Node } from './Marrowbox2Node.js';
import { parameterTable, kNumParameters } from './engine.js';

const here = new URL('.', import.meta.url);
let compiled = null;  // one compilation of the engine module for every instance

async function compile(name) {
  const response = await fetch(new URL(name, here));
  if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

// The build with wasm SIMD (the faster one; both give the same bits), or without it
// in a browser that has no wasm SIMD.
async function engineModule() {
  compiled ??= compile('marrowbox2.wasm').catch((e) => {
    if (!(e instanceof WebAssembly.CompileError)) throw e;
    return compile('marrowbox2-nosimd.wasm');
  });
  return compiled;
}

// The WAM parameter descriptions, from the engine's own table, and the bypass.
export function wamParameterInfo(table) {
  const info = {};
  for (const p of table) {
    info[p.name] = {
      id: p.name, label: p.name, type: 'float', defaultValue: p.defaultValue,
      minValue: p.minimum, maxValue: p.maximum, discreteStep: 0, exponent: 0, choices: [], units: p.label,
    };
  }
  info.bypass = {
    id: 'bypass', label: 'Bypass', type: 'boolean', defaultValue: 0, minValue: 0, maxValue: 1,
    discreteStep: 1, exponent: 0, choices: [], units: '',
  };
  return info;
}

export default class Marrowbox2 extends WebAudioModule {
  _descriptorUrl = new URL('descriptor.json', here).href;

  // initialState: state bytes as getState returns them (or an .fxp's chunk).
  // options (not part of the WAM interface): { seeds: [left, right] } to seed the noise
  // other than as a fresh native process does.
  static async createInstance(groupId, audioContext, initialState, options = {}) {
    const wam = new this(groupId, audioContext);
    wam._options = options;
    return wam.initialize(initialState);
  }

  async initialize(state) {
    await this._loadDescriptor();
    const module = await engineModule();
    this.table = parameterTable(module);
    if (this.table.length !== kNumParameters) throw new Error('parameter table and module disagree');
    this.parameterInfo = wamParameterInfo(this.table);
    this.wasmModule = module;
    await this.audioContext.audioWorklet.addModule(new URL('processor.js', here));
    // The SDK's initialize() would create the node without the state; applied here.
    this.audioNode = await this.createAudioNode(state);
    this.initialized = true;
    return this;
  }

  async createAudioNode(initialState) {
    const node = new Marrowbox2Node(this, {
      wasmModule: this.wasmModule,
      parameterInfo: this.parameterInfo,
      seeds: this._options?.seeds,
    });
    // A refused initial state is an error here, not a silent start at the defaults.
    if (initialState) await node.setState(initialState);
    return node;
  }

  // The text the VST 2.4 plug-in displays for a value, and the unit.
  displayText(value) {
    if (!this.textEngine) this.textEngine = new WebAssembly.Instance(this.wasmModule, {}).exports;
    const x = this.textEngine;
    if (!this.textHandle) {
      x._initialize();
      this.textHandle = x.mb2_create(44100, 16386, 16386);
    }
    const ptr = x.mb2_display_text(this.textHandle, value);
    const bytes = new Uint8Array(x.memory.buffer, ptr, 16);
    let end = 0;
    while (end < 16 && bytes[end] !== 0) ++end;
    return String.fromCharCode(...bytes.subarray(0, end));
  }
}
