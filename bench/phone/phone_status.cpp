// phone_status through the program's dispatcher (the preferences and
// phone.json read afresh, the running port, the adapters, the pairing URI,
// its code and the JSON) against libqrencode encoding the same URI alone,
// in byte mode at level M. A program on a fake desktop with phone access on,
// the code pointed at 10.0.0.9.
#include <benchmark/benchmark.h>

#include <qrencode.h>

#include <nlohmann/json.hpp>

#include "phone/server.h"
#include "prefs/apply.h"
#include "support/http_answer.h"
#include "support/test_program.h"

namespace {

using namespace tavix;

struct Rig {
  testing::ProgramRig rig;
  std::string uri;
  Rig() {
    kernel::ApplySteps none;
    std::uint16_t port = testing::free_port();
    (void)prefs::save_prefs_with(
        rig.program->handle(),
        [port](AppPrefs& p) {
          p.phonePort = port;
          p.phoneHost = "10.0.0.9";
        },
        none);
    (void)rig.call("set_phone_enabled", R"({"on":true})");
    auto s = nlohmann::json::parse(rig.call("phone_status").json, nullptr, false);
    if (s.is_object() && s["qr"].is_object()) uri = s["qr"]["text"];
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

void BM_PhoneStatus(benchmark::State& state) {
  Rig& r = rig();
  if (r.uri.empty()) {
    state.SkipWithError("phone_status gave no code");
    return;
  }
  for (auto _ : state) {
    auto a = r.rig.call("phone_status");
    benchmark::DoNotOptimize(a.json.data());
  }
  state.SetLabel(std::to_string(r.uri.size()) + "-byte URI");
}
BENCHMARK(BM_PhoneStatus)->Unit(benchmark::kMicrosecond);

void BM_BareQrencode(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    QRcode* c = QRcode_encodeString8bit(r.uri.c_str(), 0, QR_ECLEVEL_M);
    benchmark::DoNotOptimize(c);
    QRcode_free(c);
  }
}
BENCHMARK(BM_BareQrencode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
