// この子で: another picture of a character that exists already, drawn from
// one of its pictures (the parent) — a turnaround sheet, an expression sheet,
// a new scene or a touch-up. The parent's recipe gives the description
// (recipe/derive.h), the parent picture goes to the tool as the first
// reference and the family's turnaround sheet, once there is one, as the
// second. The result is a result folder like any other whose recipe.json
// also says where it came from: "from" (the parent picture), "root" (the
// first picture of the family), "task", "text" and, for an expression sheet,
// "expressions". Thread-safe; keeps no state.
#pragma once

#include "http/http_server.h"

namespace mirune {

// POST /api/derive {"from": "/files/<folder>/<file>", "task", "text",
// "expressions", "count", "engine"} -> {"id"}, or a Japanese 400 and no job.
HttpReply api_derive(const HttpRequest& request);

// POST /api/derive/preview (the same body) -> {"prompt", "refs": [{"url",
// "label"}], "task_ja", "name"}, or the same 400.
HttpReply api_derive_preview(const HttpRequest& request);

}  // namespace mirune
