// The endpoints of the saved presets (service/presets.h), in the support
// folder of this run.
#pragma once

#include "http/http_server.h"

namespace mirune {

// GET /api/presets: load_presets.
HttpReply api_presets(const HttpRequest& request);

// POST /api/presets {"name", "kind", "selection"}: saved, or put in place of
// the one of that kind and name; the list afterwards. 400 for a name or a
// choice the store refuses, 409 when the store is full.
HttpReply api_presets_save(const HttpRequest& request);

// POST /api/presets/delete {"name", "kind"}: the list afterwards; 404 when
// there is none such.
HttpReply api_presets_delete(const HttpRequest& request);

}  // namespace mirune
