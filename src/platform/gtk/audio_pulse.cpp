// One connection with its own blocking main loop, so the volume thread waits
// on nothing but its own requests (each at most 2 s). Opening the device
// again looks the default sink up anew on that connection while it stays
// ready; only a connection the server dropped is made again (a new
// connection costs several round trips, and the device is opened again
// whenever the last one is older than 2 s).
#include "platform/gtk/audio_pulse.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

#include "platform/channel_volume.h"

namespace tavix::platform::gtk {
namespace {

constexpr auto kCallLimit = std::chrono::seconds(2);

struct Loop {
  pa_mainloop* ml = pa_mainloop_new();
  pa_context* ctx = nullptr;
  ~Loop() {
    if (ctx) {
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
    }
    if (ml) pa_mainloop_free(ml);
  }
  // Iterates until done() or the limit passes.
  template <typename Done>
  bool run_until(Done done) {
    auto end = std::chrono::steady_clock::now() + kCallLimit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (pa_mainloop_prepare(ml, 50 * 1000) < 0 || pa_mainloop_poll(ml) < 0 || pa_mainloop_dispatch(ml) < 0)
        return false;
    }
    return true;
  }
  bool wait_op(pa_operation* op) {
    if (!op) return false;
    bool ok = run_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
  }
  std::string error() const { return ctx ? pa_strerror(pa_context_errno(ctx)) : "no main loop"; }
  std::uint32_t code() const {
    int e = ctx ? pa_context_errno(ctx) : PA_ERR_INTERNAL;
    return static_cast<std::uint32_t>(e != PA_OK ? e : PA_ERR_UNKNOWN);
  }
};

struct SinkRead {
  bool done = false, ok = false;
  pa_cvolume volume{};
  bool muted = false;
};

void on_sink(pa_context*, const pa_sink_info* i, int eol, void* user) {
  auto* r = static_cast<SinkRead*>(user);
  if (eol) {
    r->done = true;
    return;
  }
  if (i) {
    r->ok = true;
    r->volume = i->volume;
    r->muted = i->mute != 0;
  }
}

void on_success(pa_context*, int success, void* user) { *static_cast<int*>(user) = success ? 1 : 0; }

class PulseDevice final : public AudioDevice {
 public:
  PulseDevice(std::shared_ptr<Loop> loop, std::string sink) : loop_(std::move(loop)), sink_(std::move(sink)) {}

  Result<SinkRead> read() {
    SinkRead r;
    if (!loop_->wait_op(pa_context_get_sink_info_by_name(loop_->ctx, sink_.c_str(), on_sink, &r)) || !r.ok)
      return fail();
    return r;
  }
  std::uint32_t error_code() const override { return code_; }
  Result<double> level() override {
    auto r = read();
    if (!r.ok()) return err(r.error());
    return static_cast<double>(pa_cvolume_avg(&r->volume)) / PA_VOLUME_NORM;
  }
  Status set_level(double fraction) override {
    auto r = read();
    if (!r.ok()) return err(r.error());
    pa_cvolume v = r->volume;
    static_assert(std::is_same_v<pa_volume_t, std::uint32_t>);
    scale_channels(std::span<std::uint32_t>(v.values, v.channels), fraction * PA_VOLUME_NORM, PA_VOLUME_MAX);
    int ok = 0;
    if (!loop_->wait_op(pa_context_set_sink_volume_by_name(loop_->ctx, sink_.c_str(), &v, on_success, &ok)) || !ok)
      return fail();
    return {};
  }
  Result<bool> muted() override {
    auto r = read();
    if (!r.ok()) return err(r.error());
    return r->muted;
  }
  Status set_muted(bool m) override {
    int ok = 0;
    if (!loop_->wait_op(pa_context_set_sink_mute_by_name(loop_->ctx, sink_.c_str(), m ? 1 : 0, on_success, &ok)) || !ok)
      return fail();
    return {};
  }

  Error fail() {
    code_ = loop_->code();
    return err(loop_->error());
  }

 private:
  std::shared_ptr<Loop> loop_;
  std::string sink_;
  std::uint32_t code_ = 0;
};

class PulseAudio final : public AudioPort {
 public:
  std::unique_ptr<AudioDevice> open(AudioOpenError& why) override {
    if (loop_ && pa_context_get_state(loop_->ctx) == PA_CONTEXT_READY) {
      auto dev = with_default_sink(loop_, why);
      // A server that went away shows only once the connection is used.
      if (dev || pa_context_get_state(loop_->ctx) == PA_CONTEXT_READY) return dev;
    }
    loop_.reset();
    auto loop = std::make_shared<Loop>();
    if (!loop->ml) {
      why = {AudioOpenError::Stage::Connect, "no main loop", PA_ERR_INTERNAL};
      return nullptr;
    }
    loop->ctx = pa_context_new(pa_mainloop_get_api(loop->ml), "TavixDock");
    if (!loop->ctx || pa_context_connect(loop->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      why = {AudioOpenError::Stage::Connect, loop->error(), loop->code()};
      return nullptr;
    }
    pa_context* ctx = loop->ctx;
    bool ready = loop->run_until([ctx] {
      auto s = pa_context_get_state(ctx);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!ready || pa_context_get_state(ctx) != PA_CONTEXT_READY) {
      why = {AudioOpenError::Stage::Connect, ready ? loop->error() : "timed out",
             ready ? loop->code() : static_cast<std::uint32_t>(PA_ERR_TIMEOUT)};
      return nullptr;
    }
    loop_ = loop;
    return with_default_sink(std::move(loop), why);
  }

 private:
  static std::unique_ptr<AudioDevice> with_default_sink(std::shared_ptr<Loop> loop, AudioOpenError& why) {
    pa_context* ctx = loop->ctx;
    struct Server {
      bool done = false;
      std::string sink;
    } server;
    auto* op = pa_context_get_server_info(
        ctx,
        [](pa_context*, const pa_server_info* i, void* user) {
          auto* s = static_cast<Server*>(user);
          if (i && i->default_sink_name) s->sink = i->default_sink_name;
          s->done = true;
        },
        &server);
    if (!loop->wait_op(op) || server.sink.empty()) {
      why = {AudioOpenError::Stage::DefaultSink, server.done ? "no default sink" : loop->error(),
             server.done ? static_cast<std::uint32_t>(PA_ERR_NOENTITY) : loop->code()};
      return nullptr;
    }
    auto dev = std::make_unique<PulseDevice>(std::move(loop), server.sink);
    if (auto r = dev->read(); !r.ok()) {
      why = {AudioOpenError::Stage::Volume, r.error(), dev->error_code()};
      return nullptr;
    }
    return dev;
  }

  std::shared_ptr<Loop> loop_;  // the connection while it stays ready
};

}  // namespace

std::unique_ptr<AudioPort> make_pulse_audio() { return std::make_unique<PulseAudio>(); }

}  // namespace tavix::platform::gtk
