// VST 2.4 program files (.fxp), as tools/PresetFile.cpp reads and writes them: a
// program either as the plug-in's chunk ('FPCh', what our plug-ins save) or as
// parameter values ('FxCk'); every integer big-endian, chunk bytes as they are.
export const kPluginId = 0x6d727732;  // 'mrw2'
const kPluginVersion = 1;
const kNumParams = 10;
const kHeader = 56;  // up to the values or the chunk size
const code = (s) => [...s].reduce((v, c) => (v << 8) | c.charCodeAt(0), 0) >>> 0;
const fourChars = (v) => String.fromCharCode(v >>> 24, (v >>> 16) & 255, (v >>> 8) & 255, v & 255);

export class PresetError extends Error {}

// A program file holding `state` (the plug-in's state bytes) as its chunk.
export function writeFxp(state, name = 'Marrowbox2') {
  const bytes = new Uint8Array(kHeader + 4 + state.length);
  const v = new DataView(bytes.buffer);
  v.setUint32(0, code('CcnK'));
  v.setUint32(4, bytes.length - 8);
  v.setUint32(8, code('FPCh'));
  v.setUint32(12, 1);
  v.setUint32(16, kPluginId);
  v.setUint32(20, kPluginVersion);
  v.setUint32(24, kNumParams);
  const nameBytes = new TextEncoder().encode(name).subarray(0, 27);
  bytes.set(nameBytes, 28);
  v.setUint32(kHeader, state.length);
  bytes.set(state, kHeader + 4);
  return bytes;
}

// The state bytes a program file gives the plug-in: its chunk, or its ten values as
// the chunk they make. Throws PresetError saying what is wrong with anything else.
export function readFxp(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const need = (n, what) => {
    if (bytes.length < n) throw new PresetError(`damaged preset: ${what} needs ${n} bytes, the file has ${bytes.length}`);
  };
  if (bytes.length < 8 || v.getUint32(0) !== code('CcnK')) throw new PresetError('not a VST preset file (no \u2018CcnK\u2019 header)');
  const byteSize = v.getInt32(4);
  if (byteSize < 0 || byteSize > bytes.length - 8) {
    throw new PresetError(`damaged preset: its header gives ${byteSize} bytes after the size field, the file has ${bytes.length - 8}`);
  }
  need(kHeader, 'the header');
  const kind = fourChars(v.getUint32(8));
  if (kind === 'FxBk' || kind === 'FBCh') throw new PresetError('a bank (.fxb), not a program: export one program from the host as .fxp');
  if (kind !== 'FPCh' && kind !== 'FxCk') throw new PresetError(`not a VST preset file (unknown kind \u2018${kind}\u2019)`);
  const id = v.getUint32(16);
  if (id !== kPluginId) throw new PresetError(`preset is for plug-in \u2018${fourChars(id)}\u2019, not for Marrowbox2 (\u2018mrw2\u2019)`);
  if (kind === 'FPCh') {
    need(kHeader + 4, 'the chunk size');
    const size = v.getInt32(kHeader);
    if (size < 0) throw new PresetError(`damaged preset: chunk size ${size}`);
    need(kHeader + 4 + size, 'the chunk');
    return bytes.slice(kHeader + 4, kHeader + 4 + size);
  }
  const n = v.getInt32(24);
  if (n !== kNumParams) throw new PresetError(`preset holds ${n} values, Marrowbox2 has ${kNumParams} parameters`);
  need(kHeader + 4 * n, 'the parameter values');
  const chunk = new Uint8Array(4 * n);
  const c = new DataView(chunk.buffer);
  for (let i = 0; i < n; ++i) {
    const value = v.getFloat32(kHeader + 4 * i);
    if (!(value >= 0 && value <= 1)) throw new PresetError(`damaged preset: value ${i} is ${value}, outside 0..1`);
    c.setFloat32(4 * i, value, true);
  }
  return chunk;
}
