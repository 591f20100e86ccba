#pragma once
// The edits every batch gets on its way into a request. The queue itself is never edited.

#include <cstddef>
#include <string>

#include "common/json.h"
#include "engine/queue.h"

namespace vc {

// Only a JSON object is edited: "id" is added as the queue id when the object has no "id"
// (an "id" present keeps its value, whatever it is), then "realm" is removed when "auctions"
// is missing, null, or an empty array or object.
void edit_batch(Json& batch, std::string const& id);

// The same edits on a queued batch's text, which must be the canonical compact JSON that
// Queued holds: gives the compact text of the edited value, byte for byte what compact_json
// gives after edit_batch. Works on the text's top-level members without building the value
// tree; text that is not one well-nested compact object is parsed and edited as a tree.
std::string edited_batch_text(std::string const& id, Queued const& queued);

// The same text appended to `out`, and its size in bytes, neither holding a copy of it.
void append_edited_batch(std::string& out, std::string const& id, Queued const& queued);
std::size_t edited_batch_size(std::string const& id, Queued const& queued);

}  // namespace vc
