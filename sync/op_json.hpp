// One operation read from its JSON object form, shared by the journal reader and the snapshot decoder.
#pragma once

#include "sync/journal.hpp"
#include "sync/json_reader.hpp"

namespace elvarin::sync::json {

// Keys in any order, unknown keys checked and ignored, every field required (a Delete change needs only
// `kind`); a repeated key keeps its last value.
Read<Op> read_op(od::value value);

}  // namespace elvarin::sync::json
