// The exported entry. Hosts and wrappers in one process may each init and deinit
// the same loaded file, so calls are counted; init and deinit never overlap.
#include <cstring>

#include "ClapShell.h"

namespace {

int initCount = 0;

bool CLAP_ABI entryInit(const char* path) {
  if (path == nullptr) return false;
  ++initCount;  // nothing global to prepare
  return true;
}

void CLAP_ABI entryDeinit() {
  if (initCount > 0) --initCount;
}

const void* CLAP_ABI entryFactory(const char* id) {
  if (id == nullptr) return nullptr;
  if (std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0) return &mb2::clap::pluginFactory();
  if (std::strcmp(id, CLAP_PLUGIN_STATE_CONVERTER_FACTORY_ID) == 0)
    return &mb2::clap::stateConverterFactory();
  return nullptr;
}

}  // namespace

#if defined(_WIN32)
#define MB2_CLAP_EXPORT __declspec(dllexport)
#else
#define MB2_CLAP_EXPORT __attribute__((visibility("default")))
#endif

// extern: a const object is otherwise internal and would not be exported.
extern "C" MB2_CLAP_EXPORT const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, entryInit,
                                                                   entryDeinit, entryFactory};
