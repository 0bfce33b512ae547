// Slice compilation when one rollout is listed many times: n copies of one rollout
// with n feedbacks on it, by the compiler (each rollout id decided once) and by the
// plain compilation (each copy scans every feedback), side by side. The compiler's
// time grows with n, the plain one's with n squared.
// The figure to compare is items_per_second (rollouts per second).
#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/cpp/plain_slice.hpp"
#include "curation/slice.hpp"

namespace sorrelvex::curation {
namespace {

struct Copies {
  std::vector<types::Rollout> rollouts;
  std::vector<types::Feedback> feedbacks;
};

Copies copies(std::size_t n) {
  types::Rollout r;
  r.id = types::RolloutId::new_v7();
  r.episode_id = types::EpisodeId::new_v7();
  Copies c{std::vector<types::Rollout>(n, r), {}};
  c.feedbacks.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    types::Feedback f;
    f.feedback_id = types::FeedbackId::new_v7();
    f.target = r.id;
    f.join_method = i % 100 == 0 ? types::JoinMethod::Manual : types::JoinMethod::Temporal;
    f.join_confidence = 0.9F;
    f.retracted = i % 7 == 0;
    c.feedbacks.push_back(std::move(f));
  }
  return c;
}

template <auto Compile>
void BM_Copies(benchmark::State& state) {
  const Copies c = copies(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Compile(SliceSpec{}, c.rollouts, c.feedbacks));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Copies<compile_slice>)->Name("BM_CompileSlice")->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copies<testing::plain_compile_slice>)
    ->Name("BM_PlainSlice")
    ->Arg(2'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sorrelvex::curation
