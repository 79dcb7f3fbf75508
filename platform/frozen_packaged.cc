// The build kind of the packaged programs (see FROZEN in platform/env.h).
#include "platform/env.h"

namespace mirune {

extern const bool FROZEN = true;

}  // namespace mirune
