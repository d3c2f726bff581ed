// Cost of one card raster at 150 % (396 x 183: paint, rounded corners) and
// of the strip's circles, and of the hook's decision for a notch outside
// and inside the band. Target: one 396 x 183 raster under 2 ms.
#include <benchmark/benchmark.h>

#include "edge/card.h"
#include "edge/scroll_state.h"

namespace tavix::edge {
namespace {

void CardRaster150(benchmark::State& st) {
  for (auto _ : st) {
    Pixels p = paint_card(396, 183, 1.5, true, 52);
    round_corners(p, 1.5);
    benchmark::DoNotOptimize(p.argb.data());
  }
}
BENCHMARK(CardRaster150);

void StripCircles150(benchmark::State& st) {
  Pixels b;
  b.width = 237;
  b.height = 57;
  for (auto _ : st) {
    b.argb.assign(237 * 57, 0xFF3A3A3Eu);
    mask_button_circles(b, 1.5);
    benchmark::DoNotOptimize(b.argb.data());
  }
}
BENCHMARK(StripCircles150);

void HookDecision(benchmark::State& st) {
  ScrollState s;
  Rect mons[] = {{0, 0, 2560, 1440}, {2560, 0, 4480, 1080}};
  s.publish_monitors(mons);
  s.enabled = true;
  const bool in_band = st.range(0) != 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(s.wheel(1500, in_band ? 2 : 600, 1, 120));
    s.pending_volume = 0;
  }
}
BENCHMARK(HookDecision)->Arg(0)->Arg(1);

}  // namespace
}  // namespace tavix::edge

BENCHMARK_MAIN();
