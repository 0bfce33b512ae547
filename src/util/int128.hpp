// Exact 128-bit integers for time differences between clock stamps.
#pragma once

namespace sorrelvex::util {

__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

}  // namespace sorrelvex::util
