// What the CLAP tests share: the plug-in loaded once per program through its file,
// and the engine driven directly as the reference.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Engine.h"
#include "PluginTestSupport.h"
#include "ClapInstance.h"

namespace mb2::test {

inline std::shared_ptr<const host::ClapLibrary> clapLibrary() {
  static const auto library = std::make_shared<const host::ClapLibrary>(MB2_CLAP_PATH);
  return library;
}

inline constexpr clap_id kBypassId = 10;

// The engine's own block call, as the VST 2.4 effect makes it.
inline void engineBlock(StereoEngine& engine, double rate, float* const* in, float* const* out,
                        std::uint32_t frames) {
  processFloatBlock(engine, rate, in, out, static_cast<std::int32_t>(frames));
}
inline void engineBlock(StereoEngine& engine, double rate, double* const* in, double* const* out,
                        std::uint32_t frames) {
  processDoubleBlock(engine, rate, in, out, static_cast<std::int32_t>(frames));
}

}  // namespace mb2::test
