#include "AudioEffect.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Copies at most maxLen characters and fills the rest with zeros, so dst needs maxLen + 1 bytes.
// With "abc" and maxLen 8 it writes three letters and six zeros. A null src gives empty text.
void vstCopyString(char* dst, const char* src, VstInt32 maxLen) noexcept {
  if (dst == nullptr || maxLen < 0) return;
  VstInt32 i = 0;
  if (src != nullptr) {
    for (; i < maxLen && src[i] != '\0'; ++i) dst[i] = src[i];
  }
  for (; i <= maxLen; ++i) dst[i] = '\0';
}

AudioEffect::AudioEffect(audioMasterCallback audioMasterIn, VstInt32 numProgramsIn,
                         VstInt32 numParamsIn)
    : audioMaster(audioMasterIn), cEffect(), numPrograms(numProgramsIn), numParams(numParamsIn) {
  // Also zeroes the reserved and future fields, which the interface wants as 0.
  std::memset(&cEffect, 0, sizeof cEffect);
  cEffect.magic = kEffectMagic;
  cEffect.dispatcher = &AudioEffect::dispatchEffect;
  cEffect.process = &AudioEffect::accumulatingProcess;
  cEffect.setParameter = &AudioEffect::setParameterEntry;
  cEffect.getParameter = &AudioEffect::getParameterEntry;
  cEffect.processReplacing = &AudioEffect::replacingProcess;
  // The pointer is set, but effFlagsCanDoubleReplacing is not: a class that implements double
  // processing has to raise that flag for hosts to see it.
  cEffect.processDoubleReplacing = &AudioEffect::doubleReplacingProcess;
  cEffect.numPrograms = numProgramsIn;
  cEffect.numParams = numParamsIn;
  cEffect.numInputs = 1;
  cEffect.numOutputs = 2;
  cEffect.ioRatio = 1.0f;
  // The static entries find the object through this pointer, so it has to stay unchanged while the
  // host holds the descriptor.
  cEffect.object = this;
  cEffect.uniqueID = vstFourCharCode('N', 'o', 'E', 'f');
  cEffect.version = 1;
  // Replacing processing is mandatory from 2.4 on.
  cEffect.flags = effFlagsCanReplacing;
}

AudioEffect::~AudioEffect() = default;

void AudioEffect::setFlag(VstInt32 flag, bool state) noexcept {
  if (state) {
    cEffect.flags |= flag;
  } else {
    cEffect.flags &= ~flag;
  }
}

// Null text pointers are filtered out here, but index is passed on unchecked, so the parameter
// functions must do their own range check.
VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt) {
  char* text = static_cast<char*>(ptr);
  switch (opcode) {
    case effOpen:
      open();
      return 0;
    case effClose:
      close();
      return 0;
    case effSetProgram:
      // Compared at pointer width before the cast; otherwise a 64-bit value of 2^32 would be cut
      // to program 0.
      if (value >= 0 && value < numPrograms) setProgram(static_cast<VstInt32>(value));
      return 0;
    case effGetProgram:
      return getProgram();
    case effSetProgramName:
      if (text != nullptr) setProgramName(text);
      return 0;
    case effGetProgramName:
      if (text != nullptr) getProgramName(text);
      return 0;
    case effGetParamLabel:
      if (text != nullptr) getParameterLabel(index, text);
      return 0;
    case effGetParamDisplay:
      if (text != nullptr) getParameterDisplay(index, text);
      return 0;
    case effGetParamName:
      if (text != nullptr) getParameterName(index, text);
      return 0;
    case effSetSampleRate:
      setSampleRate(opt);
      return 0;
    case effSetBlockSize:
      setBlockSize(static_cast<VstInt32>(value));
      return 0;
    case effMainsChanged:
      if (value == 0) {
        suspend();
      } else {
        resume();
      }
      return 0;
    case effIdentify:
      return kEffectIdentify;
    case effGetChunk:
      // Here ptr is the address of a pointer that getChunk can set to its data; the return value
      // is the byte count, and index becomes the bool.
      return ptr != nullptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
      // The byte count arrives pointer-wide; a count that does not fit is treated
      // as nothing rather than cut to some other size.
      if (value < 0 || value > INT32_MAX) return 0;
      return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
      // Editor requests (no editor here), deprecated and unknown requests.
      return 0;
  }
}

void AudioEffect::processReplacing(float**, float**, VstInt32) {}
void AudioEffect::processDoubleReplacing(double**, double**, VstInt32) {}

void AudioEffect::setParameter(VstInt32, float) {}
float AudioEffect::getParameter(VstInt32) { return 0.0f; }
void AudioEffect::getParameterLabel(VstInt32, char* label) {
  vstCopyString(label, "", kVstMaxParamStrLen);
}
void AudioEffect::getParameterDisplay(VstInt32, char* text) {
  vstCopyString(text, "", kVstMaxParamStrLen);
}
void AudioEffect::getParameterName(VstInt32, char* text) {
  vstCopyString(text, "", kVstMaxParamStrLen);
}

void AudioEffect::setProgram(VstInt32 program) {
  // Checks the range again for callers that do not come through dispatcher; a bad number keeps the
  // current program. Relaxed order is enough for the number itself, but publishes no other data
  // with it.
  if (program >= 0 && program < numPrograms) curProgram.store(program, std::memory_order_relaxed);
}
void AudioEffect::setProgramName(char*) {}
void AudioEffect::getProgramName(char* name) { vstCopyString(name, "", kVstMaxProgNameLen); }
VstInt32 AudioEffect::getChunk(void**, bool) { return 0; }
VstInt32 AudioEffect::setChunk(void*, VstInt32, bool) { return 0; }

void AudioEffect::setSampleRate(float rate) { sampleRate.store(rate, std::memory_order_relaxed); }
void AudioEffect::setBlockSize(VstInt32 size) { blockSize.store(size, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Descriptor entries

VstIntPtr VSTCALLBACK AudioEffect::dispatchEffect(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                  VstIntPtr value, void* ptr, float opt) {
  auto* self = effect != nullptr ? static_cast<AudioEffect*>(effect->object) : nullptr;
  if (self == nullptr) return 0;
  // No exception may cross into the host.
  try {
    // The request runs first, so close() still has a live object. The object must have been
    // created with new.
    if (opcode == effClose) {
      self->dispatcher(opcode, index, value, ptr, opt);
      // The descriptor lives inside the object: the host must not touch it again.
      delete self;
      return 1;
    }
    return self->dispatcher(opcode, index, value, ptr, opt);
  } catch (...) {
    return 0;
  }
}

// The accumulating process of VST 1 is gone from 2.4; the outputs stay as they are.
void VSTCALLBACK AudioEffect::accumulatingProcess(AEffect*, float**, float**, VstInt32) {}

void VSTCALLBACK AudioEffect::replacingProcess(AEffect* effect, float** inputs, float** outputs,
                                               VstInt32 sampleFrames) {
  // This entry and the ones below read object without a null check, so effect must be a descriptor
  // that has not been closed.
  static_cast<AudioEffect*>(effect->object)->processReplacing(inputs, outputs, sampleFrames);
}

void VSTCALLBACK AudioEffect::doubleReplacingProcess(AEffect* effect, double** inputs,
                                                     double** outputs, VstInt32 sampleFrames) {
  static_cast<AudioEffect*>(effect->object)->processDoubleReplacing(inputs, outputs, sampleFrames);
}

void VSTCALLBACK AudioEffect::setParameterEntry(AEffect* effect, VstInt32 index, float value) {
  static_cast<AudioEffect*>(effect->object)->setParameter(index, value);
}

float VSTCALLBACK AudioEffect::getParameterEntry(AEffect* effect, VstInt32 index) {
  return static_cast<AudioEffect*>(effect->object)->getParameter(index);
}

// ---------------------------------------------------------------------------
// Display text

namespace {

constexpr int kDisplayChars = 8;

// Writes the decimal digits of n (n < 10^18) at out; returns how many.
int writeDigits(char* out, std::uint64_t n) noexcept {
  char reversed[20];
  int count = 0;
  // The body runs at least once, so 0 gives "0" rather than no digits.
  do {
    reversed[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  for (int i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

// "d.dde+XX" for positive and "-d.de+XX" for negative values: as many significant
// digits as fit into 8 characters, rounded to nearest. m is at least 1e6 and
// finite; a float never exceeds 3.5e38, so the exponent has two digits.
int writeExponentForm(char* out, double m, bool negative) noexcept {
  int exponent = 0;
  double scale = 1.0;
  // Finds the largest power of ten not above m. For 1234567 it stops at 1e6 with exponent 6,
  // giving mantissa 1.234567, digits 123 and the text "1.23e+06".
  while (scale * 10.0 <= m) {
    scale *= 10.0;
    ++exponent;
  }
  double mantissa = m / scale;  // 1 <= mantissa < 10, up to the rounding of scale
  // Repeated multiplication can leave scale slightly off for large values, so the quotient may
  // fall just outside the range and is moved back by one decade.
  if (mantissa >= 10.0) {
    mantissa /= 10.0;
    ++exponent;
  } else if (mantissa < 1.0) {
    mantissa *= 10.0;
    --exponent;
  }
  const int fractionDigits = negative ? 1 : 2;
  const double unit = negative ? 10.0 : 100.0;
  auto digits = static_cast<std::uint64_t>(std::floor(mantissa * unit + 0.5));
  // For 9996000 the mantissa 9.996 rounds to 1000, one digit too many; it becomes 100 with
  // exponent 7, shown as "1.00e+07".
  if (digits >= static_cast<std::uint64_t>(unit * 10.0)) {  // rounded up to 10.0
    digits /= 10;
    ++exponent;
  }
  int n = 0;
  if (negative) out[n++] = '-';
  char mantissaDigits[4];
  writeDigits(mantissaDigits, digits);
  out[n++] = mantissaDigits[0];
  out[n++] = '.';
  for (int i = 1; i <= fractionDigits; ++i) out[n++] = mantissaDigits[i];
  out[n++] = 'e';
  out[n++] = '+';
  out[n++] = static_cast<char>('0' + exponent / 10);
  out[n++] = static_cast<char>('0' + exponent % 10);
  return n;
}

}  // namespace

void AudioEffect::float2string(float value, char* text, VstInt32 maxLen) noexcept {
  char buffer[kDisplayChars + 1] = {};
  int used = 0;
  const double v = value;
  const bool negative = v < 0.0;
  const double m = std::fabs(v);

  if (std::isnan(v)) {
    std::memcpy(buffer, "nan", 3);
  } else if (std::isinf(v)) {
    std::memcpy(buffer, negative ? "-inf" : "inf", negative ? 4 : 3);
  } else if (m >= 1e6) {
    // Seven integer digits and more leave no room for the plain form.
    writeExponentForm(buffer, m, negative);
  } else {
    if (negative) buffer[used++] = '-';
    const double integerPart = std::floor(m);
    used += writeDigits(buffer + used, static_cast<std::uint64_t>(integerPart));
    buffer[used++] = '.';
    const int k = kDisplayChars - used;
    if (k > 0) {
      // Cut, not rounded, in doubles on the float's value.
      // 10^k by products, each exact for these few digits: a call of pow(10, k)
      // becomes the system's exp10, whose last bit no standard fixes.
      double limit = 1.0;
      for (int i = 0; i < k; ++i) limit *= 10.0;
      double fraction = std::floor((m - integerPart) * limit);
      if (fraction >= limit) fraction = limit - 1.0;
      char digits[kDisplayChars];
      const int count = writeDigits(digits, static_cast<std::uint64_t>(fraction));
      for (int i = count; i < k; ++i) buffer[used++] = '0';
      std::memcpy(buffer + used, digits, static_cast<std::size_t>(count));
    }
  }
  vstCopyString(text, buffer, maxLen);
}
