// marrowbox2 render: audio files through an effect of any format the tool hosts, block by block,
// into an output that appears (or is written into) only once complete; one file, or many in
// parallel jobs.
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "AudioFile.h"
#include "Commands.h"
#include "OutputFile.h"
#include "PluginControl.h"
#include "Progress.h"
#include "Resampler.h"
#include "ToolError.h"

namespace mb2::cli {
namespace {

// Plug-ins may draw seeds from the C library's generator when an instance is created or
// switched on (ours does, for its noise), and each job seeds it afresh: jobs take turns there.
std::mutex gPluginSetup;

// Runs first in renderFile, before the reader and the output exist. Each failure is a UsageError
// and so carries exit status 2.
void checkOptions(const RenderOptions& o) {
  if (o.blockSize < 1 || o.blockSize > kMaxBlockSize) {
    throw UsageError("--block " + std::to_string(o.blockSize) + ": out of range 1.." +
                     std::to_string(kMaxBlockSize));
  }
  if (o.precision != 32 && o.precision != 64) {
    throw UsageError("--precision " + std::to_string(o.precision) + ": must be 32 or 64");
  }
  // Written as a negated range so that NaN is refused too: both of its comparisons are false.
  if (!(o.tailSeconds >= 0.0 && o.tailSeconds <= kMaxTailSeconds)) {
    char text[64];
    std::snprintf(text, sizeof text, "--tail %g: out of range 0..%g seconds", o.tailSeconds,
                  kMaxTailSeconds);
    throw UsageError(text);
  }
  // With "-" on either side there are no two files to compare. Otherwise sameFile is asked when
  // the names differ, since two spellings can lead to one file.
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
  // The pointer tables are filled after the buffers have their final size. The buffers must not be
  // resized later, or the plug-in would be handed dangling pointers.
  ChannelRouter(int fileChannels, int pluginInputs, int pluginOutputs, int blockSize)
      : fileChannels_(fileChannels),
        inputs_(static_cast<std::size_t>(pluginInputs),
                std::vector<Sample>(static_cast<std::size_t>(blockSize))),
        outputs_(static_cast<std::size_t>(pluginOutputs),
                 std::vector<Sample>(static_cast<std::size_t>(blockSize))) {
    for (auto& v : inputs_) inputPointers_.push_back(v.data());
    for (auto& v : outputs_) outputPointers_.push_back(v.data());
  }

  // Input c reads file channel min(c, fileChannels - 1): a mono file gives channel 0 to both
  // inputs, a stereo file gives 0 and 1. `frames` may not exceed the block size the buffers were
  // made for.
  void spread(const Sample* interleaved, std::size_t frames) {
    for (std::size_t c = 0; c < inputs_.size(); ++c) {
      const std::size_t from =
          std::min<std::size_t>(c, static_cast<std::size_t>(fileChannels_) - 1);
      for (std::size_t n = 0; n < frames; ++n) {
        inputs_[c][n] = interleaved[n * static_cast<std::size_t>(fileChannels_) + from];
      }
    }
  }

  // Relies on checkChannels having ensured at least one output, as outputs_.size() - 1 would wrap
  // around at zero.
  void gather(Sample* interleaved, std::size_t frames) const {
    const std::size_t stride = static_cast<std::size_t>(fileChannels_);
    for (std::size_t n = 0; n < frames; ++n) {
      if (fileChannels_ == 1 && outputs_.size() == 2) {
        // The sum is taken in double, also for float samples: 0.5 and 0.25 give 0.375.
        interleaved[n] = static_cast<Sample>(
            (static_cast<double>(outputs_[0][n]) + static_cast<double>(outputs_[1][n])) * 0.5);
      } else {
        for (std::size_t c = 0; c < stride; ++c) {
          // With one output the index stays at 0, so left and right of a stereo file get the same
          // samples.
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

// The overload is chosen by the sample type, which lets runBlocks be written once for both
// precisions.
void process(host::Plugin& plugin, float* const* in, float* const* out, int frames) {
  plugin.processFloat(in, out, frames);
}
void process(host::Plugin& plugin, double* const* in, double* const* out, int frames) {
  plugin.processDouble(in, out, frames);
}

// What went into the file: its peak, and the samples that could not go in as they were.
struct OutputCheck {
  // A floating-point file can hold values beyond 1.0, so there they raise the peak but do not
  // count as clipped.
  bool integerOutput = true;  // full scale is a hard limit
  double peak = 0.0;
  std::int64_t clipped = 0;
  // Counts single samples, not frames: a stereo frame with NaN in both channels adds 2.
  std::int64_t nonFinite = 0;

  // A NaN or infinity would become full-scale DC in an integer file, and would stay in a
  // resampler's filter for good: it is written as 0.
  template <typename Sample>
  void removeNonFinite(Sample* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!std::isfinite(samples[i])) {
        samples[i] = 0;
        ++nonFinite;
      }
    }
  }

  // Sees the samples as the writer gets them, after resampling, so overshoot from the resampler's
  // filter counts as well. A magnitude of exactly 1.0 is not clipped.
  template <typename Sample>
  void measure(const Sample* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const double magnitude = std::fabs(static_cast<double>(samples[i]));
      peak = std::max(peak, magnitude);
      if (integerOutput && magnitude > 1.0) ++clipped;
    }
  }
};

// Takes each block through read, spread, plug-in, gather, clean-up, optional resampling and write.
// Returns the frames written, counted at the output rate, whereas the tail and the progress are
// counted at the input rate.
template <typename Sample>
std::int64_t runBlocks(AudioReader& reader, host::Plugin& plugin, AudioWriter& writer,
                       const RenderOptions& o, ProgressBar& progress, std::int64_t tailFrames,
                       OutputCheck& check) {
  const auto block = static_cast<std::size_t>(o.blockSize);
  const auto channels = static_cast<std::size_t>(reader.channels());
  ChannelRouter<Sample> router(reader.channels(), plugin.numInputs(), plugin.numOutputs(),
                               o.blockSize);
  std::vector<Sample> fileIn(block * channels);
  std::vector<Sample> fileOut(block * channels);
  // After the plug-in, so that it runs at the rate of the material.
  std::optional<Resampler<Sample>> resampler;
  // A rate of 0 means the input's own. When the rates are equal there is no resampler, and the
  // plug-in's samples go straight to the file.
  if (o.outputRate != 0 && o.outputRate != reader.sampleRate())
    resampler.emplace(reader.channels(), reader.sampleRate(), o.outputRate);
  std::int64_t written = 0;
  // Shared by the direct path and the resampler, so the measurements and the frame count cover
  // both in the same way.
  const auto write = [&](const Sample* samples, std::size_t frames) {
    check.measure(samples, frames * channels);
    writer.write(samples, frames);
    written += static_cast<std::int64_t>(frames);
  };
  std::int64_t processed = 0;
  bool inputDone = false;
  std::int64_t tailLeft = tailFrames;
  while (true) {
    std::size_t frames = 0;
    // A short read is still processed as a block of its own size; a read of 0 frames ends the
    // input. With blocks of 512, full reads of a 1000-frame file give 512 and 488, and a 600-frame
    // tail then adds 512 and 88.
    if (!inputDone) {
      frames = reader.read(fileIn.data(), block);
      // The same pass goes on into the tail below, so no empty block reaches the plug-in.
      if (frames == 0) inputDone = true;
    }
    if (inputDone) {
      // The tail: silence in, for as long as asked, so reverbs and delays can ring out.
      frames = static_cast<std::size_t>(
          std::min<std::int64_t>(tailLeft, static_cast<std::int64_t>(block)));
      if (frames == 0) break;
      // The buffer still holds the last audio read, which would otherwise be played again.
      std::fill(fileIn.begin(), fileIn.end(), Sample{0});
      tailLeft -= static_cast<std::int64_t>(frames);
    }
    router.spread(fileIn.data(), frames);
    process(plugin, router.inputs(), router.outputs(), static_cast<int>(frames));
    router.gather(fileOut.data(), frames);
    // Has to come before the resampler, whose filter would keep a NaN, and before the measuring in
    // `write`.
    check.removeNonFinite(fileOut.data(), frames * channels);
    if (resampler) {
      // May call `write` several times for one block, or not at all while the filter fills up.
      resampler->process(fileOut.data(), frames, write);
    } else {
      write(fileOut.data(), frames);
    }
    processed += static_cast<std::int64_t>(frames);
    progress.update(processed);
  }
  // The filter still holds the last frames; without this call the end of the output would be
  // missing.
  if (resampler) resampler->finish(write);
  return written;
}

// Guards what ChannelRouter assumes. One output for a stereo file is accepted, since it can serve
// both channels, but one input is not, since a channel would be lost without notice.
void checkChannels(host::Plugin& plugin, const AudioReader& reader) {
  const int in = plugin.numInputs();
  const int out = plugin.numOutputs();
  if (in < 1 || in > 2 || out < 1 || out > 2) {
    throw ToolError(pluginPath(plugin) + ": the plug-in has " + std::to_string(in) +
                    " input(s) and " + std::to_string(out) +
                    " output(s); only effects with 1 or 2 of each can be fed");
  }
  if (in == 1 && reader.channels() == 2) {
    throw ToolError(pluginPath(plugin) +
                    ": the plug-in has 1 input and cannot take the 2 channels of " + reader.path());
  }
}

std::string displayPath(const std::string& path) {
  return path == "-" ? "(standard output)" : path;
}

// Silence is handled apart because its logarithm is not finite. A peak of 0.5 gives "-6.0".
std::string formatDb(double peak) {
  if (peak <= 0.0) return "-inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(peak));
  return text;
}

// "0:03.25" for a length in seconds.
std::string formatLength(double seconds) {
  char text[32];
  const auto whole = static_cast<long long>(seconds);
  // whole / 60 * 60 drops the odd seconds by integer division: for 75.5 it is 60, leaving 15.50
  // after the minute, so "1:15.50". Minutes run on past 59, with no hours field.
  std::snprintf(text, sizeof text, "%lld:%05.2f", whole / 60,
                seconds - static_cast<double>(whole / 60 * 60));
  return text;
}

std::string summaryLine(const RenderOptions& o, const RenderSummary& s) {
  const double length = static_cast<double>(s.frames) / s.sampleRate;
  char speed[32];
  // A clock reading of zero would make the division below meaningless. One minute of audio in 2
  // seconds shows as "30.0x real time".
  if (s.seconds > 0.0) {
    std::snprintf(speed, sizeof speed, "%.1fx real time", length / s.seconds);
  } else {
    std::snprintf(speed, sizeof speed, "fast");
  }
  return displayPath(o.output) + ": " + formatLength(length) + ", " + describeFormat(s.format) +
         ", " + std::to_string(s.sampleRate) + " Hz, peak " + formatDb(s.peak) + " dBFS, " +
         std::to_string(s.clipped) + " clipped, " + std::to_string(s.nonFinite) + " non-finite, " +
         speed;
}

// IN's name in DIR, with the extension of the container --format names, if any.
std::string batchOutputName(const std::string& folder, const std::string& input,
                            const std::string& formatOption) {
  // "dir/in.wav/" names in.wav: the name is the last part that is not empty.
  const std::filesystem::path in(input);
  // With a trailing slash the path has no file name, so the parent "dir/in.wav" supplies it.
  std::filesystem::path name = in.has_filename() ? in.filename() : in.parent_path().filename();
  if (const std::string ext = extensionForFormat(formatOption); !ext.empty())
    name.replace_extension(ext);
  return (std::filesystem::path(folder) / name).string();
}

// A bext chunk's time reference counts samples at the file's rate.
void rescaleTimeReference(Metadata& metadata, int from, int to) {
  // Without a complete record there is no time reference to convert, and the metadata stays as it
  // is.
  if (metadata.broadcast.size() < sizeof(SF_BROADCAST_INFO)) return;
  SF_BROADCAST_INFO record;
  // Copied out and back, since raw bytes need not be aligned for the struct.
  std::memcpy(&record, metadata.broadcast.data(), sizeof record);
  const std::uint64_t samples =
      (static_cast<std::uint64_t>(record.time_reference_high) << 32) | record.time_reference_low;
  const auto rateFrom = static_cast<std::uint64_t>(from);
  const auto rateTo = static_cast<std::uint64_t>(to);
  // Whole seconds and the remainder are scaled apart, so the product with the rate stays small
  // even for a large reference; half of rateFrom rounds to nearest. From 44100 to 48000, 100000
  // samples are 2 seconds (96000) plus 11800 samples (12844), together 108844.
  const std::uint64_t scaled =
      samples / rateFrom * rateTo + (samples % rateFrom * rateTo + rateFrom / 2) / rateFrom;
  record.time_reference_low = static_cast<std::uint32_t>(scaled);
  record.time_reference_high = static_cast<std::uint32_t>(scaled >> 32);
  std::memcpy(metadata.broadcast.data(), &record, sizeof record);
}

}  // namespace

// Opens the input and the output, sets up the plug-in, runs the blocks, then commits. An exception
// on the way leaves before output.commit() is reached.
RenderSummary renderFile(const RenderOptions& o, Console& console) {
  // Taken before all else, so the speed in the summary includes loading the plug-in and waiting
  // for its turn.
  const auto started = std::chrono::steady_clock::now();
  checkOptions(o);
  AudioReader reader(o.input, console.in);
  if (reader.channels() > 2) {
    throw ToolError(o.input + ": " + std::to_string(reader.channels()) +
                    " channels; only mono and stereo files can be rendered");
  }
  const int outputRate = o.outputRate != 0 ? o.outputRate : reader.sampleRate();
  std::string formatWarning;
  const int format = chooseOutputFormat(reader.format(), o.format, o.output, reader.channels(),
                                        outputRate, &formatWarning);
  if (!formatWarning.empty()) console.err << "marrowbox2: warning: " << formatWarning << '\n';

  // Opened before the plug-in is set up: a FIFO may wait here for its reader, and no job
  // should wait for that in its turn below.
  const auto tailFrames =
      static_cast<std::int64_t>(std::llround(o.tailSeconds * reader.sampleRate()));
  // The writer works on the descriptor taken from `output`, which is why it must be closed before
  // the commit below.
  OutputFile output(o.output, &console.out);
  AudioWriter writer(output.takeDescriptor(), o.output, format, reader.channels(), outputRate);
  // A copy of its own, as the time reference may be rescaled and warnings added.
  Metadata metadata = reader.metadata();
  if (outputRate != reader.sampleRate())
    rescaleTimeReference(metadata, reader.sampleRate(), outputRate);
  if (std::string warning = writer.setMetadata(metadata); !warning.empty())
    metadata.warnings.push_back(std::move(warning));
  for (const auto& warning : metadata.warnings)
    console.err << "marrowbox2: warning: " << warning << '\n';

  // Held from loading until the plug-in is switched on. If a step in between throws, the lock's
  // destructor frees the other jobs.
  std::unique_lock<std::mutex> setup(gPluginSetup);
  const auto loaded = loadPluginAsNewProcess(resolvePluginPath(o.pluginPath, console));
  auto& plugin = *loaded;
  checkChannels(plugin, reader);
  if (o.precision == 64 && !plugin.hasFlag(effFlagsCanDoubleReplacing)) {
    throw ToolError(pluginPath(plugin) +
                    ": the plug-in does not process 64-bit samples (use --precision 32)");
  }
  // The plug-in gets the input's rate even with --rate, because resampling happens after it. Rate
  // and block size are set while it is still switched off.
  plugin.setSampleRate(static_cast<float>(reader.sampleRate()));
  plugin.setBlockSize(o.blockSize);
  applyPresetAndSettings(plugin, o.presetPath, o.settings);

  // SF_COUNT_MAX stands for an unknown length, as from a pipe; adding the tail to it would
  // overflow, so the total becomes 0.
  const std::int64_t total = reader.frames() == SF_COUNT_MAX ? 0 : reader.frames() + tailFrames;
  ProgressBar progress(console.err, console.errIsTerminal && !o.quiet, total, "rendering",
                       console.columns);

  plugin.setMainsOn(true);
  // Released before the blocks run, or parallel jobs would process one after another.
  setup.unlock();
  OutputCheck check;
  // Must be set before runBlocks, since measure() consults it for each sample.
  check.integerOutput = !isFloatEncoding(format);
  const std::int64_t frames =
      o.precision == 64 ? runBlocks<double>(reader, plugin, writer, o, progress, tailFrames, check)
                        : runBlocks<float>(reader, plugin, writer, o, progress, tailFrames, check);
  plugin.setMainsOn(false);
  progress.finish();
  // Closing comes first, so the file is finished when commit() puts it in place.
  writer.close();
  output.commit();

  // Values are matched to the members by position, so their order must follow RenderSummary's
  // declaration.
  RenderSummary summary{
      frames,
      reader.channels(),
      outputRate,
      format,
      check.peak,
      check.clipped,
      check.nonFinite,
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
  // This warning and the next appear even with --quiet, which silences just the summary line.
  // Samples replaced by 0 are not counted as clipped too.
  if (check.nonFinite > 0) {
    console.err << "marrowbox2: warning: " << displayPath(o.output) << ": " << check.nonFinite
                << " non-finite samples (NaN or infinity) from the plug-in, written as 0\n";
  }
  if (check.clipped > 0) {
    console.err << "marrowbox2: warning: " << displayPath(o.output) << ": " << check.clipped
                << " samples clipped at full scale (" << describeFormat(format) << ")\n";
  }
  if (!o.quiet && o.summary) console.err << summaryLine(o, summary) << '\n';
  return summary;
}

// Plans all jobs first, so a bad input list fails before anything is rendered. Then worker threads
// share the list, and a failed file is reported without stopping the others. `inputs` must not be
// empty, as the clamp on `threads` needs an upper bound of at least 1.
int renderBatch(const RenderOptions& options, const BatchOptions& batch, Console& console) {
  std::vector<RenderOptions> jobs;
  std::set<std::string> outputs;
  for (const auto& input : batch.inputs) {
    if (input == "-") throw UsageError("render -o: standard input has no name to render under");
    RenderOptions o = options;
    o.input = input;
    o.output = batchOutputName(batch.folder, input, options.format);
    // Catches a/in.wav with b/in.wav, and also in.wav with in.aif once --format gives both the
    // same extension.
    if (!outputs.insert(o.output).second) {
      throw UsageError("render -o: two inputs would both be written to " + o.output);
    }
    jobs.push_back(std::move(o));
  }
  // As the demo makes its folder; only once the command line has passed every check above.
  createFolder(batch.folder);
  // hardware_concurrency() may return 0 when it can't tell; the clamp raises that to 1. Three
  // files on eight cores get three threads.
  int threads = batch.jobs > 0 ? batch.jobs : static_cast<int>(std::thread::hardware_concurrency());
  threads = std::clamp(threads, 1, std::min(kMaxJobs, static_cast<int>(jobs.size())));

  // Guards console.err, the progress bar, `done` and `failed` while the workers run. `jobs` needs
  // no lock, as it no longer changes.
  std::mutex consoleLock;
  std::atomic<std::size_t> next{0};
  std::int64_t done = 0;
  std::vector<std::string> failed;
  ProgressBar progress(console.err, console.errIsTerminal && !options.quiet,
                       static_cast<std::int64_t>(jobs.size()), "rendering", console.columns,
                       "files");
  auto work = [&] {
    // fetch_add gives each worker a different index, and an index past the end stops that worker.
    for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      // Each job writes to streams of its own, so messages from parallel jobs can't mix. Its
      // console is not a terminal, so renderFile draws no bar there.
      std::ostringstream out, err;
      Console quietConsole{out, err, false, console.executablePath, nullptr, console.columns};
      bool ok = true;
      // An exception that left a thread's function would end the whole program.
      try {
        renderFile(jobs[i], quietConsole);
      } catch (const std::exception& e) {
        err << "marrowbox2: " << e.what() << '\n';
        ok = false;
      }
      // Held to the end of the pass, so clearing the bar, printing the messages and redrawing stay
      // together.
      std::lock_guard<std::mutex> lock(consoleLock);
      progress.clear();
      console.err << err.str() << std::flush;
      if (!ok) failed.push_back(jobs[i].input);
      // Failed files count as done too, so the bar reaches its total.
      progress.update(++done);
    }
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works as well: four threads are three here plus the
  // call below.
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  // After the joins no worker is left, so `failed` can be read without the lock.
  for (auto& thread : pool) thread.join();
  progress.finish();

  const std::size_t rendered = jobs.size() - failed.size();
  // With --quiet the line is printed only if something failed. Failed names appear in the order
  // the jobs ended, not that of the command line.
  if (!failed.empty() || !options.quiet) {
    console.err << "marrowbox2: rendered " << rendered << " of " << jobs.size() << " file"
                << (jobs.size() == 1 ? "" : "s") << " into " << batch.folder;
    if (!failed.empty()) {
      console.err << "; failed:";
      for (const auto& f : failed) console.err << ' ' << f;
    }
    console.err << '\n';
  }
  return failed.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace mb2::cli
