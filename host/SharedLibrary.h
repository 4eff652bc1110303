// A loaded shared library (dlopen, or LoadLibrary on Windows), unloaded on
// destruction; what every plug-in format's host class loads its binary with.
#pragma once

#include <string>

namespace mb2::host {

class SharedLibrary {
 public:
  // Throws PluginError naming the path and the loader's reason.
  explicit SharedLibrary(std::string path);
  ~SharedLibrary();

  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  const std::string& path() const noexcept { return path_; }
  // What dlopen or LoadLibrary returned.
  void* handle() const noexcept { return handle_; }
  // Address of an exported symbol, or null when there is none by that name.
  void* symbol(const char* name) const noexcept;

 private:
  std::string path_;
  void* handle_ = nullptr;
};

}  // namespace mb2::host
