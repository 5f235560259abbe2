#pragma once
// A running meeting capture, as held in the application state's capture slot.
namespace murlowen::capture {

struct CaptureSession {
  virtual ~CaptureSession() = default;
};

}  // namespace murlowen::capture
