// One connection with its own blocking main loop, so the volume thread waits
// on nothing but its own requests (each at most 2 s). Opening the device
// again looks the default sink up anew on that connection while it stays
// ready; only a connection the server dropped is made again (a new
// connection costs several round trips, and the device is opened again
// whenever the last one is older than 2 s).
#include "platform/gtk/audio_pulse.h"

#include <dlfcn.h>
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

// Applies to each wait, not to a whole call: opening a device waits for the connection, the server
// info and a first sink read in turn.
constexpr auto kCallLimit = std::chrono::seconds(2);
constexpr const char* kPulseSoname = "libpulse.so.0";

// libpulse is opened with dlopen when the first device is opened, not
// linked: with the sound-file libraries it pulls in (libsndfile, FLAC,
// Vorbis, Opus, MP3) it is a dozen libraries the dynamic loader would
// otherwise bind at every start of the program, before its first window.
struct PulseLib {
  // decltype takes each signature from the libpulse header without referring to the symbol, so
  // nothing here needs linking. The pointers may be called only while error is empty.
  decltype(&::pa_context_connect) context_connect = nullptr;
  decltype(&::pa_context_disconnect) context_disconnect = nullptr;
  decltype(&::pa_context_errno) context_errno = nullptr;
  decltype(&::pa_context_get_server_info) context_get_server_info = nullptr;
  decltype(&::pa_context_get_sink_info_by_name) context_get_sink_info_by_name = nullptr;
  decltype(&::pa_context_get_state) context_get_state = nullptr;
  decltype(&::pa_context_new) context_new = nullptr;
  decltype(&::pa_context_set_sink_mute_by_name) context_set_sink_mute_by_name = nullptr;
  decltype(&::pa_context_set_sink_volume_by_name) context_set_sink_volume_by_name = nullptr;
  decltype(&::pa_context_unref) context_unref = nullptr;
  decltype(&::pa_cvolume_avg) cvolume_avg = nullptr;
  decltype(&::pa_mainloop_dispatch) mainloop_dispatch = nullptr;
  decltype(&::pa_mainloop_free) mainloop_free = nullptr;
  decltype(&::pa_mainloop_get_api) mainloop_get_api = nullptr;
  decltype(&::pa_mainloop_new) mainloop_new = nullptr;
  decltype(&::pa_mainloop_poll) mainloop_poll = nullptr;
  decltype(&::pa_mainloop_prepare) mainloop_prepare = nullptr;
  decltype(&::pa_operation_cancel) operation_cancel = nullptr;
  decltype(&::pa_operation_get_state) operation_get_state = nullptr;
  decltype(&::pa_operation_unref) operation_unref = nullptr;
  decltype(&::pa_strerror) strerror = nullptr;
  std::string error;  // why the library or one of its functions is missing
};

template <typename F>
void bind_symbol(void* lib, const char* name, F& out, std::string& error) {
  out = reinterpret_cast<F>(::dlsym(lib, name));
  // Only the first missing function is recorded; later ones don't overwrite it.
  if (!out && error.empty()) error = std::string("no ") + name + " in " + kPulseSoname;
}

// Opened once for the process and never closed.
const PulseLib& lib() {
  // The static makes loading happen once even with several threads. A failed load is kept as well,
  // so it isn't tried again until the program restarts.
  static const PulseLib loaded = [] {
    PulseLib t;
    // RTLD_NOW makes unresolved symbols fail here, where the error can be reported, rather than at
    // a later call.
    void* h = ::dlopen(kPulseSoname, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* why = ::dlerror();
      t.error = why ? why : kPulseSoname;
      return t;
    }
    bind_symbol(h, "pa_context_connect", t.context_connect, t.error);
    bind_symbol(h, "pa_context_disconnect", t.context_disconnect, t.error);
    bind_symbol(h, "pa_context_errno", t.context_errno, t.error);
    bind_symbol(h, "pa_context_get_server_info", t.context_get_server_info, t.error);
    bind_symbol(h, "pa_context_get_sink_info_by_name", t.context_get_sink_info_by_name, t.error);
    bind_symbol(h, "pa_context_get_state", t.context_get_state, t.error);
    bind_symbol(h, "pa_context_new", t.context_new, t.error);
    bind_symbol(h, "pa_context_set_sink_mute_by_name", t.context_set_sink_mute_by_name, t.error);
    bind_symbol(h, "pa_context_set_sink_volume_by_name", t.context_set_sink_volume_by_name, t.error);
    bind_symbol(h, "pa_context_unref", t.context_unref, t.error);
    bind_symbol(h, "pa_cvolume_avg", t.cvolume_avg, t.error);
    bind_symbol(h, "pa_mainloop_dispatch", t.mainloop_dispatch, t.error);
    bind_symbol(h, "pa_mainloop_free", t.mainloop_free, t.error);
    bind_symbol(h, "pa_mainloop_get_api", t.mainloop_get_api, t.error);
    bind_symbol(h, "pa_mainloop_new", t.mainloop_new, t.error);
    bind_symbol(h, "pa_mainloop_poll", t.mainloop_poll, t.error);
    bind_symbol(h, "pa_mainloop_prepare", t.mainloop_prepare, t.error);
    bind_symbol(h, "pa_operation_cancel", t.operation_cancel, t.error);
    bind_symbol(h, "pa_operation_get_state", t.operation_get_state, t.error);
    bind_symbol(h, "pa_operation_unref", t.operation_unref, t.error);
    bind_symbol(h, "pa_strerror", t.strerror, t.error);
    return t;
  }();
  return loaded;
}


// Owns one main loop and its context. The loop has no thread of its own: callbacks run only inside
// run_until, on the calling thread, so everything sharing a Loop must be used from one thread at a
// time. Constructing it already calls through lib(), so lib().error has to be checked first.
struct Loop {
  pa_mainloop* ml = lib().mainloop_new();
  pa_context* ctx = nullptr;
  ~Loop() {
    if (ctx) {
      // The context uses the main loop's API, so it goes before the loop is freed.
      lib().context_disconnect(ctx);
      lib().context_unref(ctx);
    }
    if (ml) lib().mainloop_free(ml);
  }
  // Iterates until done() or the limit passes.
  template <typename Done>
  bool run_until(Done done) {
    auto end = std::chrono::steady_clock::now() + kCallLimit;
    // The condition is tested before the clock, so an answer that arrives in the last pass still
    // counts.
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      // The poll timeout is in microseconds: it wakes at least every 50 ms, so a silent server is
      // given up after about 2.05 s.
      if (lib().mainloop_prepare(ml, 50 * 1000) < 0 || lib().mainloop_poll(ml) < 0 || lib().mainloop_dispatch(ml) < 0)
        return false;
    }
    return true;
  }
  // Takes over the reference to op and releases it. True means only that the operation stopped
  // running, not that it succeeded, so callers also check what their callback stored.
  bool wait_op(pa_operation* op) {
    if (!op) return false;
    bool ok = run_until([op] { return lib().operation_get_state(op) != PA_OPERATION_RUNNING; });
    // After a cancel the callback is never called, which matters because its user pointer refers
    // to the caller's stack. The server may still carry out the request.
    if (!ok) lib().operation_cancel(op);
    lib().operation_unref(op);
    return ok;
  }
  std::string error() const { return ctx ? lib().strerror(lib().context_errno(ctx)) : "no main loop"; }
  std::uint32_t code() const {
    int e = ctx ? lib().context_errno(ctx) : PA_ERR_INTERNAL;
    // A failure can leave the context's errno at PA_OK; it is replaced so that a failure never
    // reports code 0.
    return static_cast<std::uint32_t>(e != PA_OK ? e : PA_ERR_UNKNOWN);
  }
};

struct SinkRead {
  bool done = false, ok = false;
  pa_cvolume volume{};
  bool muted = false;
};

// Called once with the sink and eol 0, then again with eol set to close the list. On an error only
// the eol call comes, so ok stays false. The volume is copied because the info is valid only
// during the callback.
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

// A device tied to the sink name found when it was opened; it doesn't follow a later change of the
// default sink. It shares the Loop, so its connection lives on even after PulseAudio lets go of
// it.
class PulseDevice final : public AudioDevice {
 public:
  PulseDevice(std::shared_ptr<Loop> loop, std::string sink) : loop_(std::move(loop)), sink_(std::move(sink)) {}

  Result<SinkRead> read() {
    SinkRead r;
    if (!loop_->wait_op(lib().context_get_sink_info_by_name(loop_->ctx, sink_.c_str(), on_sink, &r)) || !r.ok)
      return fail();
    return r;
  }
  // The code of the latest failure; a later success doesn't reset it.
  std::uint32_t error_code() const override { return code_; }
  Result<double> level() override {
    auto r = read();
    if (!r.ok()) return err(r.error());
    // The average over the channels, with 1.0 for PA_VOLUME_NORM (65536). Channels at 32768 and
    // 65536 average 49152, which gives 0.75. Amplified sinks can exceed 1.0.
    return static_cast<double>(lib().cvolume_avg(&r->volume)) / PA_VOLUME_NORM;
  }
  Status set_level(double fraction) override {
    // The request carries a value for every channel, so the current ones are read first, for their
    // count and as the input to scale_channels.
    auto r = read();
    if (!r.ok()) return err(r.error());
    pa_cvolume v = r->volume;
    static_assert(std::is_same_v<pa_volume_t, std::uint32_t>);
    // The span edits v in place and covers only the channels in use, not the whole fixed array. A
    // fraction of 0.5 asks for 32768.
    scale_channels(std::span<std::uint32_t>(v.values, v.channels), fraction * PA_VOLUME_NORM, PA_VOLUME_MAX);
    int ok = 0;
    if (!loop_->wait_op(lib().context_set_sink_volume_by_name(loop_->ctx, sink_.c_str(), &v, on_success, &ok)) || !ok)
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
    if (!loop_->wait_op(lib().context_set_sink_mute_by_name(loop_->ctx, sink_.c_str(), m ? 1 : 0, on_success, &ok)) || !ok)
      return fail();
    return {};
  }

  // Takes code and text straight after the failed call, before another request on the shared
  // context can change its errno.
  Error fail() {
    code_ = loop_->code();
    return err(loop_->error());
  }

 private:
  std::shared_ptr<Loop> loop_;
  std::string sink_;
  std::uint32_t code_ = 0;
};

// Keeps one connection between opens and hands each device a share of it. There is no lock, so
// open() and the devices belong on the same thread.
class PulseAudio final : public AudioPort {
 public:
  std::unique_ptr<AudioDevice> open(AudioOpenError& why) override {
    if (loop_ && lib().context_get_state(loop_->ctx) == PA_CONTEXT_READY) {
      auto dev = with_default_sink(loop_, why);
      // A server that went away shows only once the connection is used.
      if (dev || lib().context_get_state(loop_->ctx) == PA_CONTEXT_READY) return dev;
    }
    // Drops only this share; devices opened earlier keep the old Loop alive until they are
    // destroyed.
    loop_.reset();
    if (!lib().error.empty()) {
      why = {AudioOpenError::Stage::Connect, lib().error, static_cast<std::uint32_t>(PA_ERR_NOTSUPPORTED)};
      return nullptr;
    }
    auto loop = std::make_shared<Loop>();
    if (!loop->ml) {
      why = {AudioOpenError::Stage::Connect, "no main loop", PA_ERR_INTERNAL};
      return nullptr;
    }
    loop->ctx = lib().context_new(lib().mainloop_get_api(loop->ml), "TavixDock");
    // This only starts connecting; the handshake proceeds inside run_until below.
    // PA_CONTEXT_NOAUTOSPAWN keeps libpulse from starting a server when none is running.
    if (!loop->ctx || lib().context_connect(loop->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      why = {AudioOpenError::Stage::Connect, loop->error(), loop->code()};
      return nullptr;
    }
    pa_context* ctx = loop->ctx;
    bool ready = loop->run_until([ctx] {
      auto s = lib().context_get_state(ctx);
      // Stops on a failed or terminated context too, rather than waiting out the limit, which is
      // why the state is checked again afterwards.
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!ready || lib().context_get_state(ctx) != PA_CONTEXT_READY) {
      why = {AudioOpenError::Stage::Connect, ready ? loop->error() : "timed out",
             ready ? loop->code() : static_cast<std::uint32_t>(PA_ERR_TIMEOUT)};
      return nullptr;
    }
    // Stored before the sink lookup, so a server without a default sink keeps its connection for
    // the next open().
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
    auto* op = lib().context_get_server_info(
        ctx,
        [](pa_context*, const pa_server_info* i, void* user) {
          auto* s = static_cast<Server*>(user);
          // The name is copied since the server info is gone once the callback returns.
          if (i && i->default_sink_name) s->sink = i->default_sink_name;
          s->done = true;
        },
        &server);
    if (!loop->wait_op(op) || server.sink.empty()) {
      // done separates a callback that ran without naming a sink from one that never ran, where
      // the context's own error is reported.
      why = {AudioOpenError::Stage::DefaultSink, server.done ? "no default sink" : loop->error(),
             server.done ? static_cast<std::uint32_t>(PA_ERR_NOENTITY) : loop->code()};
      return nullptr;
    }
    // loop is moved from here on; only dev may be used to reach the connection.
    auto dev = std::make_unique<PulseDevice>(std::move(loop), server.sink);
    // A trial read, so that a device is handed out only if its volume could be read once.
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
