// What a file given as --plugin is, told from its first bytes and its folder layout before
// anything is loaded: the loader's own messages ("cannot open shared object file", "invalid
// ELF header") name neither what the file is nor what would work.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mb2::cli {

// "VST 2.4 (.so), VST 3 (.vst3) or CLAP (.clap)": the kinds of plug-in the tool hosts.
std::string acceptedPluginKinds();
// The system the tool runs on, as plug-ins are built for it: "Linux x86-64".
std::string hostSystemName();

// Why `bytes`, the start of a file, cannot be loaded into this process: "is a Windows DLL
// (PE, x86-64)", "is an ELF shared library for ARM64", "is an empty file". Nothing when
// they start a shared library for this system.
std::optional<std::string> unloadableBinary(const std::vector<unsigned char>& bytes);

// Throws ToolError "PATH: is ...; marrowbox2 takes ..." for a path that names no plug-in this
// program can load (another system's binary, a bundle of another format, an empty file, a
// folder). Anything that may be one is left to the loader.
void checkPluginFile(const std::string& path);

}  // namespace mb2::cli
