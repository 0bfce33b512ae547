// Text identities: tenant, robot and policy version. Each wraps its text exactly as
// given (no trimming, folding or validation); the empty text is allowed.
#pragma once

#include <compare>
#include <functional>
#include <ostream>
#include <string>

namespace sorrelvex::types {

template <typename Tag>
class TextId {
 public:
  TextId() = default;
  explicit TextId(std::string text) : text_(std::move(text)) {}

  [[nodiscard]] const std::string& str() const noexcept { return text_; }

  friend auto operator<=>(const TextId&, const TextId&) = default;
  friend bool operator==(const TextId&, const TextId&) = default;
  friend std::ostream& operator<<(std::ostream& out, const TextId& id) { return out << id.text_; }

 private:
  std::string text_;
};

using TenantId = TextId<struct TenantTag>;
using RobotId = TextId<struct RobotTag>;
using PolicyVersion = TextId<struct PolicyTag>;

// One robot of one tenant.
struct RobotIdentity {
  TenantId tenant_id;
  RobotId robot_id;
  friend bool operator==(const RobotIdentity&, const RobotIdentity&) = default;
};

}  // namespace sorrelvex::types
