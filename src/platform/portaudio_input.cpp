#include "platform/portaudio_input.hpp"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "util/log.hpp"

namespace murlowen::platform {

namespace {

using capture::mic::InputConfig;
using capture::mic::InputDevice;
using capture::mic::InputStream;
using capture::mic::SampleFormat;
using capture::mic::StreamCallbacks;

extern "C" void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
extern "C" void quiet_jack(const char*) {}

// PortAudio's JACK host asks for a JACK server at every initialisation and JACK reports its
// absence on standard error. Its message hooks are set through the library PortAudio loaded, so
// nothing links JACK for this; without JACK there is nothing to silence.
void silence_jack() {
  using Hook = void (*)(void (*)(const char*));
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    if (auto* set = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, name))) set(quiet_jack);
  }
}

util::Error pa_error(PaError code) {
  return util::make_error(Pa_GetErrorText(code));
}

// One share of PortAudio's initialisation. PortAudio counts its own initialisations, but its
// initialise and terminate calls must not run at the same time on two threads.
class PaLibrary {
 public:
  PaLibrary() {
    std::lock_guard lock(mutex());
    snd_lib_error_set_handler(quiet_alsa);
    silence_jack();
    result_ = Pa_Initialize();
  }
  ~PaLibrary() {
    std::lock_guard lock(mutex());
    if (result_ == paNoError) Pa_Terminate();
  }
  PaLibrary(const PaLibrary&) = delete;
  PaLibrary& operator=(const PaLibrary&) = delete;

  PaError result() const { return result_; }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  PaError result_ = paNotInitialized;
};

// What the delivery thread reads; owned by the stream and outliving every callback.
struct StreamState {
  StreamCallbacks callbacks;
  unsigned channels = 0;
  std::atomic<bool> stopping{false};
};

int on_input(const void* input, void* /*output*/, unsigned long frames,
             const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags /*flags*/,
             void* data) {
  auto* state = static_cast<StreamState*>(data);
  if (input != nullptr && state->callbacks.on_f32) {
    state->callbacks.on_f32(
        std::span<const float>(static_cast<const float*>(input), frames * state->channels));
  }
  return paContinue;
}

void on_finished(void* data) {
  auto* state = static_cast<StreamState*>(data);
  if (!state->stopping.load() && state->callbacks.on_error) {
    state->callbacks.on_error("the input stream stopped by itself");
  }
}

class PaInputStream final : public InputStream {
 public:
  PaInputStream(std::shared_ptr<PaLibrary> library, std::unique_ptr<StreamState> state,
                PaStream* stream)
      : library_(std::move(library)), state_(std::move(state)), stream_(stream) {}
  ~PaInputStream() override {
    state_->stopping.store(true);
    // Stopping waits for a callback under way; none runs after it.
    if (started_) Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
  }
  PaInputStream(const PaInputStream&) = delete;
  PaInputStream& operator=(const PaInputStream&) = delete;

  util::Result<void> play() override {
    if (const PaError e = Pa_StartStream(stream_); e != paNoError) return pa_error(e);
    started_ = true;
    return {};
  }

 private:
  std::shared_ptr<PaLibrary> library_;
  std::unique_ptr<StreamState> state_;
  PaStream* stream_;
  bool started_ = false;
};

class PaDevice final : public InputDevice {
 public:
  PaDevice(std::shared_ptr<PaLibrary> library, PaDeviceIndex index)
      : library_(std::move(library)), index_(index) {}

  util::Result<std::string> name() const override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (info == nullptr || info->name == nullptr) return util::make_error("no device information");
    return std::string(info->name);
  }

  // PortAudio converts to any sample format, so the stream always asks for 32-bit floats. The
  // ALSA "default" device offers up to 32 channels; a microphone is mono or stereo, so at most
  // two are opened (the audio server spreads a mono source over both).
  util::Result<InputConfig> default_input_config() const override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (info == nullptr) return util::make_error("no device information");
    if (info->maxInputChannels <= 0) return util::make_error("the device has no input channels");
    if (!(info->defaultSampleRate >= 1.0)) return util::make_error("the device has no sample rate");
    InputConfig config;
    config.sample_rate = static_cast<std::uint32_t>(info->defaultSampleRate);
    config.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
    config.format = SampleFormat::F32;
    config.format_name = "f32";
    return config;
  }

  util::Result<std::unique_ptr<InputStream>> build_input_stream(
      const InputConfig& config, StreamCallbacks callbacks) override {
    if (config.format != SampleFormat::F32) {
      return util::make_error(fmt::format("sample format {} is not offered", config.format_name));
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (info == nullptr) return util::make_error("no device information");
    PaStreamParameters input{};
    input.device = index_;
    input.channelCount = config.channels;
    input.sampleFormat = paFloat32;
    input.suggestedLatency = info->defaultLowInputLatency;
    auto state = std::make_unique<StreamState>();
    state->callbacks = std::move(callbacks);
    state->channels = config.channels;
    PaStream* stream = nullptr;
    if (const PaError e =
            Pa_OpenStream(&stream, &input, nullptr, config.sample_rate,
                          paFramesPerBufferUnspecified, paNoFlag, on_input, state.get());
        e != paNoError) {
      return pa_error(e);
    }
    Pa_SetStreamFinishedCallback(stream, on_finished);
    return std::unique_ptr<InputStream>(
        std::make_unique<PaInputStream>(library_, std::move(state), stream));
  }

 private:
  std::shared_ptr<PaLibrary> library_;
  PaDeviceIndex index_;
};

class PaHost final : public capture::mic::AudioHost {
 public:
  PaHost() : library_(std::make_shared<PaLibrary>()) {}

  std::unique_ptr<InputDevice> default_input_device() override {
    if (library_->result() != paNoError) {
      util::log_err(
          fmt::format("[portaudio] initialise failed: {}", Pa_GetErrorText(library_->result())));
      return nullptr;
    }
    const PaDeviceIndex index = Pa_GetDefaultInputDevice();
    if (index == paNoDevice) return nullptr;
    return std::make_unique<PaDevice>(library_, index);
  }

 private:
  std::shared_ptr<PaLibrary> library_;
};

}  // namespace

std::unique_ptr<capture::mic::AudioHost> make_portaudio_host() {
  return std::make_unique<PaHost>();
}

}  // namespace murlowen::platform
