// One side's hold on its peer through IConnectionPoint. The processor and the
// controller exchange no messages (the controller reads the state), so the peer
// is only kept, with a reference, until disconnect or terminate.
#pragma once

#include "pluginterfaces/vst/ivstmessage.h"

namespace mb2::vst3 {

class PeerConnection {
 public:
  PeerConnection() = default;
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;
  ~PeerConnection() { drop(); }

  Steinberg::tresult connect(Steinberg::Vst::IConnectionPoint* other) noexcept {
    if (other == nullptr) return Steinberg::kInvalidArgument;
    if (peer_ != nullptr) return Steinberg::kResultFalse;
    peer_ = other;
    peer_->addRef();
    return Steinberg::kResultOk;
  }
  Steinberg::tresult disconnect(Steinberg::Vst::IConnectionPoint* other) noexcept {
    if (other == nullptr || other != peer_) return Steinberg::kResultFalse;
    drop();
    return Steinberg::kResultOk;
  }
  void drop() noexcept {
    if (peer_ != nullptr) peer_->release();
    peer_ = nullptr;
  }

 private:
  Steinberg::Vst::IConnectionPoint* peer_ = nullptr;
};

}  // namespace mb2::vst3
