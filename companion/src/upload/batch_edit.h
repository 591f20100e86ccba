#pragma once
// The edits every batch gets on its way into a request. The queue itself is never edited.

#include <array>
#include <cstddef>
#include <cstdint>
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

// How a queued batch's text becomes its edited text, found with one scan of the text: the
// text as it stands, the text edited as a tree, or the pieces of the edited object in order
// (runs of the text's members, and the added "id" member), written with commas between them.
struct BatchEdit {
    enum class Form : std::uint8_t { as_is, tree, pieces };
    static constexpr std::size_t kIdMember = static_cast<std::size_t>(-1);  // a piece that is the "id" member
    struct Piece {
        std::size_t from = 0;  // byte range of the text, or kIdMember twice
        std::size_t to = 0;
    };
    Form form = Form::as_is;
    // At most: a run, "id", a run, and a run after the dropped "realm".
    std::array<Piece, 4> pieces{};
    std::uint8_t count = 0;
    std::size_t size = 0;  // bytes of the edited text
};

BatchEdit plan_batch_edit(std::string const& id, Queued const& queued);

// Appends the edited text that `edit` (planned for this very batch and id) describes.
void append_edited_batch(std::string& out, std::string const& id, Queued const& queued, BatchEdit const& edit);

}  // namespace vc
