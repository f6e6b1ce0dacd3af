#pragma once
// The shelf, read the way the launcher reads it.

#include "velvary/common/shelf.hpp"

namespace velvary::daemon {

using common::build_demo_shelf;
using common::fill_shelf_art_from_catalog;
using common::load_library_file;
using common::Shelf;

}  // namespace velvary::daemon
