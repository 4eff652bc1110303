// The built-in demo signals the page plays and the tests render: a short programme
// of a plucked bass line with a beat, a sweep driven past full scale, silence,
// subnormal input and full-scale pulses. Returns [left, right] Float32Arrays.
export const kDemoSections = ['music', 'sweep', 'silence', 'subnormal', 'pulses'];

export function demoSignal(rate, seconds = 10) {
  const frames = Math.round(rate * seconds);
  const left = new Float32Array(frames), right = new Float32Array(frames);
  let noise = 0x2545f491;
  const random = () => {  // xorshift32, in [-1, 1)
    noise = (noise ^ (noise << 13)) >>> 0;
    noise = (noise ^ (noise >>> 17)) >>> 0;
    noise = (noise ^ (noise << 5)) >>> 0;
    return noise / 2147483648 - 1;
  };
  // Shares of the length: music 40 %, sweep 30 %, then 10 % each of the rest.
  const edges = [0.4, 0.7, 0.8, 0.9, 1.0].map((f) => Math.round(f * frames));
  const notes = [55, 55, 82.41, 73.42, 55, 65.41, 49, 61.74];
  for (let n = 0; n < frames; ++n) {
    const t = n / rate;
    let l = 0, r = 0;
    if (n < edges[0]) {
      const beat = t % 0.5, step = Math.floor(t / 0.25) % notes.length, pluck = t % 0.25;
      const bass = 0.5 * Math.sin(2 * Math.PI * notes[step] * t) * Math.exp(-6 * pluck);
      const kick = 0.8 * Math.sin(2 * Math.PI * (50 + 120 * Math.exp(-30 * beat)) * beat) * Math.exp(-12 * beat);
      const hat = (t + 0.25) % 0.5 < 0.03 ? 0.15 * random() : 0;
      l = bass + kick + hat;
      r = bass + kick - hat;
    } else if (n < edges[1]) {
      // A sine sweeping 40 Hz to 12 kHz, its level rising to 3.0 (driven).
      const u = (n - edges[0]) / (edges[1] - edges[0]);
      const phase = 2 * Math.PI * 40 * (Math.pow(300, u) - 1) / Math.log(300) * ((edges[1] - edges[0]) / rate);
      l = 3.0 * u * Math.sin(phase);
      r = 3.0 * u * Math.cos(phase);
    } else if (n < edges[2]) {
      l = r = 0;
    } else if (n < edges[3]) {
      // Subnormal floats: the smallest, and noise below 2^-126.
      l = (n & 1 ? 1 : -1) * 1.401298464324817e-45;
      r = random() * 1.1754942106924411e-38;
    } else {
      // Single full-scale samples every 100 frames, of both signs, and a full-scale step.
      const k = n - edges[3];
      l = k % 100 === 0 ? 1 : k % 100 === 50 ? -1 : 0;
      r = k % 1000 < 500 ? 1 : -1;
    }
    left[n] = l;
    right[n] = r;
  }
  return [left, right];
}
