#include "app/tray/page_call.h"

namespace vc {

PageArguments::PageArguments(PageCall const& call) : command_(call.command) {
    auto parsed = Json::parse(call.arguments_json, nullptr, false);
    if (parsed.is_object()) object_ = std::move(parsed);
}

Json const* PageArguments::find(std::string_view name) const {
    if (!object_.is_object()) return nullptr;
    auto found = object_.find(name);
    return found == object_.end() ? nullptr : &*found;
}

Result<std::string> PageArguments::text(std::string_view name) const {
    Json const* value = find(name);
    if (value == nullptr) return failure("command " + command_ + ": missing argument " + std::string(name));
    if (!value->is_string()) return failure("command " + command_ + ": argument " + std::string(name) + " must be a text");
    return value->get<std::string>();
}

Result<bool> PageArguments::flag(std::string_view name) const {
    Json const* value = find(name);
    if (value == nullptr) return failure("command " + command_ + ": missing argument " + std::string(name));
    if (!value->is_boolean()) {
        return failure("command " + command_ + ": argument " + std::string(name) + " must be a boolean");
    }
    return value->get<bool>();
}

void answer_json(PageCall& call, Json const& value) { call.answer(compact_json(value)); }

}  // namespace vc
