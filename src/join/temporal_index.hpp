// The rollouts of one call arranged for the temporal join: grouped by robot id, then
// tenant id, then boot id, and within a group into lanes of one window set (see
// WindowTable), each lane sorted by mono_ns. A rollout can only be an outcome's
// temporal candidate when it shares all three ids, so one group holds every
// candidate; within a lane of window w they are exactly the rollouts with
// outcome mono_ns - w < mono_ns <= outcome mono_ns, found by binary search. So an
// outcome costs a search per lane of its group plus its candidates, however many
// rollouts of other lanes lie close before it. The cross-tenant and ambiguity notes
// are kept per group, not per rollout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "join/temporal_join.hpp"
#include "join/window_table.hpp"
#include "types/outcome.hpp"
#include "types/rollout.hpp"
#include "util/int128.hpp"
#include "util/seeded_hash.hpp"

namespace sorrelvex::join {

class TemporalIndex {
 public:
  // `rollouts` and `windows` (built over the same rollouts) must outlive the index.
  TemporalIndex(std::span<const types::Rollout> rollouts, const WindowTable& windows);

  // The same result as visiting every rollout with the outcome's robot id in input
  // order: another tenant's rollout sets the cross-tenant note; a rollout of the
  // outcome's tenant with a window (see WindowTable) is a candidate when it is on the
  // outcome's boot and 0 <= dt < its own window_ns; on another boot it is none, and
  // sets the ambiguity note when its configured window requires colocation.
  // Candidates come in input order.
  [[nodiscard]] TemporalScan scan(const types::OutcomeEvent& outcome) const;

 private:
  static constexpr std::size_t kKinds = types::kEnumTexts<types::OutcomeKind>.size();

  struct Stamp {
    std::uint64_t mono_ns = 0;
    std::size_t position = 0;
  };
  // The rollouts of one robot, tenant and boot.
  struct BootGroup {
    std::map<std::uint32_t, std::vector<Stamp>> lanes;  // by window set; each by mono_ns, then position
    std::array<bool, kKinds> colocation{};              // some window requires colocation
  };
  struct TenantGroup {
    std::unordered_map<types::BootId, BootGroup> boots;
    std::array<std::size_t, kKinds> colocation_boots{};  // boots whose group requires colocation
  };
  using RobotGroup = std::unordered_map<std::string_view, TenantGroup, util::SeededTextHash>;  // by tenant id

  const WindowTable& windows_;
  std::unordered_map<std::string_view, RobotGroup, util::SeededTextHash> robots_;
};

}  // namespace sorrelvex::join
