// The JSON the web API answers with, made from one AppSnapshot: the status (GET /api/status and each
// "status" event), the lens maps and the takes. Names in the snapshot are UTF-8 and go out as they are;
// a name that is not valid UTF-8 has its bad bytes replaced so the answer stays valid JSON.
#pragma once

#include <nlohmann/json.hpp>

#include "app/app_snapshot.h"

namespace tarvo::web {

// "tarvo2", "osc", "opentrackio", "freed".
const char* outputKey(OutputKind kind);
// "focus", "iris", "zoom".
const char* axisKey(LensAxis axis);
// "cm", "f-stop", "mm": the unit of a lens map's values on that axis.
const char* axisUnit(LensAxis axis);

nlohmann::json statusJson(const AppSnapshot& view);
// {"lensMaps": [NAME, ...]}: every map of the lens-map folder ("None" is not one).
nlohmann::json lensMapsJson(const AppSnapshot& view);
// {"lensFiles": [{"name", "usable", "problem" (null when usable), "zooms", "focuses" (the grid), "make",
// "model", "serialNumber" (null where the file does not say), "columns": [COLUMN, ...]}]}.
nlohmann::json lensFilesJson(const AppSnapshot& view);
// {"takes": [{"name", "lengthSeconds", "cameras": [...], "files": [FILE NAME, ...]}]}.
nlohmann::json takesJson(const AppSnapshot& view);

// The status as one Server-Sent Event: "event: status\ndata: {...}\n\n".
std::string statusEvent(const AppSnapshot& view);

}  // namespace tarvo::web
