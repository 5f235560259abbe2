#pragma once
// The one state object of the application. Each field has its own lock; see the lock rules below.
//
// 1. No operation locks the whole object.
// 2. The capture slot's lock is never held together with another lock. A capture start holds it
//    from its busy test until the new session is stored; a stop holds it only to take the
//    session out.
// 3. A dictation start holds the dictation slot's lock for its whole start and, inside it, takes
//    the language lock only to read the language. Order: dictation slot, then language.
// 4. Setting the dictation language takes only the language lock; status checks take only the
//    dictation slot's lock.
// 5. A stop takes its session out under the lock and finishes it after releasing the lock.
#include <atomic>
#include <memory>
#include <mutex>

#include "capture/capture_session.hpp"
#include "capture/recovery.hpp"
#include "dictation_hotkey/desktop_input.hpp"
#include "dictation_hotkey/dictation_session.hpp"
#include "stt/language.hpp"

namespace murlowen {

template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  class Guard {
   public:
    Guard(std::mutex& m, T& v) : lock_(m), value_(v) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Guard lock() { return Guard(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

struct AppState {
  Locked<std::unique_ptr<capture::CaptureSession>> capture_session;
  Locked<std::unique_ptr<dictation_hotkey::dictation::DictationSession>> dictation_session;
  Locked<stt::SttLanguage> dictation_language{stt::SttLanguage::Auto};
  // Recovered recordings handed to the page and locked until it confirms their meetings stored.
  Locked<capture::recovery::HeldFolders> recovered_folders;
  // Set once before the first command and never changed; empty where there is no desktop.
  std::shared_ptr<const dictation_hotkey::DesktopInput> desktop_input;
  // The start-up registration found the keyring locked (its prompt dismissed) or silent: the
  // next key check that finds the keyring answering runs it again.
  std::atomic<bool> registration_waits_for_keyring{false};
};

}  // namespace murlowen
