// The build kind of the development run and of every test (see FROZEN in
// platform/env.h).
#include "platform/env.h"

namespace mirune {

extern const bool FROZEN = false;

}  // namespace mirune
