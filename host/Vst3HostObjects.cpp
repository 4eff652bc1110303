/*
 * Keeps the data a VST 3 plug-in exchanges with its host in plain containers. MemoryStream moves
 * one position through a byte vector for reads and writes alike, so reading back what was written
 * needs a rewind or seek first. ParameterChanges holds one queue per parameter id, and its add()
 * uses the same interface calls a plug-in would. Bad indices and stream arguments are answered
 * with a result code or null.
 */
#include "Vst3HostObjects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mb2::host::vst3 {

tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
  if (buffer == nullptr || numBytes < 0) return kInvalidArgument;
  // A seek may leave the position past the end; the inner min then makes the rest 0 instead of
  // wrapping around. With 10 bytes at position 8, a request for 4 yields 2, still with kResultOk.
  std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(numBytes),
                                            bytes_.size() - std::min(position_, bytes_.size()));
  if (readLimit_ > 0) count = std::min<std::size_t>(count, static_cast<std::size_t>(readLimit_));
  if (count > 0) std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += count;
  if (numBytesRead != nullptr) *numBytesRead = static_cast<int32>(count);
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
  if (buffer == nullptr || numBytes < 0) return kInvalidArgument;
  const auto count = static_cast<std::size_t>(numBytes);
  // Grows only when needed, so writing in the middle overwrites. After a seek past the end, resize
  // fills the gap with zeros.
  if (bytes_.size() < position_ + count) bytes_.resize(position_ + count);
  std::memcpy(bytes_.data() + position_, buffer, count);
  position_ += count;
  if (numBytesWritten != nullptr) *numBytesWritten = numBytes;
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek(int64 pos, int32 mode, int64* result) {
  int64 base = 0;
  if (mode == kIBSeekCur)
    base = static_cast<int64>(position_);
  else if (mode == kIBSeekEnd)
    base = static_cast<int64>(bytes_.size());
  else if (mode != kIBSeekSet)
    return kInvalidArgument;
  // Only positions before the start are refused; those past the end are allowed.
  if (base + pos < 0) return kInvalidArgument;
  position_ = static_cast<std::size_t>(base + pos);
  if (result != nullptr) *result = static_cast<int64>(position_);
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell(int64* pos) {
  if (pos == nullptr) return kInvalidArgument;
  *pos = static_cast<int64>(position_);
  return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
  if (index < 0 || index >= getPointCount()) return kInvalidArgument;
  sampleOffset = points_[static_cast<std::size_t>(index)].offset;
  value = points_[static_cast<std::size_t>(index)].value;
  return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
  index = getPointCount();
  points_.push_back({sampleOffset, value});
  return kResultOk;
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
  if (index < 0 || index >= getParameterCount()) return nullptr;
  return &queues_[static_cast<std::size_t>(index)];
}

IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
  for (std::size_t i = 0; i < queues_.size(); ++i) {
    if (queues_[i].getParameterId() == id) {
      index = static_cast<int32>(i);
      return &queues_[i];
    }
  }
  // The new queue's index is the count before it is added.
  index = getParameterCount();
  queues_.emplace_back(id);
  return &queues_.back();
}

void ParameterChanges::add(ParamID id, int32 offset, ParamValue value) {
  int32 index = 0;
  int32 point = 0;
  addParameterData(id, index)->addPoint(offset, value, point);
}

tresult PLUGIN_API HostApplication::queryInterface(const TUID queried, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  // Both bases derive from FUnknown, so a query for it needs one fixed choice: the same object
  // must give the same FUnknown pointer each time.
  if (FUnknown::iid.matches(queried) || IHostApplication::iid.matches(queried)) {
    *obj = static_cast<IHostApplication*>(this);
  } else if (IComponentHandler::iid.matches(queried)) {
    *obj = static_cast<IComponentHandler*>(this);
  } else {
    *obj = nullptr;
    return kNoInterface;
  }
  addRef();
  return kResultOk;
}

tresult PLUGIN_API HostApplication::getName(String128 name) {
  const char text[] = "marrowbox2";
  // sizeof counts the terminator, so 11 units are copied into the 128 of a String128.
  for (std::size_t i = 0; i < sizeof text; ++i) name[i] = static_cast<char16>(text[i]);
  return kResultOk;
}

tresult PLUGIN_API HostApplication::createInstance(TUID, TUID, void** obj) {
  if (obj != nullptr) *obj = nullptr;
  return kNotImplemented;
}

std::string uidText(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  auto word = [b](int i0, int i1, int i2, int i3) {
    return static_cast<unsigned>(b[i0]) << 24 | static_cast<unsigned>(b[i1]) << 16 |
           static_cast<unsigned>(b[i2]) << 8 | static_cast<unsigned>(b[i3]);
  };
#if defined(_WIN32)
  // Windows stores the first eight bytes in COM order, a 32-bit and two 16-bit little-endian
  // fields. Bytes 6D 54 53 56 there give 5653546D, as 56 53 54 6D do elsewhere.
  const unsigned l1 = word(3, 2, 1, 0), l2 = word(5, 4, 7, 6);
#else
  const unsigned l1 = word(0, 1, 2, 3), l2 = word(4, 5, 6, 7);
#endif
  // Four words of eight digits plus the terminator.
  char text[33];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", l1, l2, word(8, 9, 10, 11),
                word(12, 13, 14, 15));
  return text;
}

}  // namespace mb2::host::vst3
