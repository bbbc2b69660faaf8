// Fuzz target for the bridge's message reader: on any input it answers a message or a text that
// begins "The bridge message", never crashes, never holds a value deeper or wider than the bridge's
// limits, and accepts every message nlohmann accepts that keeps within them. Inputs are random
// bytes, mutated messages, and deep and wide nestings up to a million levels. Built as a libFuzzer
// target with -DCORVANTA_LIBFUZZER, otherwise as a bounded random-input driver:
//   corvanta-fuzz-bridge-message [ITERATIONS] [SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace {

using corvanta::shell::kMaxBridgeDepth;
using corvanta::shell::kMaxBridgeValues;

// Depth and number of values of `value`, walked with a stack of our own.
std::pair<int, std::uint64_t> shape(const nlohmann::json& value) {
    std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 0}};
    int depth = 0;
    std::uint64_t values = 0;
    while (!pending.empty()) {
        const auto [item, level] = pending.back();
        pending.pop_back();
        ++values;
        depth = std::max(depth, level);
        if (item->is_structured())
            for (const auto& child : *item) pending.emplace_back(&child, level + 1);
    }
    return {depth, values};
}

void fail_with(const std::string& input, const std::string& why) {
    std::fprintf(stderr, "bridge message fuzz: %s for input of %zu bytes: %.200s\n", why.c_str(), input.size(), input.c_str());
    std::abort();
}

void check(const std::string& input) {
    const auto message = corvanta::shell::parse_bridge_message(input);
    if (!message) {
        if (!message.error().starts_with("The bridge message")) fail_with(input, "unexpected error text " + message.error());
        // Only small inputs are handed to nlohmann, whose recursive parts (dump, copy) a deep
        // value could overflow: the point of the limits.
        if (input.size() > 4096) return;
        const auto theirs = nlohmann::json::parse(input, nullptr, false);
        if (theirs.is_discarded() || !theirs.is_object()) return;
        const auto [depth, values] = shape(theirs);
        const auto cmd = theirs.find("cmd");
        const auto bytes = theirs.find("bytes");
        if (depth <= kMaxBridgeDepth && values <= kMaxBridgeValues && cmd != theirs.end() && cmd->is_string() &&
            bytes == theirs.end())
            fail_with(input, "refused a message within the limits: " + message.error());
        return;
    }
    if (const auto* args = std::get_if<nlohmann::json>(&message->payload)) {
        const auto [depth, values] = shape(*args);
        if (depth + 1 > kMaxBridgeDepth || values > kMaxBridgeValues) fail_with(input, "accepted a value past the limits");
    }
}

#ifndef CORVANTA_LIBFUZZER
std::string random_message(std::mt19937_64& random) {
    static const std::vector<std::string> pieces = {"[", "]", "{", "}", ",", ":", "\"cmd\"", "\"args\"", "\"bytes\"",
                                                    "\"greet\"", "0", "-1", "1e3", "true", "null", "\"\\u00e9\"",
                                                    "\"\\ud800\"", " ", "\"", "\\", "\xC3", "\x01"};
    std::string text;
    switch (random() % 4) {
        case 0: {  // deep: a nesting of arrays or objects, closed or not
            const std::size_t depth = 1 + random() % 1000000;
            const bool objects = random() % 2 == 0;
            text = "{\"cmd\":\"greet\",\"args\":";
            for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
            text += "0";
            if (random() % 4 != 0)
                for (std::size_t i = 0; i < depth; ++i) text += objects ? '}' : ']';
            text += "}";
            break;
        }
        case 1: {  // wide: many values in one array or object
            const std::size_t count = 1 + random() % 200000;
            const bool objects = random() % 2 == 0;
            text = std::string("{\"cmd\":\"greet\",\"args\":") + (objects ? "{" : "[");
            for (std::size_t i = 0; i < count; ++i) {
                if (i > 0) text += ',';
                text += objects ? "\"k" + std::to_string(i) + "\":0" : "0";
            }
            text += std::string(objects ? "}" : "]") + "}";
            break;
        }
        case 2: {  // small messages made of JSON pieces
            const std::size_t count = random() % 40;
            text = "{\"cmd\":\"greet\",\"args\":";
            for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
            if (random() % 2 == 0) text += "}";
            break;
        }
        default: {  // random bytes
            const std::size_t count = random() % 64;
            for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char>(random() % 256));
        }
    }
    return text;
}
#endif

}  // namespace

#ifdef CORVANTA_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
#else
int main(int argc, char** argv) {
    const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
    const auto seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    std::mt19937_64 random(seed);
    for (long i = 0; i < iterations; ++i) check(random_message(random));
    std::printf("bridge message fuzz: %ld inputs, seed %llu, no fault\n", iterations, static_cast<unsigned long long>(seed));
    return 0;
}
#endif
