/*
 * Puts the platform's dynamic loader behind three helpers, one set for Windows and one for dlopen,
 * so that the class itself has no platform code. Construction either yields a non-null handle or
 * throws with the loader's reason; symbol() relies on that handle, and the destructor gives it
 * back.
 */
#include "SharedLibrary.h"

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "PluginError.h"

namespace mb2::host {

namespace {

#if defined(_WIN32)
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  // With no output buffer this call only measures. The length is passed explicitly, so the count
  // has no terminator: "é.dll" is 6 bytes of UTF-8 and gives 5 wide characters.
  const int count =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), count);
  return wide;
}

std::string lastErrorText() {
  // Read first, because the calls below can overwrite the thread's error code.
  const DWORD code = GetLastError();
  char* message = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&message), 0, nullptr);
  std::string text =
      length != 0 && message != nullptr ? std::string(message, length) : std::string();
  // FORMAT_MESSAGE_ALLOCATE_BUFFER made the system allocate the text, so it must go back through
  // LocalFree.
  if (message != nullptr) LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return "error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}

void* openLibrary(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryW(widen(path).c_str());
  if (module == nullptr) error = lastErrorText();
  return reinterpret_cast<void*>(module);
}

void closeLibrary(void* handle) { FreeLibrary(reinterpret_cast<HMODULE>(handle)); }

void* findSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}
#else
void* openLibrary(const std::string& path, std::string& error) {
  // RTLD_LOCAL: two plug-ins with clashing symbol names must not bind to each other.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* text = dlerror();
    error = text != nullptr ? text : "unknown error";
  }
  return handle;
}

void closeLibrary(void* handle) { dlclose(handle); }

void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }
#endif

}  // namespace

SharedLibrary::SharedLibrary(std::string path) : path_(std::move(path)) {
  std::string error;
  handle_ = openLibrary(path_, error);
  if (handle_ == nullptr) throw PluginError("cannot load " + path_ + ": " + error);
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) closeLibrary(handle_);
}

void* SharedLibrary::symbol(const char* name) const noexcept { return findSymbol(handle_, name); }

}  // namespace mb2::host
