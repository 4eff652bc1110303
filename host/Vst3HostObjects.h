// The objects a VST 3 host hands to a plug-in: a memory stream for state, the
// parameter changes and event lists of a block, the host application and a
// component handler.
// The host owns them (the plug-in only borrows or adds references), so their
// counts start at 1 and they are deleted by their owner, not by release().
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <deque>
#include <vector>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace mb2::host::vst3 {

using namespace Steinberg;
using namespace Steinberg::Vst;

// A count that tells a test whether the plug-in let go of everything it held.
class HostCount {
 public:
  uint32 add() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32 drop() noexcept { return count_.fetch_sub(1, std::memory_order_relaxed) - 1; }
  uint32 value() const noexcept { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32> count_{1};
};

// Answers FUnknown and I with `self`, adding a reference.
template <typename I>
tresult answerHostQuery(const TUID queried, I* self, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  if (FUnknown::iid.matches(queried) || I::iid.matches(queried)) {
    *obj = self;
    self->addRef();
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

class MemoryStream final : public IBStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override {
    return answerHostQuery<IBStream>(queried, this, obj);
  }
  uint32 PLUGIN_API addRef() override { return refs_.add(); }
  uint32 PLUGIN_API release() override { return refs_.drop(); }

  tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override;
  tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
  tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override;
  tresult PLUGIN_API tell(int64* pos) override;

  const std::vector<unsigned char>& bytes() const noexcept { return bytes_; }
  // At most this many bytes per read, as some hosts' streams deliver; 0: no limit.
  void limitReads(int32 bytes) noexcept { readLimit_ = bytes; }
  void rewind() noexcept { position_ = 0; }
  uint32 references() const noexcept { return refs_.value(); }

 private:
  HostCount refs_;
  std::vector<unsigned char> bytes_;
  std::size_t position_ = 0;
  int32 readLimit_ = 0;
};

class ParamValueQueue final : public IParamValueQueue {
 public:
  explicit ParamValueQueue(ParamID id) : id_(id) {}

  tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override {
    return answerHostQuery<IParamValueQueue>(queried, this, obj);
  }
  uint32 PLUGIN_API addRef() override { return refs_.add(); }
  uint32 PLUGIN_API release() override { return refs_.drop(); }

  ParamID PLUGIN_API getParameterId() override { return id_; }
  int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points_.size()); }
  tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
  tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

 private:
  struct Point {
    int32 offset;
    ParamValue value;
  };
  HostCount refs_;
  ParamID id_;
  std::vector<Point> points_;
};

class ParameterChanges final : public IParameterChanges {
 public:
  tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override {
    return answerHostQuery<IParameterChanges>(queried, this, obj);
  }
  uint32 PLUGIN_API addRef() override { return refs_.add(); }
  uint32 PLUGIN_API release() override { return refs_.drop(); }

  int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues_.size()); }
  IParamValueQueue* PLUGIN_API getParameterData(int32 index) override;
  IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override;

  // A point on `id`'s queue.
  void add(ParamID id, int32 offset, ParamValue value);
  bool empty() const noexcept { return queues_.empty(); }
  void clear() noexcept { queues_.clear(); }

 private:
  HostCount refs_;
  std::deque<ParamValueQueue> queues_;  // stays in place as it grows
};

// An event list with no events: what the host hands a plug-in as input and output
// events, since it plays no notes and records none. Events a plug-in adds are
// counted and dropped.
class EventList final : public IEventList {
 public:
  tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override {
    return answerHostQuery<IEventList>(queried, this, obj);
  }
  uint32 PLUGIN_API addRef() override { return refs_.add(); }
  uint32 PLUGIN_API release() override { return refs_.drop(); }

  int32 PLUGIN_API getEventCount() override { return 0; }
  tresult PLUGIN_API getEvent(int32, Event&) override { return kInvalidArgument; }
  tresult PLUGIN_API addEvent(Event&) override {
    ++dropped_;
    return kResultOk;
  }

  int32 dropped() const noexcept { return dropped_; }

 private:
  HostCount refs_;
  int32 dropped_ = 0;
};

class HostApplication final : public IHostApplication, public IComponentHandler {
 public:
  tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override;
  uint32 PLUGIN_API addRef() override { return refs_.add(); }
  uint32 PLUGIN_API release() override { return refs_.drop(); }

  // IHostApplication
  tresult PLUGIN_API getName(String128 name) override;
  // This host makes no messages or attribute lists: the plug-ins it drives
  // exchange none.
  tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override;

  // IComponentHandler: edits from a user interface, which this host has none of.
  tresult PLUGIN_API beginEdit(ParamID) override { return kResultOk; }
  tresult PLUGIN_API performEdit(ParamID, ParamValue) override { return kResultOk; }
  tresult PLUGIN_API endEdit(ParamID) override { return kResultOk; }
  tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }

  uint32 references() const noexcept { return refs_.value(); }

 private:
  HostCount refs_;
};

// "5653546D7277326D6172726F77626F78": the 32-digit text of a class id, the same on
// every platform.
std::string uidText(const char* bytes);

}  // namespace mb2::host::vst3
