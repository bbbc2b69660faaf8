// A small strict JSON reader over a stream buffer. Numbers are handed to nlohmann (they are short);
// strings are read straight into their final place.
#include "core/json_stream.hpp"

#include <new>
#include <stdexcept>
#include <string>

#include "core/utf8_text.hpp"

namespace corvanta {
namespace {

using json = nlohmann::json;
// Strings grow by push_back until they hold this many bytes (1 MiB); only then does parse_string
// make its one reservation, so short strings never reserve.
constexpr std::size_t kGrowthLimit = 1 << 20;

// A recursive-descent reader for one document. offset_ counts consumed bytes and goes into every
// error text; values_ counts values at every depth against the limit.
class Reader {
public:
    Reader(std::streambuf& in, std::uint64_t size_hint, const JsonLimits& limits)
        : in_(in), size_hint_(size_hint), limits_(limits) {}

    // Only whitespace may follow the value: for "1 2" the number stops at the space, skip_space
    // passes it, and the 2 gives "unexpected text after the value at byte 2".
    Result<json> document() {
        auto value = parse_value(0);
        if (!value) return value;
        skip_space();
        if (peek() != EOF) return error("unexpected text after the value");
        return value;
    }

private:
    // peek leaves the byte in place; next consumes and counts it, and end of input never moves
    // offset_.
    int peek() { return in_.sgetc(); }
    int next() {
        const int c = in_.sbumpc();
        if (c != EOF) ++offset_;
        return c;
    }
    std::unexpected<std::string> error(const std::string& what) const {
        return fail(what + " at byte " + std::to_string(offset_));
    }
    void skip_space() {
        for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek()) next();
    }
    // Bytes are consumed while they are compared, so a mismatch leaves the stream past the bad
    // byte; the caller fails at once. "trueX" passes here and is refused by the caller's next
    // check.
    bool literal(std::string_view word) {
        for (char expected : word) {
            if (next() != static_cast<unsigned char>(expected)) return false;
        }
        return true;
    }

    // Both limits are checked before anything is read, and scalars take a level too. The top value
    // has depth 0, so with max_depth 1 "[[]]" passes and "[[1]]" fails at the 1. max_values 0
    // means no count, and "[1,2]" counts 3 values.
    Result<json> parse_value(int depth) {
        if (depth > limits_.max_depth) return error("nesting too deep");
        if (limits_.max_values != 0 && ++values_ > limits_.max_values) return error("too many values");
        skip_space();
        const int c = peek();
        switch (c) {
            case '{': return parse_object(depth);
            case '[': return parse_array(depth);
            case '"': {
                auto text = parse_string();
                if (!text) return fail(text.error());
                return json(std::move(*text));
            }
            case 't': return literal("true") ? Result<json>(json(true)) : error("invalid literal");
            case 'f': return literal("false") ? Result<json>(json(false)) : error("invalid literal");
            case 'n': return literal("null") ? Result<json>(json(nullptr)) : error("invalid literal");
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
                return error(c == EOF ? "unexpected end of input" : "unexpected character");
        }
    }

    // An empty object is taken before the loop, so a comma must be followed by a member: {"a":1,}
    // fails with "expected a member name".
    Result<json> parse_object(int depth) {
        next();  // {
        json object = json::object();
        skip_space();
        if (peek() == '}') {
            next();
            return object;
        }
        for (;;) {
            skip_space();
            if (peek() != '"') return error("expected a member name");
            auto name = parse_string();
            if (!name) return fail(name.error());
            skip_space();
            if (next() != ':') return error("expected ':'");
            auto value = parse_value(depth + 1);
            if (!value) return value;
            object[std::move(*name)] = std::move(*value);  // a repeated name keeps the last value
            skip_space();
            const int c = next();
            if (c == '}') return object;
            if (c != ',') return error("expected ',' or '}'");
        }
    }

    // A trailing comma is refused here too: in "[1,]" parse_value meets the ] as an unexpected
    // character.
    Result<json> parse_array(int depth) {
        next();  // [
        json array = json::array();
        skip_space();
        if (peek() == ']') {
            next();
            return array;
        }
        for (;;) {
            auto value = parse_value(depth + 1);
            if (!value) return value;
            array.push_back(std::move(*value));
            skip_space();
            const int c = next();
            if (c == ']') return array;
            if (c != ',') return error("expected ',' or ']'");
        }
    }

    // Collects any run of number bytes without judging their order, and lets nlohmann judge the
    // token. "1e" and "-" fail as an invalid number at the offset just past the token.
    Result<json> parse_number() {
        std::string token;
        for (int c = peek(); c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E' || (c >= '0' && c <= '9'); c = peek()) {
            token.push_back(static_cast<char>(next()));
        }
        json number = json::parse(token, nullptr, false);  // nlohmann checks the number's grammar
        if (number.is_discarded() || !number.is_number()) return error("invalid number");
        return number;
    }

    // Reads exactly four hex digits in either case, most significant first, so "00e9" gives 0xE9.
    // EOF is not a digit, so a short escape fails here.
    Result<unsigned> hex4() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = next();
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
            else return error("invalid \\u escape");
        }
        return value;
    }

    // Unescaped bytes are copied as they come, and the UTF-8 check runs once over the whole
    // string. sbumpc yields 0 to 255, so only real control bytes fall below 0x20.
    Result<std::string> parse_string() {
        next();  // "
        std::string text;
        bool reserved = false;
        for (;;) {
            if (!reserved && text.size() >= kGrowthLimit && size_hint_ > offset_) {
                // A document: room for the rest of the stream at once, so the text is never copied
                // by a doubling. Pages beyond the string's end are never touched. A file larger
                // than memory cannot be reserved for; the string then grows as it is read, and only
                // a string that really does not fit ends the parse.
                const std::uint64_t rest = size_hint_ - offset_;
                if (rest <= text.max_size() - text.size()) {
                    try {
                        text.reserve(text.size() + static_cast<std::size_t>(rest));
                    } catch (const std::bad_alloc&) {
                    }
                }
                // This is set even when the reservation was skipped or failed, so it is tried at
                // most once per string.
                reserved = true;
            }
            const int c = next();
            if (c == EOF) return error("unterminated string");
            if (c == '"') break;
            if (c < 0x20) return error("control character in string");
            if (c != '\\') {
                text.push_back(static_cast<char>(c));
                continue;
            }
            switch (next()) {
                case '"': text.push_back('"'); break;
                case '\\': text.push_back('\\'); break;
                case '/': text.push_back('/'); break;
                case 'b': text.push_back('\b'); break;
                case 'f': text.push_back('\f'); break;
                case 'n': text.push_back('\n'); break;
                case 'r': text.push_back('\r'); break;
                case 't': text.push_back('\t'); break;
                case 'u': {
                    auto unit = hex4();
                    if (!unit) return fail(unit.error());
                    unsigned cp = *unit;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (next() != '\\' || next() != 'u') return error("lone surrogate");
                        auto low = hex4();
                        if (!low) return fail(low.error());
                        if (*low < 0xDC00 || *low > 0xDFFF) return error("lone surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return error("lone surrogate");
                    }
                    append_utf8(text, cp);
                    break;
                }
                default: return error("invalid escape");
            }
        }
        // The offset reported here is the byte after the closing quote, not the bad byte.
        if (!is_valid_utf8(text)) return error("string is not valid UTF-8");
        return text;
    }

    std::streambuf& in_;
    std::uint64_t size_hint_;
    JsonLimits limits_;
    std::uint64_t offset_ = 0;
    std::uint64_t values_ = 0;
};

// A read-only stream buffer over text in memory: the reader sees it without a copy.
class TextBuffer : public std::streambuf {
public:
    // Reader only calls sgetc and sbumpc, which read, so the text behind the const_cast is never
    // written.
    explicit TextBuffer(std::string_view text) {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

// An allocation failure anywhere in the parse, or a string past max_size, becomes this one size
// error. The reserve in parse_string catches its own failure.
Result<nlohmann::json> read_document(std::streambuf& in, std::uint64_t size_hint, const JsonLimits& limits) {
    Reader reader(in, size_hint, limits);
    try {
        return reader.document();
    } catch (const std::bad_alloc&) {
        return fail("the file is too large to hold in memory");
    } catch (const std::length_error&) {
        return fail("the file is too large to hold in memory");
    }
}

}  // namespace

// Reads straight from the buffer, so the stream's state flags are neither set nor consulted; the
// hint only sizes string reservations.
Result<nlohmann::json> parse_json_stream(std::istream& in, std::uint64_t size_hint) {
    if (!in.rdbuf()) return fail("no input");
    return read_document(*in.rdbuf(), size_hint, JsonLimits{});
}

// The hint is the text's own size, so a long string reserves exactly the bytes that remain.
Result<nlohmann::json> parse_json_text(std::string_view text, const JsonLimits& limits) {
    TextBuffer buffer(text);
    return read_document(buffer, text.size(), limits);
}

}  // namespace corvanta
