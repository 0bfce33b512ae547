// A rigid pose: position and orientation quaternion, scalar part first.
#pragma once

namespace sorrelvex::types {

struct Se3Pose {
  double x = 0, y = 0, z = 0;
  double qw = 1, qx = 0, qy = 0, qz = 0;
  friend bool operator==(const Se3Pose&, const Se3Pose&) = default;
};

}  // namespace sorrelvex::types
