#pragma once

// What the window's source files share: the order's text conversions.

#include "session/openorder.h"

namespace form1 {

using session::FromCp;
using session::ToCp;

}  // namespace form1
