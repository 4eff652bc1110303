// Carries a VST 2.4 instance's state over to the CLAP one: the chunk is the CLAP
// state already, and parameter ids and values are the same in both formats.
#include <cstdio>
#include <cstring>
#include <new>

#include "ClapShell.h"

namespace mb2::clap {

namespace {

// The factory and each converter hand out this object's address, so it has to outlive them, as a
// namespace-scope constant does.
const clap_plugin_state_converter_descriptor_t kConverterDescriptor = {
    CLAP_VERSION_INIT,
    // The VST 2.4 unique id 'mrw2' as a signed decimal.
    {"vst2", "1836218162"},
    {"clap", kPluginId},
    "com.fenwright.marrowbox2.from-vst2",
    "Marrowbox2 VST 2.4 to CLAP",
    "fenwright",
    MB2_VERSION,
    "Takes over a VST 2.4 Marrowbox2's chunk and parameters unchanged"};

// A null or zero-length buffer drops the message; otherwise snprintf cuts it to fit and still
// terminates it.
void reportError(char* buffer, std::size_t size, const char* text) noexcept {
  if (buffer != nullptr && size > 0) std::snprintf(buffer, size, "%s", text);
}

// Pairs with the new in converterCreate.
void CLAP_ABI converterDestroy(clap_plugin_state_converter_t* converter) { delete converter; }

bool CLAP_ABI convertState(clap_plugin_state_converter_t*, const clap_istream_t* source,
                           const clap_ostream_t* target, char* error, std::size_t errorSize) {
  unsigned char bytes[kMaxStateBytes];
  // A source longer than the buffer fails here too, so it gets the read error and not the format
  // one.
  const std::optional<std::size_t> size = readAll(source, bytes, sizeof bytes);
  if (!size) {
    reportError(error, errorSize, "the VST 2.4 state could not be read");
    return false;
  }
  // decodeState alone would also take the bypassed form, 40 + 4 + 1 = 45 bytes, so the length test
  // holds the source to the plain 40-byte chunk.
  if (*size != kChunkBytes || !decodeState(bytes, *size)) {
    reportError(error, errorSize, "not a Marrowbox2 VST 2.4 chunk");
    return false;
  }
  // The decoded values served only as a check; the source bytes go out as they came, and nothing
  // is written before they have passed.
  if (!writeAll(target, bytes, *size)) {
    reportError(error, errorSize, "the CLAP state could not be written");
    return false;
  }
  return true;
}

// VST 2.4 values run from 0 to 1, which are the CLAP plain values too.
bool CLAP_ABI convertValue(clap_plugin_state_converter_t*, clap_id sourceId, double sourceValue,
                           clap_id* targetId, double* targetValue) {
  // Ids 0 to 9 pass; the bypass id, 10, has no VST 2.4 counterpart and is refused with both
  // targets untouched.
  if (sourceId >= static_cast<clap_id>(kNumParameters) || targetId == nullptr ||
      targetValue == nullptr)
    return false;
  *targetId = sourceId;
  *targetValue = sourceValue;
  return true;
}

std::uint32_t CLAP_ABI converterCount(const clap_plugin_state_converter_factory_t*) { return 1; }

const clap_plugin_state_converter_descriptor_t* CLAP_ABI
converterDescriptor(const clap_plugin_state_converter_factory_t*, std::uint32_t index) {
  return index == 0 ? &kConverterDescriptor : nullptr;
}

clap_plugin_state_converter_t* CLAP_ABI
converterCreate(const clap_plugin_state_converter_factory_t*, const char* id) {
  if (id == nullptr || std::strcmp(id, kConverterDescriptor.id) != 0) return nullptr;
  // No converter data is needed, since the callbacks keep nothing between calls. One function
  // fills both the normalized and the plain value slot because the two scales are the same. A
  // failed allocation returns null.
  return new (std::nothrow) clap_plugin_state_converter_t{
      &kConverterDescriptor, nullptr, converterDestroy, convertState, convertValue, convertValue};
}

const clap_plugin_state_converter_factory_t kConverterFactory = {
    converterCount, converterDescriptor, converterCreate};

}  // namespace

const clap_plugin_state_converter_factory_t& stateConverterFactory() noexcept {
  return kConverterFactory;
}

}  // namespace mb2::clap
