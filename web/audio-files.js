// What the page needs of audio files beyond the browser's decoder: the sample rate a
// file was made at (decodeAudioData resamples to its context's rate, so the page
// decodes in a context of the file's own rate), and a WAV writer for the download.

// The file's sample rate from its header (WAV, AIFF, FLAC, Ogg Vorbis/Opus, MP3), or
// 0 when the format is not one of these.
export function sniffSampleRate(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => (at + 4 <= bytes.length ? String.fromCharCode(...bytes.subarray(at, at + 4)) : '');
  if ((tag(0) === 'RIFF' || tag(0) === 'RF64') && tag(8) === 'WAVE') {
    for (let at = 12; at + 8 <= bytes.length;) {
      const size = v.getUint32(at + 4, true);
      if (tag(at) === 'fmt ' && at + 16 <= bytes.length) return v.getUint32(at + 12, true);
      at += 8 + size + (size & 1);
    }
    return 0;
  }
  if (tag(0) === 'FORM' && (tag(8) === 'AIFF' || tag(8) === 'AIFC')) {
    for (let at = 12; at + 8 <= bytes.length;) {
      const size = v.getUint32(at + 4);
      if (tag(at) === 'COMM' && at + 26 <= bytes.length) {
        // An 80-bit extended float at byte 16 of the chunk body.
        const exponent = v.getUint16(at + 16) & 0x7fff;
        const mantissa = v.getUint32(at + 18);
        return Math.round(mantissa * Math.pow(2, exponent - 16383 - 31));
      }
      at += 8 + size + (size & 1);
    }
    return 0;
  }
  if (tag(0) === 'fLaC' && bytes.length >= 8 + 18) {
    return (v.getUint16(18) << 4) | (bytes[20] >>> 4);
  }
  if (tag(0) === 'OggS') {
    const text = (at, s) => String.fromCharCode(...bytes.subarray(at, at + s.length)) === s;
    for (let at = 0; at + 40 < bytes.length && at < 4096; ++at) {
      if (text(at, '\u0001vorbis')) return v.getUint32(at + 12, true);
      if (text(at, 'OpusHead')) return 48000;  // Opus always decodes at 48 kHz
    }
    return 0;
  }
  // MP3: skip an ID3v2 tag, then read the first frame header.
  let at = 0;
  if (tag(0).startsWith('ID3') && bytes.length > 10) {
    at = 10 + ((bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9]);
  }
  for (const end = Math.min(bytes.length - 4, at + 65536); at < end; ++at) {
    if (bytes[at] !== 0xff || (bytes[at + 1] & 0xe0) !== 0xe0) continue;
    const version = (bytes[at + 1] >> 3) & 3, layer = (bytes[at + 1] >> 1) & 3, rate = (bytes[at + 2] >> 2) & 3;
    if (version === 1 || layer === 0 || rate === 3) continue;
    const base = [44100, 48000, 32000][rate];
    return version === 3 ? base : version === 2 ? base / 2 : base / 4;
  }
  return 0;
}

// A 32-bit float WAV (WAVE_FORMAT_IEEE_FLOAT) of the channels given.
export function encodeWavFloat(channels, sampleRate) {
  const count = channels.length, frames = channels[0].length;
  const dataBytes = frames * count * 4;
  const bytes = new Uint8Array(44 + dataBytes);
  const v = new DataView(bytes.buffer);
  const tag = (at, s) => [...s].forEach((c, i) => { bytes[at + i] = c.charCodeAt(0); });
  tag(0, 'RIFF');
  v.setUint32(4, 36 + dataBytes, true);
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 3, true);
  v.setUint16(22, count, true);
  v.setUint32(24, sampleRate, true);
  v.setUint32(28, sampleRate * count * 4, true);
  v.setUint16(32, count * 4, true);
  v.setUint16(34, 32, true);
  tag(36, 'data');
  v.setUint32(40, dataBytes, true);
  const out = new Float32Array(bytes.buffer, 44, frames * count);
  for (let n = 0; n < frames; ++n) for (let c = 0; c < count; ++c) out[n * count + c] = channels[c][n];
  return bytes;
}

// WAV files are decoded here rather than by the browser, the way libsndfile (and so
// `marrowbox2 render`) reads them as floats: an n-bit integer sample s becomes
// s / 2^(n-1) (8-bit: (u - 128) / 128), a float sample stays, a double is rounded to
// float. Chromium's decoder scales positive integers by 1 / (2^(n-1) - 1) instead,
// which would make the download differ from the native render of the same file.
// Returns { rate, channels: [Float32Array...] }, or null for a file that is not a PCM
// or float WAV (the browser's decoder is tried then).
export function decodeWav(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return null;
  let format = null;
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = v.getUint32(at + 4, true);
    const body = at + 8;
    if (tag(at) === 'fmt ' && size >= 16 && body + 16 <= bytes.length) {
      let code = v.getUint16(body, true);
      if (code === 0xfffe && size >= 26) code = v.getUint16(body + 24, true);  // extensible
      format = { code, channels: v.getUint16(body + 2, true), rate: v.getUint32(body + 4, true),
        align: v.getUint16(body + 12, true), bits: v.getUint16(body + 14, true) };
    } else if (tag(at) === 'data' && format) {
      const { code, channels: count, bits, align } = format;
      const width = bits / 8;
      const pcm = code === 1 && [8, 16, 24, 32].includes(bits);
      const float = code === 3 && (bits === 32 || bits === 64);
      if ((!pcm && !float) || count < 1 || align !== width * count) return null;
      const frames = Math.floor(Math.min(size, bytes.length - body) / align);
      const channels = Array.from({ length: count }, () => new Float32Array(frames));
      const scale = 2 ** (1 - bits);
      for (let n = 0; n < frames; ++n) {
        for (let c = 0; c < count; ++c) {
          const p = body + n * align + c * width;
          let x;
          if (float) x = bits === 32 ? v.getFloat32(p, true) : v.getFloat64(p, true);
          else if (bits === 8) x = (bytes[p] - 128) / 128;
          else if (bits === 16) x = v.getInt16(p, true) * scale;
          else if (bits === 24) x = ((bytes[p + 2] << 24 | bytes[p + 1] << 16 | bytes[p] << 8) >> 8) * scale;
          else x = Math.fround(v.getInt32(p, true)) * scale;
          channels[c][n] = x;
        }
      }
      return { rate: format.rate, channels };
    }
    at = body + size + (size & 1);
  }
  return null;
}
