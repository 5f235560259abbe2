#include "stt/ring.hpp"

namespace murlowen::stt::ring {

void AudioRing::push(Frame chunk) {
  total_bytes_ += chunk.size();
  chunks_.push_back(std::move(chunk));
  while (total_bytes_ > max_bytes_ && chunks_.size() > 1) {
    total_bytes_ -= chunks_.front().size();
    chunks_.pop_front();
  }
}

}  // namespace murlowen::stt::ring
