// Host side of the CLAP interface: load a .clap file and drive one of its plug-ins
// the way a host does. Works for any CLAP effect with a stereo main input and
// output, not only ours.
//
//   auto library = std::make_shared<mb2::host::ClapLibrary>("Marrowbox2.clap");
//   mb2::host::ClapInstance effect(library);         // the file's first plug-in
//   effect.activate(48000.0, 1, 512);
//   effect.processFloat(inputs, outputs, 512);       // two channels each
//   effect.deactivate();                             // or let the destructor do it
//
// Calls go to the plug-in in the order they are made; process brackets itself
// with start_processing and stop_processing. Failures throw PluginError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clap/clap.h"
#include "ClapLibrary.h"
#include "PluginError.h"

namespace mb2::host {

// A parameter event: at frame `time` of a block, or for flush.
struct ClapParameterEvent {
  std::uint32_t time;
  clap_id id;
  double value;
};

// An input event list over parameter events, built before the call that hands it
// out, so that handing it out allocates nothing. It points at itself: not copied.
class ClapEventList {
 public:
  explicit ClapEventList(std::span<const ClapParameterEvent> events);
  ClapEventList(const ClapEventList&) = delete;
  ClapEventList& operator=(const ClapEventList&) = delete;

  const clap_input_events_t* get() const noexcept { return &list_; }

 private:
  std::vector<clap_event_param_value_t> events_;
  clap_input_events_t list_{};
};

// An output event list that drops whatever the plug-in pushes.
extern const clap_output_events_t kNoClapOutputEvents;

class ClapInstance {
 public:
  // Creates the plug-in with this id (empty: the file's first), checks that it has
  // every function a host calls, and calls its init. Extensions are checked the same
  // way when first used. Throws PluginError naming the file and what is missing.
  explicit ClapInstance(std::shared_ptr<const ClapLibrary> library, const std::string& id = {});
  // Deactivates if active, then destroys.
  ~ClapInstance();

  ClapInstance(const ClapInstance&) = delete;
  ClapInstance& operator=(const ClapInstance&) = delete;

  const clap_plugin_t& plugin() const noexcept { return *plugin_; }
  const ClapLibrary& library() const noexcept { return *library_; }

  void activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
  void deactivate();
  bool active() const noexcept { return active_; }
  double sampleRate() const noexcept { return sampleRate_; }
  void reset();

  // One block of two-channel audio, with parameter events at their frames (sorted).
  // In and out may be the same channels. Returns the plug-in's status.
  clap_process_status processFloat(float* const* inputs, float* const* outputs,
                                   std::uint32_t frames,
                                   std::span<const ClapParameterEvent> events = {});
  clap_process_status processDouble(double* const* inputs, double* const* outputs,
                                    std::uint32_t frames,
                                    std::span<const ClapParameterEvent> events = {});

  // Parameters
  std::uint32_t parameterCount() const;
  clap_param_info_t parameterInfo(std::uint32_t index) const;
  // Index of the parameter flagged as bypass, if any.
  std::optional<std::uint32_t> bypassIndex() const;
  double parameter(clap_id id) const;
  std::optional<std::string> valueToText(clap_id id, double value) const;
  std::optional<double> textToValue(clap_id id, const std::string& text) const;
  void flush(std::span<const ClapParameterEvent> events);
  // How often the plug-in asked the host to rescan parameter values.
  int valueRescans() const noexcept;

  // State, moved through streams that take at most `chunk` bytes a call.
  std::vector<unsigned char> saveState(std::size_t chunk = SIZE_MAX) const;
  bool loadState(const std::vector<unsigned char>& bytes, std::size_t chunk = SIZE_MAX);

  std::uint32_t latency() const;
  std::uint32_t tail() const;
  // The audio-ports extension, complete; null when the plug-in has none.
  const clap_plugin_audio_ports_t* audioPorts() const;
  bool hasState() const;

  struct HostContext;

 private:
  template <typename Sample>
  clap_process_status process(Sample* const* inputs, Sample* const* outputs, std::uint32_t frames,
                              std::span<const ClapParameterEvent> events);
  PluginError fault(const std::string& what) const;
  // An extension the plug-in offers, with every function; null when it offers none.
  // Throws PluginError when a function is missing.
  template <typename Extension>
  const Extension* optional(const char* id) const;
  template <typename Extension>
  const Extension& required(const char* id) const;

  std::shared_ptr<const ClapLibrary> library_;
  std::unique_ptr<HostContext> host_;
  const clap_plugin_t* plugin_ = nullptr;
  bool active_ = false;
  double sampleRate_ = 0.0;
};

}  // namespace mb2::host
