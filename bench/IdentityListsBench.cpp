// A 10,000-item events list and conversation list decoded into records (each element on its own,
// so one bad element fails only itself) beside nlohmann's parse of the same text alone.

#include "SideBySide.hpp"

#include "OVModels/IdentityProtection/VireonIDMessaging.hpp"
#include "Support/Coding/JSON.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

// The totalCount written in both texts repeats this number, so they must change together.
constexpr int itemCount = 10000;

// The static is built by the first call and shared afterwards. The benchmarks call this before
// their loop, so building the text is not timed.
const std::string& eventsText()
{
    static const std::string text = [] {
        std::string list = R"({"totalCount":10000,"items":[)";
        for (int i = 0; i < itemCount; ++i) {
            list += i ? "," : "";
            // Starting the codes at 100000 keeps each at six digits, up to 109999, so the items
            // vary without changing the length of that field.
            list += R"({"id":"evt-)" + std::to_string(i) +
                    R"(","type":"sms","direction":"inbound","body":{"messageType":"text","text":"Your code is )" +
                    std::to_string(100000 + i) + R"("},"status":"delivered","createdAt":"2024-05-01T10:00:00Z","updatedAt":"2024-05-01T10:00:01Z"})";
        }
        return list + "]}";
    }();
    return text;
}

// Built once in the same way. The last four digits of the receiving number run from 1000 to 9999
// and start again at item 9,000, while the ids stay unique.
const std::string& conversationsText()
{
    static const std::string text = [] {
        std::string list = R"({"totalCount":10000,"items":[)";
        for (int i = 0; i < itemCount; ++i) {
            list += i ? "," : "";
            list += R"({"id":"conv-)" + std::to_string(i) +
                    R"(","createdAt":"2024-05-01T10:00:00Z","updatedAt":"2024-05-01T10:00:01Z","from":"+15550100","to":"+1555)" +
                    std::to_string(1000 + i % 9000) +
                    R"(","status":"open","customData":{"lastMessage":"See you soon","lastMessageTime":"2024-05-01T10:00:01Z","lastMessageId":"m)" +
                    std::to_string(i) + R"(","read":false}})";
        }
        return list + "]}";
    }();
    return text;
}

// Decodes the text straight into records. The result is destroyed within each iteration, so its
// release is timed too, and DoNotOptimize keeps the compiler from discarding it.
void BM_Ours_EventsList(benchmark::State& state)
{
    const auto& text = eventsText();
    for (auto _ : state) {
        auto list = Support::Coding::decode<OVModels::OVAPIVireonIDEventsList>(text);
        benchmark::DoNotOptimize(list);
    }
    // Iterations times text length, from which the library reports bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Builds only the generic JSON tree and fills no records, so it does less than the decoder it
// stands beside.
void BM_NlohmannParse_EventsList(benchmark::State& state)
{
    const auto& text = eventsText();
    for (auto _ : state) {
        auto document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Ours_ConversationList(benchmark::State& state)
{
    // Fetched before the loop, so the first call's cost of building the text stays outside the
    // timing.
    const auto& text = conversationsText();
    for (auto _ : state) {
        auto list = Support::Coding::decode<OVModels::OVAPIVireonIDConversationList>(text);
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParse_ConversationList(benchmark::State& state)
{
    const auto& text = conversationsText();
    for (auto _ : state) {
        auto document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

// Registration happens before main starts. UseRealTime bases the rates on wall time, as the
// table's title says.
BENCHMARK(BM_Ours_EventsList)->UseRealTime();
BENCHMARK(BM_NlohmannParse_EventsList)->UseRealTime();
BENCHMARK(BM_Ours_ConversationList)->UseRealTime();
BENCHMARK(BM_NlohmannParse_ConversationList)->UseRealTime();

int main(int argc, char** argv)
{
    // The names in the pairs are plain strings, so renaming a benchmark function means changing
    // them here too; the compiler will not notice a mismatch.
    return SideBySide::run(argc, argv, "ours (decoded records) vs nlohmann (parse alone), wall time per list",
                           {
                               {"BM_Ours_EventsList", "BM_NlohmannParse_EventsList", 3.0},
                               {"BM_Ours_ConversationList", "BM_NlohmannParse_ConversationList", 3.0},
                           });
}
