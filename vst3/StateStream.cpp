/*
 * Both loops advance by the count the host reports until the whole range is moved, and they differ
 * on zero: reading takes it as the end, writing as a failure.
 */
#include "StateStream.h"

#include <algorithm>

namespace mb2::vst3 {

using Steinberg::int32;

std::ptrdiff_t readStream(Steinberg::IBStream& stream, unsigned char* buffer,
                          std::size_t capacity) noexcept {
  std::size_t done = 0;
  while (done < capacity) {
    const auto ask = static_cast<int32>(std::min<std::size_t>(capacity - done, 1 << 20));
    int32 got = 0;
    if (stream.read(buffer + done, ask, &got) != Steinberg::kResultOk) return -1;
    if (got <= 0) break;  // the end
    // Clamped so that an overstated count cannot push done past capacity.
    done += static_cast<std::size_t>(std::min(got, ask));
  }
  return static_cast<std::ptrdiff_t>(done);
}

bool writeStream(Steinberg::IBStream& stream, const unsigned char* data,
                 std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const auto ask = static_cast<int32>(size - done);
    int32 put = 0;
    // Taking no bytes counts as failure, or the loop would never finish.
    if (stream.write(const_cast<unsigned char*>(data + done), ask, &put) != Steinberg::kResultOk ||
        put <= 0)
      return false;
    done += static_cast<std::size_t>(std::min(put, ask));
  }
  return true;
}

}  // namespace mb2::vst3
