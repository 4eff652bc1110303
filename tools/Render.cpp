// marrowbox2 render: an audio file through a VST 2.4 effect, block by block, into a
// temporary file that replaces OUT only once it is complete.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "AudioFile.h"
#include "Commands.h"
#include "OutputFile.h"
#include "Plugin.h"
#include "Progress.h"
#include "ToolError.h"

namespace mb2::cli {
namespace {

constexpr int kMaxBlockSize = 65536;
constexpr double kMaxTailSeconds = 3600.0;

void checkOptions(const RenderOptions& o) {
  if (o.blockSize < 1 || o.blockSize > kMaxBlockSize) {
    throw UsageError("--block " + std::to_string(o.blockSize) + ": out of range 1.." +
                     std::to_string(kMaxBlockSize));
  }
  if (o.precision != 32 && o.precision != 64) {
    throw UsageError("--precision " + std::to_string(o.precision) + ": must be 32 or 64");
  }
  if (!(o.tailSeconds >= 0.0 && o.tailSeconds <= kMaxTailSeconds)) {
    throw UsageError("--tail: out of range 0.." +
                     std::to_string(static_cast<int>(kMaxTailSeconds)) + " seconds");
  }
  const bool standardStream = o.input == "-" || o.output == "-";
  if (!standardStream && (o.output == o.input || sameFile(o.input, o.output))) {
    throw UsageError(o.output + ": the output would overwrite the input");
  }
}

// Moves samples between the file's interleaved frames and the plug-in's channel buffers.
// A mono file feeds both inputs and gets the mean of both outputs; a plug-in with one
// output serves both channels of a stereo file.
template <typename Sample>
class ChannelRouter {
 public:
  ChannelRouter(int fileChannels, int pluginInputs, int pluginOutputs, int blockSize)
      : fileChannels_(fileChannels),
        inputs_(static_cast<std::size_t>(pluginInputs),
                std::vector<Sample>(static_cast<std::size_t>(blockSize))),
        outputs_(static_cast<std::size_t>(pluginOutputs),
                 std::vector<Sample>(static_cast<std::size_t>(blockSize))) {
    for (auto& v : inputs_) inputPointers_.push_back(v.data());
    for (auto& v : outputs_) outputPointers_.push_back(v.data());
  }

  void spread(const Sample* interleaved, std::size_t frames) {
    for (std::size_t c = 0; c < inputs_.size(); ++c) {
      const std::size_t from =
          std::min<std::size_t>(c, static_cast<std::size_t>(fileChannels_) - 1);
      for (std::size_t n = 0; n < frames; ++n) {
        inputs_[c][n] = interleaved[n * static_cast<std::size_t>(fileChannels_) + from];
      }
    }
  }

  void gather(Sample* interleaved, std::size_t frames) const {
    const std::size_t stride = static_cast<std::size_t>(fileChannels_);
    for (std::size_t n = 0; n < frames; ++n) {
      if (fileChannels_ == 1 && outputs_.size() == 2) {
        interleaved[n] = static_cast<Sample>(
            (static_cast<double>(outputs_[0][n]) + static_cast<double>(outputs_[1][n])) * 0.5);
      } else {
        for (std::size_t c = 0; c < stride; ++c) {
          interleaved[n * stride + c] = outputs_[std::min(c, outputs_.size() - 1)][n];
        }
      }
    }
  }

  Sample* const* inputs() { return inputPointers_.data(); }
  Sample* const* outputs() { return outputPointers_.data(); }

 private:
  int fileChannels_;
  std::vector<std::vector<Sample>> inputs_;
  std::vector<std::vector<Sample>> outputs_;
  std::vector<Sample*> inputPointers_;
  std::vector<Sample*> outputPointers_;
};

template <typename Sample>
std::int64_t runBlocks(AudioReader& reader, Plugin& plugin, AudioWriter& writer,
                       const RenderOptions& o, ProgressBar& progress, std::int64_t tailFrames) {
  const auto block = static_cast<std::size_t>(o.blockSize);
  const auto channels = static_cast<std::size_t>(reader.channels());
  ChannelRouter<Sample> router(reader.channels(), plugin.numInputs(), plugin.numOutputs(),
                               o.blockSize);
  std::vector<Sample> fileIn(block * channels);
  std::vector<Sample> fileOut(block * channels);
  std::int64_t written = 0;
  bool inputDone = false;
  std::int64_t tailLeft = tailFrames;
  while (true) {
    std::size_t frames = 0;
    if (!inputDone) {
      frames = reader.read(fileIn.data(), block);
      if (frames == 0) inputDone = true;
    }
    if (inputDone) {
      // The tail: silence in, for as long as asked, so reverbs and delays can ring out.
      frames = static_cast<std::size_t>(
          std::min<std::int64_t>(tailLeft, static_cast<std::int64_t>(block)));
      if (frames == 0) break;
      std::fill(fileIn.begin(), fileIn.end(), Sample{0});
      tailLeft -= static_cast<std::int64_t>(frames);
    }
    router.spread(fileIn.data(), frames);
    plugin.process(router.inputs(), router.outputs(), static_cast<int>(frames));
    router.gather(fileOut.data(), frames);
    writer.write(fileOut.data(), frames);
    written += static_cast<std::int64_t>(frames);
    progress.update(written);
  }
  return written;
}

void checkChannels(const Plugin& plugin, const AudioReader& reader) {
  const int in = plugin.numInputs();
  const int out = plugin.numOutputs();
  if (in < 1 || in > 2 || out < 1 || out > 2) {
    throw ToolError(plugin.path() + ": the plug-in has " + std::to_string(in) + " input(s) and " +
                    std::to_string(out) +
                    " output(s); only effects with 1 or 2 of each can be fed");
  }
  if (in == 1 && reader.channels() == 2) {
    throw ToolError(plugin.path() + ": the plug-in has 1 input and cannot take the 2 channels of " +
                    reader.path());
  }
}

}  // namespace

RenderSummary renderFile(const RenderOptions& o, Console& console) {
  checkOptions(o);
  AudioReader reader(o.input, console.in);
  if (reader.channels() > 2) {
    throw ToolError(o.input + ": " + std::to_string(reader.channels()) +
                    " channels; only mono and stereo files can be rendered");
  }

  Plugin plugin(resolvePluginPath(o.pluginPath, console));
  checkChannels(plugin, reader);
  if (o.precision == 64 && !plugin.canProcessDouble()) {
    throw ToolError(plugin.path() +
                    ": the plug-in does not process 64-bit samples (use --precision 32)");
  }
  const int format = chooseOutputFormat(reader.format(), o.format, o.output, reader.channels(),
                                        reader.sampleRate());

  plugin.setSampleRate(static_cast<float>(reader.sampleRate()));
  plugin.setBlockSize(o.blockSize);
  if (!o.presetPath.empty()) loadPresetInto(plugin, o.presetPath);
  for (const auto& setting : o.settings) applySetting(plugin, setting);

  const auto tailFrames =
      static_cast<std::int64_t>(std::llround(o.tailSeconds * reader.sampleRate()));
  OutputFile output(o.output, &console.out);
  AudioWriter writer(output.takeDescriptor(), o.output, format, reader.channels(),
                     reader.sampleRate());
  const std::int64_t total = reader.frames() == SF_COUNT_MAX ? 0 : reader.frames() + tailFrames;
  ProgressBar progress(console.err, console.errIsTerminal && !o.quiet, total, "rendering");

  plugin.resume();
  const std::int64_t frames =
      o.precision == 64 ? runBlocks<double>(reader, plugin, writer, o, progress, tailFrames)
                        : runBlocks<float>(reader, plugin, writer, o, progress, tailFrames);
  plugin.suspend();
  progress.finish();
  writer.close();
  output.commit();
  return {frames, reader.channels(), reader.sampleRate(), format};
}

}  // namespace mb2::cli
