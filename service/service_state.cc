#include "service/service_state.h"

#include "engines/attempt.h"
#include "engines/codex.h"
#include "engines/codex_quota.h"
#include "engines/engine.h"
#include "engines/gemini.h"
#include "platform/env.h"
#include "recipe/catalog.h"
#include "service/job_table.h"
#include "service/settings.h"
#include "service/tool_gate.h"

namespace mirune {

std::filesystem::path STATIC() { return SRC() / "app" / "static"; }

void init_service_state() {
  init_codex_bin();     // runs setup_path once, before any other thread exists
  load_recipe_data(SRC());
  init_agy_bin();
  (void)STATIC();       // derived from SRC, which is fixed by now
  init_settings();      // DEFAULT_OUT, SETTINGS_FILE (creates the support folder), empty USED_ROOTS
  tool_gate().set_limit(configured_tool_runs());
  remove_stale_attempt_folders();  // left behind by a run of ours that was killed
  (void)job_table();    // the empty JOBS with its LOCK
  init_engines();
  codex_quota().reset();
}

}  // namespace mirune
