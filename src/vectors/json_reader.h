// The JSON lexical layer under the metadata reader: RapidJSON's SAX reader
// over a read-only byte span, configured so that it never aborts, never
// throws foreign exceptions and accepts every RFC 8259 number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/alloc.h"
#include "support/bytes.h"
#include "support/failure.h"

// A violated invariant inside the JSON reader is an internal failure, not an abort.
#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(x) ::quorelfxp::check(static_cast<bool>(x), "assertion failed: " #x)
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

namespace quorelfxp::vectors::json {

// The reader's scratch stack (decoded strings) ends the process when memory runs out.
class FatalJsonAllocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(std::size_t size) { return size == 0 ? nullptr : checked_malloc(size); }
    void* Realloc(void* p, std::size_t, std::size_t new_size) {
        if (new_size == 0) {
            std::free(p);
            return nullptr;
        }
        void* q = std::realloc(p, new_size);
        if (q == nullptr) allocation_failed(new_size);
        return q;
    }
    static void Free(void* p) { std::free(p); }
};

using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, FatalJsonAllocator>;

// Strings are checked to be valid UTF-8; the parser stops after one value and
// the caller checks what follows it.
inline constexpr unsigned PARSE_FLAGS = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseStopWhenDoneFlag;

// Input stream over the caller's bytes.
//
// RapidJSON refuses numbers that a double cannot hold (1e400, 400 digits),
// yet they are valid JSON. So the stream judges every number itself: a
// well-formed one is handed to the parser as the single digit 0 and its text
// as written is kept for the handler; at a malformed one the stream shows the
// parser a control character, which is an error in every place outside a
// string, and shows nothing further. The parser's own number conversion thus
// never sees the caller's text. The stream also notes where the last string
// began and ended and whether it held an escape.
//
// The end of the text reads as '\0' to the parser; a NUL byte inside the text
// reads the same way, which is why the caller tests that the whole text was
// consumed (see at_end_after_whitespace).
class TextStream {
public:
    using Ch = char;

    explicit TextStream(Bytes text) : begin_(text.data()), pos_(text.data()), end_(text.data() + text.size()) {}

    Ch Peek() const {
        if (malformed_) return MALFORMED;
        if (substituting_) return '0';
        if (pos_ == end_) return '\0';
        const std::uint8_t c = *pos_;
        if (!in_string_ && (c == '-' || is_digit(c))) {
            number_end_ = scan_number(pos_);
            if (number_end_ == nullptr) {
                malformed_ = true;
                return MALFORMED;
            }
            substituting_ = true;
            return '0';
        }
        return static_cast<Ch>(c);
    }

    Ch Take() {
        const Ch c = Peek();
        if (malformed_) return c;
        if (substituting_) {
            substituting_ = false;
            number_ = std::string_view(as_chars(pos_), static_cast<std::size_t>(number_end_ - pos_));
            has_number_ = true;
            pos_ = number_end_;
            return c;
        }
        if (pos_ == end_) return '\0';
        track_strings(*pos_);
        ++pos_;
        return c;
    }

    std::size_t Tell() const { return static_cast<std::size_t>(pos_ - begin_); }

    // Output side of the stream concept; only in-place parsing would use it.
    Ch* PutBegin() { fail("assertion failed: the metadata text is read-only"); }
    void Put(Ch) { fail("assertion failed: the metadata text is read-only"); }
    void Flush() {}
    std::size_t PutEnd(Ch*) { fail("assertion failed: the metadata text is read-only"); }

    // The text of the number that the parser has just read, once.
    bool take_number(std::string_view& text) {
        if (!has_number_) return false;
        has_number_ = false;
        text = number_;
        return true;
    }

    // The last string that was closed, between its quotes and undecoded.
    std::string_view last_string() const { return last_string_; }
    bool last_string_escaped() const { return last_string_escaped_; }

    // True if only JSON whitespace follows the value that was parsed.
    bool at_end_after_whitespace() const {
        if (malformed_ || substituting_) return false;
        for (const std::uint8_t* p = pos_; p != end_; ++p) {
            if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
        }
        return true;
    }

private:
    static constexpr Ch MALFORMED = '\x01';

    static bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }
    static const char* as_chars(const std::uint8_t* p) { return reinterpret_cast<const char*>(p); }

    // End of the RFC 8259 number at p, or null if it is malformed or runs on
    // into a character that would continue it ("01", "1.5.3", "1e5e3"):
    // valid JSON has only whitespace, ',', ']' or '}' after a number.
    const std::uint8_t* scan_number(const std::uint8_t* p) const {
        auto digits = [&] {
            while (p != end_ && is_digit(*p)) ++p;
        };
        if (*p == '-') ++p;
        if (p == end_ || !is_digit(*p)) return nullptr;
        if (*p == '0') {
            ++p;
        } else {
            digits();
        }
        if (p != end_ && *p == '.') {
            ++p;
            if (p == end_ || !is_digit(*p)) return nullptr;
            digits();
        }
        if (p != end_ && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p != end_ && (*p == '+' || *p == '-')) ++p;
            if (p == end_ || !is_digit(*p)) return nullptr;
            digits();
        }
        if (p != end_ && (is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E')) return nullptr;
        return p;
    }

    void track_strings(std::uint8_t c) {
        if (!in_string_) {
            if (c == '"') {
                in_string_ = true;
                string_begin_ = pos_ + 1;
                string_escaped_ = false;
            }
        } else if (after_backslash_) {
            after_backslash_ = false;
        } else if (c == '\\') {
            after_backslash_ = true;
            string_escaped_ = true;
        } else if (c == '"') {
            in_string_ = false;
            last_string_ = std::string_view(as_chars(string_begin_), static_cast<std::size_t>(pos_ - string_begin_));
            last_string_escaped_ = string_escaped_;
        }
    }

    const std::uint8_t* begin_;
    const std::uint8_t* pos_;
    const std::uint8_t* end_;

    mutable const std::uint8_t* number_end_ = nullptr;
    mutable bool substituting_ = false;
    mutable bool malformed_ = false;
    std::string_view number_;
    bool has_number_ = false;

    bool in_string_ = false;
    bool after_backslash_ = false;
    bool string_escaped_ = false;
    const std::uint8_t* string_begin_ = nullptr;
    std::string_view last_string_;
    bool last_string_escaped_ = false;
};

// RapidJSON lets an escaped lone low surrogate (\uDC00-\uDFFF) through and
// encodes it as ED B0..BF xx; raw surrogates are refused by its validation,
// so any such sequence in a decoded string came from an escape.
inline bool holds_surrogate(std::string_view decoded) {
    for (std::size_t i = 0; i + 1 < decoded.size(); ++i) {
        if (static_cast<std::uint8_t>(decoded[i]) == 0xED && static_cast<std::uint8_t>(decoded[i + 1]) >= 0xA0) {
            return true;
        }
    }
    return false;
}

}  // namespace quorelfxp::vectors::json
