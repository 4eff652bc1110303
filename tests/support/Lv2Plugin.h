// Loads an LV2 plug-in binary and drives its descriptor as a host does: the
// smallest host the tests need, with nothing of lilv in between.
#pragma once

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace mb2::test {

// Owns the dlopen handle, hence no copies: a second owner would close it again. Descriptors point
// into the loaded binary, so the library must outlive every Lv2Instance made from it.
class Lv2Library {
 public:
  // RTLD_NOW makes an unresolved symbol fail here, with dlerror's text, and not in the middle of a
  // later call.
  explicit Lv2Library(const std::string& binaryPath)
      : handle_(dlopen(binaryPath.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle_, "lv2_descriptor"));
    if (!entry) throw std::runtime_error(binaryPath + ": no lv2_descriptor");
    entry_ = entry;
  }
  ~Lv2Library() { dlclose(handle_); }
  Lv2Library(const Lv2Library&) = delete;
  Lv2Library& operator=(const Lv2Library&) = delete;

  const LV2_Descriptor* descriptor(std::uint32_t index) const { return entry_(index); }

 private:
  void* handle_;
  LV2_Descriptor_Function entry_ = nullptr;
};

// Runs the binary's first plug-in, index 0. Connect the ports and activate before run, and
// deactivate before destruction, since the destructor only calls cleanup.
class Lv2Instance {
 public:
  Lv2Instance(const Lv2Library& library, double sampleRate, const char* bundlePath)
      : d_(library.descriptor(0)) {
    const LV2_Feature* const noFeatures[] = {nullptr};
    handle_ = d_->instantiate(d_, sampleRate, bundlePath, noFeatures);
    // Throwing here skips the destructor, so cleanup never receives a null handle.
    if (!handle_) throw std::runtime_error("instantiate failed");
  }
  ~Lv2Instance() { d_->cleanup(handle_); }
  Lv2Instance(const Lv2Instance&) = delete;
  Lv2Instance& operator=(const Lv2Instance&) = delete;

  // The plug-in keeps this pointer, so data must stay valid through each later run or until the
  // port is reconnected.
  void connect(std::uint32_t port, void* data) { d_->connect_port(handle_, port, data); }
  void activate() { d_->activate(handle_); }
  void deactivate() { d_->deactivate(handle_); }
  void run(std::uint32_t frames) { d_->run(handle_, frames); }

 private:
  const LV2_Descriptor* d_;
  LV2_Handle handle_ = nullptr;
};

}  // namespace mb2::test
