/*
 * Runs one sending run. SendRun first reads the prices, skipping any whose hash matches the last
 * answered ones. It then plans the queue and posts the requests one by one from a work deque.
 * Taken answers move the listed ids out of the queue, refused requests are split smaller or marked
 * rejected, and busy or other statuses stop the run with a retry value. State and queue are saved
 * after every handled answer, and the outcome is recorded at the end. Uploaded.lua is rewritten
 * whether or not anything was queued.
 */
#include "upload/send.h"

#include <deque>
#include <exception>
#include <optional>
#include <utility>

#include "common/digest.h"
#include "common/utf8.h"
#include "engine/batch_counts.h"
#include "engine/config.h"
#include "engine/engine.h"
#include "engine/uploaded_lua.h"
#include "game/auctionator.h"
#include "platform/files.h"
#include "site/answers.h"
#include "site/session.h"
#include "upload/plan.h"

namespace vc {
namespace {

constexpr char kTooBig[] = "too big to send";
// HTTP 413, Payload Too Large, is used for batches refused locally as too big.
constexpr std::uint16_t kTooBigStatus = 413;
// How many characters of the site's answer are kept with a batch refused on its own.
constexpr std::size_t kExcerptChars = 300;

// Items over all realms of a price tree: 0 for null, the size of an array or object, 1 for
// anything else.
std::uint64_t price_count(Json const& prices) {
    // Example: {"A":[1,2,3],"B":null,"C":5} gives 3 + 0 + 1 = 4.
    if (!prices.is_object()) return 0;
    std::uint64_t count = 0;
    for (auto const& realm : prices) {
        if (realm.is_null()) continue;
        count += realm.is_array() || realm.is_object() ? realm.size() : 1;
    }
    return count;
}

Json parse_or_null(std::string const& text) {
    try {
        // With exceptions off, bad text yields a discarded value, which becomes null.
        // read_answer_list then finds no lists, so no id of that request is filed.
        Json value = Json::parse(text, nullptr, false);
        return value.is_discarded() ? Json() : value;
    } catch (std::exception const&) {
        return Json();
    }
}

std::string sent_message(SendResult const& result) {
    // Example: stored 1, already 2, refused 0 gives "Sent 1 batch, 2 already there".
    std::string message = "Sent " + std::to_string(result.stored) + " batch" + (result.stored == 1 ? "" : "es");
    if (result.already > 0) message += ", " + std::to_string(result.already) + " already there";
    if (result.refused > 0) message += ", " + std::to_string(result.refused) + " refused";
    return message;
}

class SendRun {
public:
    explicit SendRun(Engine& engine) : engine_(engine) {}

    SendResult run() {
        // Read before the empty check, so prices_hash_ is set even when nothing is sent.
        std::optional<Json> prices = offered_prices();
        if (engine_.queue.empty()) {
            result_.message = "Nothing new to send";
            write_uploaded_lua(engine_);
            return result_;
        }
        RequestPlan plan = plan_requests(engine_.queue, std::move(prices));
        // Batches that fit in no request are refused before anything is posted.
        refuse_too_big(plan.too_big, kTooBigStatus);
        for (auto& request : plan.requests) work_.push_back(std::move(request));
        url_ = site_base(engine_.config) + "/api/addon/upload";
        site_.emplace(engine_, kRenewalFailed);
        send_all();
        // An empty message means no stop() happened.
        if (result_.message.empty()) result_.message = sent_message(result_);
        // Called only on the non-empty path; an empty queue records nothing.
        record_result(engine_.state, engine_.queue, result_, counts_, engine_.clock->unix_now(), engine_.save_failures);
        write_uploaded_lua(engine_);
        return result_;
    }

private:
    // The prices unless the site already answered these very ones.
    std::optional<Json> offered_prices() {
        std::optional<Json> prices = read_auctionator_prices(engine_.game.account_files, engine_.config.auctionator);
        if (!prices) return std::nullopt;
        // Hashing the compact form makes equal price trees give equal hashes.
        std::string hash = sha256_hex(compact_json(*prices));
        if (engine_.state.auctionator_sent == hash) return std::nullopt;
        prices_hash_ = std::move(hash);
        return prices;
    }

    void stop(std::string message, std::optional<std::uint64_t> wait = std::nullopt) {
        result_.message = std::move(message);
        // Clearing work_ ends the loop in send_all after the caller returns.
        result_.retry = wait ? Retry::failed_wait : Retry::failed;
        result_.seconds = wait.value_or(0);
        work_.clear();
    }

    void send_all() {
        while (!work_.empty()) {
            UploadRequest request = std::move(work_.front());
            work_.pop_front();
            auto answer = site_->send(http_request(request));
            // The session's counter is copied after each send, so repeated POSTs are counted too.
            result_.requests = site_->requests();
            // A failed send ends the run with no suggested wait.
            if (!answer) return stop(answer.error());

            std::uint16_t const status = answer->status;
            switch (classify_status(status)) {
                case AnswerClass::taken: file(request, *answer); break;
                case AnswerClass::refused: refuse(std::move(request), *answer); break;
                case AnswerClass::busy:
                    return stop("The site is busy (HTTP " + std::to_string(status) + "); trying again later",
                                answer->retry_after);
                case AnswerClass::other:
                    return stop("The site answered HTTP " + std::to_string(status) + "; trying again later",
                                answer->retry_after);
            }
        }
    }

    HttpRequest http_request(UploadRequest const& request) const {
        HttpRequest http;
        http.url = url_;
        http.headers = {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}};
        http.body = request.gzip;
        return http;
    }

    // Ids in neither list stay queued for a later run. Erasing an entry frees the Queued that the
    // draft points at, so nothing reads that batch after its erase.
    void file(UploadRequest const& request, Answer const& answer) {
        Json const body = parse_or_null(answer.text);
        std::set<std::string> const stored = read_answer_list(body, "stored");
        std::set<std::string> const skipped = read_answer_list(body, "skipped");
        UploadDraft const& draft = request.draft;
        State& state = engine_.state;
        std::size_t const n = std::min(draft.ids.size(), draft.batches.size());
        for (std::size_t i = 0; i < n; ++i) {
            std::string const& id = draft.ids[i];
            if (stored.contains(id)) {
                // The draft's batch is the queue's own: counted before the entry goes.
                for (auto const& [kind, count] : count_categories_in_text(draft.batches[i].queued->batch)) {
                    state.totals[kind] += count;
                    counts_[kind] += count;
                }
                engine_.queue.erase(id);
                state.uploaded[id] = engine_.clock->unix_now();
                ++result_.stored;
                ++state.batches_sent;
            } else if (skipped.contains(id)) {
                engine_.queue.erase(id);
                state.uploaded[id] = engine_.clock->unix_now();
                ++result_.already;
            }
        }
        // The prices count as answered whenever their request was taken, whatever the lists hold.
        if (draft.auctionator) {
            state.auctionator_sent = prices_hash_;
            std::uint64_t const count = price_count(*draft.auctionator);
            state.totals["auctionator"] += count;
            counts_["auctionator"] += count;
        }
        // Saving after each answer keeps this progress if a later request stops the run.
        save_both();
    }

    // Refused with prices: the same batches are re-split without them. A lone batch (or none) is
    // rejected with the answer's status. Otherwise both halves are re-split, the first half's
    // requests ahead of the second's, and their too-big ids are refused with the answer's status.
    void refuse(UploadRequest request, Answer const& answer) {
        UploadDraft& draft = request.draft;
        if (draft.auctionator) {
            // These prices are not offered again until they change; the batches go on without them.
            engine_.state.auctionator_sent = prices_hash_;
            draft.auctionator.reset();
            // Default limits; any batch that now fits nowhere is refused as 413.
            replan(split_requests(std::move(draft)), kTooBigStatus);
        } else if (draft.batches.size() < 2) {
            std::string const excerpt(first_characters(answer.text, kExcerptChars));
            for (auto const& id : draft.ids) {
                mark_rejected(engine_.state, engine_.queue, id, answer.status, excerpt, engine_.clock->unix_now());
                ++result_.refused;
            }
            save_both();
        } else {
            auto [first, second] = halve_request(std::move(draft));
            RequestPlan joined = split_requests(std::move(first));
            RequestPlan rest = split_requests(std::move(second));
            for (auto& r : rest.requests) joined.requests.push_back(std::move(r));
            for (auto& id : rest.too_big) joined.too_big.push_back(std::move(id));
            replan(std::move(joined), answer.status);
        }
    }

    // Refuses the plan's too-big ids with `status` and puts its requests next in line.
    void replan(RequestPlan plan, std::uint16_t status) {
        refuse_too_big(plan.too_big, status);
        // Pushing in reverse onto the front keeps plan order. A plan [A, B] gives work_ = [A, B,
        // ...].
        for (auto r = plan.requests.rbegin(); r != plan.requests.rend(); ++r) work_.push_front(std::move(*r));
    }

    void refuse_too_big(std::vector<std::string> const& ids, std::uint16_t status) {
        for (auto const& id : ids) {
            mark_rejected(engine_.state, engine_.queue, id, status, kTooBig, engine_.clock->unix_now());
            ++result_.refused;
        }
    }

    void save_both() {
        save_engine_state(engine_);
        save_engine_queue(engine_);
    }

    Engine& engine_;
    SendResult result_;
    RunCounts counts_;
    // Set only when prices were offered, which is the only way a draft carries them.
    std::optional<std::string> prices_hash_;
    std::deque<UploadRequest> work_;
    std::string url_;
    std::optional<SiteSession> site_;  // from the first request on
};

}  // namespace

SendResult send_batches(Engine& engine) {
    // A fresh SendRun per call, so the result and counts start at zero.
    return SendRun(engine).run();
}

// Example: "ab/c.d" gives "abc.json". An id with no kept characters gives ".json".
std::string rejected_file_name(std::string_view id) {
    std::string name;
    for (char c : id) {
        bool const keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (keep) name.push_back(c);
    }
    return name + ".json";
}

void mark_rejected(State& state, QueueMap& queue, std::string const& id, std::uint16_t status,
                   std::string const& message, std::int64_t at) {
    // The record is written before the erase because writing reads the entry. An id not in the
    // queue still gets its `bad` entry.
    if (auto entry = queue.find(id); entry != queue.end()) {
        try {
            std::string text;
            write_queued(text, entry->second, 0);
            (void)write_atomic(data_dir() / "rejected" / rejected_file_name(id), text);
        } catch (std::exception const&) {
            // The refused-batch file is a courtesy copy; the refusal stands without it.
        }
        queue.erase(entry);
    }
    state.bad[id] = BadBatch{at, status, message};
}

void record_result(State& state, QueueMap const& queue, SendResult const& result, RunCounts const& counts,
                   std::int64_t now, SaveFailures& failures) {
    // A run that stored nothing keeps the previous last_upload and last_counts.
    if (result.stored + result.already > 0) {
        state.last_upload = now;
        state.last_counts = counts;
    }
    state.last_message = result.message;
    // Both saves are attempted, whatever the first's outcome.
    failures.note("state.json", save_state(state));
    failures.note("queue.json", save_queue(queue));
}

std::set<std::string> read_answer_list(Json const& value, std::string_view key) {
    std::set<std::string> out;
    if (!value.is_object()) return out;
    auto list = value.find(key);
    if (list == value.end() || !list->is_array()) return out;
    for (auto const& element : *list) {
        // Non-string elements are skipped, and duplicate ids collapse into one.
        if (element.is_string()) out.insert(element.get<std::string>());
    }
    return out;
}

}  // namespace vc
