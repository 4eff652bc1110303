#include "Plugin.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "ToolError.h"
#include "host/PluginInstance.h"
#include "host/PluginLibrary.h"

namespace mb2::cli {

struct Plugin::Impl {
  std::shared_ptr<host::PluginLibrary> library;
  std::unique_ptr<host::PluginInstance> instance;
};

namespace {

// The loader's message names the path once or twice ("cannot load P: P: invalid ELF
// header"); the user gets it once, at the start, as every other message of the tool.
std::string withoutPath(std::string message, const std::string& path) {
  for (const std::string& prefix : {"cannot load " + path + ": ", path + ": ", path + " ",
                                    std::string("is no VST 2.4 plug-in: ")}) {
    if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
  }
  return message;
}

template <typename Call>
auto guarded(const std::string& path, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const host::PluginError& e) {
    throw ToolError(path + ": " + withoutPath(e.what(), path));
  }
}

}  // namespace

Plugin::Plugin(const std::string& path) : path_(path), impl_(std::make_unique<Impl>()) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw ToolError(path + ": " +
                    (errno == ENOENT ? std::string("no such plug-in file") : std::strerror(errno)));
  }
  if (S_ISDIR(st.st_mode)) throw ToolError(path + ": is a directory, not a VST 2.4 plug-in");
  // dlopen looks a name without a slash up in the library path, not in the current folder.
  const std::string loadPath = path.find('/') == std::string::npos ? "./" + path : path;
  try {
    impl_->library = std::make_shared<host::PluginLibrary>(loadPath);
  } catch (const host::PluginError& e) {
    throw ToolError(path + ": not a VST 2.4 plug-in (" +
                    withoutPath(withoutPath(e.what(), loadPath), loadPath) + ")");
  }
  guarded(path_, [&] {
    impl_->instance = std::make_unique<host::PluginInstance>(impl_->library);
    impl_->instance->setProcessLevel(kVstProcessLevelOffline);
    impl_->instance->open();
  });
}

Plugin::~Plugin() = default;

std::int32_t Plugin::uniqueId() const {
  return guarded(path_, [&] { return impl_->instance->uniqueId(); });
}
std::int32_t Plugin::version() const {
  return guarded(path_, [&] { return impl_->instance->version(); });
}
int Plugin::numInputs() const {
  return guarded(path_, [&] { return impl_->instance->numInputs(); });
}
int Plugin::numOutputs() const {
  return guarded(path_, [&] { return impl_->instance->numOutputs(); });
}
int Plugin::numParameters() const {
  return guarded(path_, [&] { return impl_->instance->numParameters(); });
}
int Plugin::numPrograms() const {
  return guarded(path_, [&] { return impl_->instance->numPrograms(); });
}
std::int32_t Plugin::flags() const {
  return guarded(path_, [&] { return impl_->instance->flags(); });
}
int Plugin::initialDelay() const {
  return guarded(path_, [&] { return impl_->instance->initialDelay(); });
}
bool Plugin::canProcessDouble() const { return (flags() & effFlagsCanDoubleReplacing) != 0; }
bool Plugin::programsAreChunks() const { return (flags() & effFlagsProgramChunks) != 0; }

std::string Plugin::effectName() {
  return guarded(path_, [&] { return impl_->instance->effectName(); });
}
std::string Plugin::vendor() {
  return guarded(path_, [&] { return impl_->instance->vendorString(); });
}
std::string Plugin::product() {
  return guarded(path_, [&] { return impl_->instance->productString(); });
}
std::int64_t Plugin::vendorVersion() {
  return guarded(path_, [&] { return impl_->instance->vendorVersion(); });
}
std::int64_t Plugin::vstVersion() {
  return guarded(path_, [&] { return impl_->instance->vstVersion(); });
}
std::int64_t Plugin::category() {
  return guarded(path_, [&] { return impl_->instance->category(); });
}

std::string Plugin::displayName() {
  std::string name = effectName();
  if (!name.empty()) return name;
  const auto slash = path_.find_last_of('/');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

std::string Plugin::parameterName(int index) {
  return guarded(path_, [&] { return impl_->instance->parameterName(index); });
}
std::string Plugin::parameterLabel(int index) {
  return guarded(path_, [&] { return impl_->instance->parameterLabel(index); });
}
std::string Plugin::parameterDisplay(int index) {
  return guarded(path_, [&] { return impl_->instance->parameterDisplay(index); });
}
float Plugin::parameter(int index) {
  return guarded(path_, [&] { return impl_->instance->parameter(index); });
}
void Plugin::setParameter(int index, float value) {
  guarded(path_, [&] { impl_->instance->setParameter(index, value); });
}

std::string Plugin::programName() {
  return guarded(path_, [&] { return impl_->instance->programName(); });
}
void Plugin::setProgramName(const std::string& name) {
  guarded(path_, [&] { impl_->instance->setProgramName(name); });
}
int Plugin::currentProgram() {
  return static_cast<int>(guarded(path_, [&] { return impl_->instance->dispatch(effGetProgram); }));
}
void Plugin::setProgram(int index) {
  guarded(path_, [&] { impl_->instance->dispatch(effSetProgram, 0, index); });
}

std::vector<std::uint8_t> Plugin::chunk(bool program) {
  return guarded(path_, [&] {
    const auto bytes = impl_->instance->chunk(program);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  });
}

void Plugin::setChunk(const std::vector<std::uint8_t>& bytes, bool program) {
  guarded(path_, [&] { impl_->instance->setChunk(bytes.data(), bytes.size(), program); });
}

void Plugin::setSampleRate(float sampleRate) {
  guarded(path_, [&] { impl_->instance->setSampleRate(sampleRate); });
}
void Plugin::setBlockSize(int frames) {
  guarded(path_, [&] { impl_->instance->setBlockSize(frames); });
}
void Plugin::resume() {
  guarded(path_, [&] { impl_->instance->setMainsOn(true); });
}
void Plugin::suspend() {
  guarded(path_, [&] { impl_->instance->setMainsOn(false); });
}
void Plugin::process(float* const* inputs, float* const* outputs, int frames) {
  guarded(path_, [&] { impl_->instance->processFloat(inputs, outputs, frames); });
}
void Plugin::process(double* const* inputs, double* const* outputs, int frames) {
  guarded(path_, [&] { impl_->instance->processDouble(inputs, outputs, frames); });
}

}  // namespace mb2::cli
