/*
 * Writes the metadata record as compact JSON and reads it back in a single pass over the text.
 * RapidJSON pulls characters from a TextStream and sends events to a RecordReader, which works out
 * from its open frames and the last key which field a value belongs to. Reader and parser must
 * share one stream, because number texts and undecoded strings are fetched from it and not from
 * the events. The first failure stops the parse, and results may be taken from the reader only
 * after read() has returned no error.
 */
#include "vectors/metadata.h"

#include <array>
#include <charconv>
#include <limits>
#include <optional>

#include "vectors/json_reader.h"

namespace quorelfxp::vectors {

namespace {

// ---------------------------------------------------------------- writing

void append(String& out, std::string_view s) { out.append(s.data(), s.size()); }

void append_decimal(String& out, std::uint64_t value) {
    // to_chars writes no terminating NUL, so the length comes from the returned end.
    char digits[20];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;  // 20 digits hold every 64-bit value
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// ---------------------------------------------------------------- reading

// Arrays and objects nest at most this deep, the record itself being level 1.
constexpr std::size_t MAX_NESTING = 127;

// What the next JSON value is read as.
enum class Slot : std::uint8_t {
    Record,      // the whole metadata value
    Tag,         // the version tag "v"
    N, L, X, Y,  // fields of the record
    E,           // the extraction metadata
    // The four fields of e, kept apart from the record's own n and l because their ranges differ.
    EA, EN, EL, EV,
    Ignored,     // an extra key's value: only has to be valid JSON
};

// What the text as a whole stands for; it decides how the outermost value is read.
enum class Root : std::uint8_t { Record, Tag, Extraction };

// The open containers whose contents are read. Containers inside skipped values get no frame and
// are just counted.
enum class Frame : std::uint8_t { RecordObject, RecordArray, ExtractionObject, ExtractionArray };

// Used in two ways: as the order of the array form after the tag, so ["1.0", n, l, e], and as the
// list of fields that the object form must have.
constexpr std::array<Slot, 3> V1_FIELDS{Slot::N, Slot::L, Slot::E};
constexpr std::array<Slot, 5> V2_FIELDS{Slot::N, Slot::L, Slot::X, Slot::Y, Slot::E};
// The order is that of the array form and must match the letters "anlv" in extraction_key() and
// the indices of extraction_seen_.
constexpr std::array<Slot, 4> EXTRACTION_FIELDS{Slot::EA, Slot::EN, Slot::EL, Slot::EV};

// Names for error messages; the prefix tells e.n from the record's n.
const char* name_of(Slot slot) {
    switch (slot) {
        case Slot::Record: return "the record";
        case Slot::Tag: return "v";
        case Slot::N: return "n";
        case Slot::L: return "l";
        case Slot::X: return "x";
        case Slot::Y: return "y";
        case Slot::E: return "e";
        case Slot::EA: return "e.a";
        case Slot::EN: return "e.n";
        case Slot::EL: return "e.l";
        case Slot::EV: return "e.v";
        case Slot::Ignored: break;
    }
    return "an ignored value";
}

// The largest value integer() accepts for a slot. These limits must fit the types it casts to, or
// its casts would drop high bits. The default serves n, l, y and e.v.
std::uint64_t maximum_of(Slot slot) {
    switch (slot) {
        case Slot::EA: return std::numeric_limits<std::uint16_t>::max();
        case Slot::EN:
        case Slot::EL: return std::numeric_limits<std::uint64_t>::max();
        default: return std::numeric_limits<std::uint32_t>::max();
    }
}

MetadataError error(MetadataErrorKind kind, String message) { return MetadataError{kind, std::move(message)}; }

// One record field's state while its object is open.
struct Field {
    // How often the key has appeared. The array form does not use it, since position names the
    // field there.
    unsigned count = 0;
    std::optional<MetadataError> error;  // only kept for the fields read after the tag is known
};

// Turns the parser's events into the record. Values are read as they come;
// the two fields that only version "2.0" has are judged when the record
// closes, since the tag may stand last and a "1.0" record ignores them.
class RecordReader {
public:
    // `stream` must be the one the parser reads from, and it must outlive the reader.
    RecordReader(Root root, json::TextStream& stream) : root_(root), stream_(stream) {}

    // ------------------------------------------------ parser events
    bool Null() { return scalar(ValueKind::Literal, {}); }
    // The value is dropped because no field accepts true, false or null; they pass only inside
    // ignored values.
    bool Bool(bool) { return scalar(ValueKind::Literal, {}); }
    // The arguments of the number events are meaningless, since the stream shows the parser a 0 in
    // place of each number. number() fetches the real text.
    bool Int(int) { return number(); }
    bool Uint(unsigned) { return number(); }
    bool Int64(std::int64_t) { return number(); }
    bool Uint64(std::uint64_t) { return number(); }
    bool Double(double) { return number(); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return number(); }

    bool String(const char* decoded, rapidjson::SizeType length, bool) {
        std::string_view text(decoded, length);
        // Tested before anything is skipped, so a lone surrogate is refused in ignored values too.
        if (stream_.last_string_escaped() && json::holds_surrogate(text)) {
            return stop(error(MetadataErrorKind::Syntax, "a \\u escape gives a lone surrogate"));
        }
        return scalar(ValueKind::String, text);
    }

    bool Key(const char* decoded, rapidjson::SizeType length, bool) {
        std::string_view key(decoded, length);
        if (stream_.last_string_escaped() && json::holds_surrogate(key)) {
            return stop(error(MetadataErrorKind::Syntax, "a \\u escape gives a lone surrogate"));
        }
        // Keys inside a skipped value must not touch pending_ or the duplicate counts of the
        // fields being read.
        if (skipping_ > 0) return true;
        if (frames_.back() == Frame::RecordObject) return record_key(key);
        return extraction_key(key);
    }

    bool StartObject() { return start(true); }
    bool StartArray() { return start(false); }
    bool EndObject(rapidjson::SizeType) { return end(); }
    bool EndArray(rapidjson::SizeType) { return end(); }

    // ------------------------------------------------ results
    std::optional<MetadataError>& failure() { return failure_; }

    // Call only after a successful read, when the closing checks have made sure that the version
    // and its fields are there. A "1.0" record leaves out x and y even if the text had them.
    Metadata record() const {
        if (version_ == MetadataVersion::V2) return V2{n_, l_, x_, y_, e_};
        return V1{n_, l_, e_};
    }
    // Dereferences without a test, so it too needs a successful read that included a tag.
    MetadataVersion version() const { return *version_; }
    const ExtractionMetadata& extraction() const { return e_; }

private:
    enum class ValueKind : std::uint8_t { Literal, Number, String, Container };

    // Returning false makes the parser end at once. The first error is kept, since it lies nearest
    // to the cause.
    bool stop(MetadataError e) {
        if (!failure_) failure_ = std::move(e);
        return false;
    }

    bool in_record_object() const { return !frames_.empty() && frames_.front() == Frame::RecordObject && frames_.size() == 1; }

    // A fault in x or y of an object-form record only counts if the tag says "2.0".
    bool field_fault(Slot slot, MetadataError e) {
        // For example, {"x":5,"v":"1.0",...} can still be accepted, while the same text with "2.0"
        // fails when the record closes. In the array form the tag has already been read, so a
        // fault counts immediately.
        if ((slot == Slot::X || slot == Slot::Y) && in_record_object()) {
            Field& f = slot == Slot::X ? x_field_ : y_field_;
            if (!f.error) f.error = std::move(e);
            return true;
        }
        return stop(std::move(e));
    }

    // The slot of the value that starts now.
    std::optional<Slot> next_slot() {
        // No frame is open, so this is the outermost value.
        if (frames_.empty()) {
            switch (root_) {
                case Root::Record: return Slot::Record;
                case Root::Tag: return Slot::Tag;
                case Root::Extraction: return Slot::E;
            }
        }
        switch (frames_.back()) {
            case Frame::RecordObject:
            // Set by the key that came just before this value.
            case Frame::ExtractionObject: return pending_;
            case Frame::RecordArray: {
                const std::size_t i = record_elements_++;
                // The tag must come first in the array form, because the meaning of later elements
                // depends on it. A bad tag stops the parse, so version_ is set whenever a later
                // element gets here.
                if (i == 0) return Slot::Tag;
                const std::size_t fields = *version_ == MetadataVersion::V1 ? V1_FIELDS.size() : V2_FIELDS.size();
                // Index 0 was the tag, so the fields have indices 1 to `fields`. With "1.0" that
                // is 1 to 3, and the fifth element, index 4, is refused as soon as it starts.
                if (i > fields) {
                    stop(error(MetadataErrorKind::WrongLength,
                               format("the record array holds more than %zu elements", fields + 1)));
                    return std::nullopt;
                }
                return *version_ == MetadataVersion::V1 ? V1_FIELDS[i - 1] : V2_FIELDS[i - 1];
            }
            case Frame::ExtractionArray: {
                // Advances on each call, so next_slot() must be called exactly once per value.
                const std::size_t i = extraction_elements_++;
                if (i >= EXTRACTION_FIELDS.size()) {
                    stop(error(MetadataErrorKind::WrongLength, "the array of e holds more than 4 elements"));
                    return std::nullopt;
                }
                return EXTRACTION_FIELDS[i];
            }
        }
        return std::nullopt;
    }

    bool number() {
        std::string_view text;
        if (!stream_.take_number(text)) {
            return stop(error(MetadataErrorKind::Syntax, "a malformed number"));
        }
        return scalar(ValueKind::Number, text);
    }

    // `text` is the decoded string, the number as written, or empty for a literal.
    bool scalar(ValueKind kind, std::string_view text) {
        // Must come before next_slot(), which would otherwise count elements of a skipped array as
        // elements of the record or of e.
        if (skipping_ > 0) return true;
        std::optional<Slot> slot = next_slot();
        if (!slot) return false;
        switch (*slot) {
            case Slot::Ignored: return true;
            case Slot::Record:
                return stop(error(MetadataErrorKind::WrongType, "the record is neither an object nor an array"));
            case Slot::E:
                return stop(error(MetadataErrorKind::WrongType, "e is neither an object nor an array"));
            case Slot::Tag: return tag(kind, text);
            case Slot::X:
                if (kind != ValueKind::String) {
                    return field_fault(*slot, error(MetadataErrorKind::WrongType, "x is not a string"));
                }
                if (stream_.last_string_escaped()) {
                    return field_fault(*slot, error(MetadataErrorKind::WrongType, "x holds an escape sequence"));
                }
                // A view of the input rather than of `text`, which lies in the parser's reused
                // buffer.
                x_ = stream_.last_string();
                return true;
            default: return integer(*slot, kind, text);
        }
    }

    bool tag(ValueKind kind, std::string_view text) {
        if (kind != ValueKind::String) {
            return stop(error(MetadataErrorKind::UnknownVersion, "the version tag is not a string"));
        }
        // Compares the decoded text, so a tag written with escapes matches as well.
        if (text == "1.0") {
            version_ = MetadataVersion::V1;
        } else if (text == "2.0") {
            version_ = MetadataVersion::V2;
        } else {
            return stop(error(MetadataErrorKind::UnknownVersion, "the version tag is neither \"1.0\" nor \"2.0\""));
        }
        return true;
    }

    bool integer(Slot slot, ValueKind kind, std::string_view text) {
        if (kind != ValueKind::Number) {
            return field_fault(slot, error(MetadataErrorKind::WrongType, format("%s is not a number", name_of(slot))));
        }
        std::uint64_t value = 0;
        const std::uint64_t maximum = maximum_of(slot);
        for (char c : text) {
            // Stricter than JSON: -1, 1.0 and 1e3 are valid numbers but are refused here. Leading
            // zeros never arrive, as the stream already rejects them.
            if (c < '0' || c > '9') {
                return field_fault(slot, error(MetadataErrorKind::InvalidNumber,
                                               format("%s is not written as digits only", name_of(slot))));
            }
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying, so value * 10 + digit can neither pass the maximum nor
            // wrap. For e.a, with maximum 65535 and value 6553, digit 5 gives the limit (65535 -
            // 5) / 10 = 6553 and passes; digit 6 gives 6552, so 65536 is refused.
            if (value > (maximum - digit) / 10) {
                return field_fault(slot, error(MetadataErrorKind::OutOfRange,
                                               format("%s is out of range", name_of(slot))));
            }
            value = value * 10 + digit;
        }
        // The range check above makes the narrowing casts lossless.
        switch (slot) {
            case Slot::N: n_ = static_cast<std::uint32_t>(value); break;
            case Slot::L: l_ = static_cast<std::uint32_t>(value); break;
            case Slot::Y: y_ = static_cast<std::uint32_t>(value); break;
            case Slot::EA: e_.a = static_cast<std::uint16_t>(value); break;
            case Slot::EN: e_.n = value; break;
            case Slot::EL: e_.l = value; break;
            case Slot::EV: e_.v = static_cast<std::uint32_t>(value); break;
            default: break;
        }
        return true;
    }

    bool record_key(std::string_view key) {
        // Unknown keys are allowed; their values are skipped unless a branch below picks a slot.
        pending_ = Slot::Ignored;
        if (key == "v") {
            // A repeated tag is refused whatever the version, since it would leave the version
            // unclear.
            if (tag_seen_) return stop(error(MetadataErrorKind::DuplicateField, "a second version tag"));
            tag_seen_ = true;
            pending_ = Slot::Tag;
            return true;
        }
        Slot slot;
        if (key == "n") {
            slot = Slot::N;
        } else if (key == "l") {
            slot = Slot::L;
        } else if (key == "e") {
            slot = Slot::E;
        } else if (key == "x") {
            slot = Slot::X;
        } else if (key == "y") {
            slot = Slot::Y;
        } else {
            return true;
        }
        // Counted for x and y as well: the version may not be known yet, so close_record_object()
        // judges a repeat. Until then pending_ stays Ignored for the second value, and the first
        // one is kept.
        Field* field = &field_of(slot);
        ++field->count;
        if (field->count > 1) {
            // x and y are extra keys of a "1.0" record, which may repeat.
            if (slot == Slot::X || slot == Slot::Y) return true;
            return stop(error(MetadataErrorKind::DuplicateField, format("a second %s", name_of(slot))));
        }
        pending_ = slot;
        return true;
    }

    bool extraction_key(std::string_view key) {
        pending_ = Slot::Ignored;
        for (std::size_t i = 0; i < EXTRACTION_FIELDS.size(); ++i) {
            // A view of one letter: the key "l" matches at i = 2, which is Slot::EL.
            if (key == std::string_view(&"anlv"[i], 1)) {
                if (extraction_seen_[i]) {
                    return stop(error(MetadataErrorKind::DuplicateField,
                                      format("a second %s", name_of(EXTRACTION_FIELDS[i]))));
                }
                extraction_seen_[i] = true;
                pending_ = EXTRACTION_FIELDS[i];
                return true;
            }
        }
        return true;
    }

    bool start(bool object) {
        // Counts skipped containers too. The parser calls itself for each level, so this also
        // bounds its use of the stack: level 127 passes and level 128 fails.
        if (++depth_ > MAX_NESTING) {
            return stop(error(MetadataErrorKind::TooDeep, "arrays and objects nest more than 127 levels"));
        }
        if (skipping_ > 0) {
            // A container within a skipped value. For [[1],{}] under an extra key the count runs
            // 1, 2, 1, 2, 1, 0.
            ++skipping_;
            return true;
        }
        std::optional<Slot> slot = next_slot();
        if (!slot) return false;
        switch (*slot) {
            case Slot::Record:
                frames_.push_back(object ? Frame::RecordObject : Frame::RecordArray);
                return true;
            case Slot::E:
                frames_.push_back(object ? Frame::ExtractionObject : Frame::ExtractionArray);
                return true;
            case Slot::Ignored:
                skipping_ = 1;
                return true;
            case Slot::Tag:
                return stop(error(MetadataErrorKind::UnknownVersion, "the version tag is not a string"));
            default:
                // Set before the fault is reported, because a fault in x or y may let the parse go
                // on, and the container's contents must then be skipped.
                skipping_ = 1;
                return field_fault(*slot, error(MetadataErrorKind::WrongType,
                                                format("%s is an array or an object", name_of(*slot))));
        }
    }

    bool end() {
        --depth_;
        // A container in a skipped value has no frame, so popping one here would close the record
        // or e too early.
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        const Frame frame = frames_.back();
        frames_.pop_back();
        switch (frame) {
            case Frame::RecordObject: return close_record_object();
            case Frame::RecordArray: return close_record_array();
            case Frame::ExtractionObject:
                for (std::size_t i = 0; i < EXTRACTION_FIELDS.size(); ++i) {
                    // Reports the first missing field in the order a, n, l, v. Repeats were
                    // already refused at their keys.
                    if (!extraction_seen_[i]) {
                        return stop(error(MetadataErrorKind::MissingField,
                                          format("%s is missing", name_of(EXTRACTION_FIELDS[i]))));
                    }
                }
                return true;
            case Frame::ExtractionArray:
                // Only too few elements can be found here, since next_slot() stops at a fifth.
                if (extraction_elements_ != EXTRACTION_FIELDS.size()) {
                    return stop(error(MetadataErrorKind::WrongLength,
                                      format("the array of e holds %zu elements, not 4", extraction_elements_)));
                }
                return true;
        }
        return true;
    }

    bool close_record_object() {
        // Must come first, as the choice of field list below dereferences version_.
        if (!version_) return stop(error(MetadataErrorKind::MissingField, "the version tag v is missing"));
        // Judges the fields of the version just chosen. For "1.0" the list lacks x and y, so their
        // absence, repeats and stored errors go unnoticed.
        auto check_fields = [&](auto fields) {
            for (Slot slot : fields) {
                const Field& f = field_of(slot);
                if (f.count == 0) {
                    return stop(error(MetadataErrorKind::MissingField, format("%s is missing", name_of(slot))));
                }
                if (f.count > 1) {
                    return stop(error(MetadataErrorKind::DuplicateField, format("a second %s", name_of(slot))));
                }
                // `f` is const, so the field is looked up again to move its error out.
                if (f.error) return stop(std::move(*field_of(slot).error));
            }
            return true;
        };
        return *version_ == MetadataVersion::V1 ? check_fields(V1_FIELDS) : check_fields(V2_FIELDS);
    }

    bool close_record_array() {
        // An empty array has set no version, so this test must come before version_ is
        // dereferenced.
        if (record_elements_ == 0) {
            return stop(error(MetadataErrorKind::WrongLength, "the record array is empty and has no version tag"));
        }
        const std::size_t fields = *version_ == MetadataVersion::V1 ? V1_FIELDS.size() : V2_FIELDS.size();
        // The tag counts as an element: "1.0" needs 4 and "2.0" needs 6.
        if (record_elements_ != fields + 1) {
            return stop(error(MetadataErrorKind::WrongLength,
                              format("the record array holds %zu elements, not %zu", record_elements_, fields + 1)));
        }
        return true;
    }

    Field& field_of(Slot slot) {
        switch (slot) {
            case Slot::N: return n_field_;
            case Slot::L: return l_field_;
            case Slot::X: return x_field_;
            case Slot::Y: return y_field_;
            // Stands for e; callers pass only the five record fields.
            default: return e_field_;
        }
    }

    // At most the record and e are open as frames; deeper values are skipped.
    class Frames {
    public:
        bool empty() const { return size_ == 0; }
        std::size_t size() const { return size_; }
        Frame front() const { return frames_[0]; }
        // Needs an open frame; with none, the index would wrap around.
        Frame back() const { return frames_[size_ - 1]; }
        void push_back(Frame f) {
            check(size_ < frames_.size(), "assertion failed: frames.len() < 2");
            frames_[size_++] = f;
        }
        void pop_back() { --size_; }

    private:
        std::array<Frame, 2> frames_{};
        std::size_t size_ = 0;
    };

    const Root root_;
    json::TextStream& stream_;
    // The first failure. It takes precedence over whatever the parser reports.
    std::optional<MetadataError> failure_;

    // All open containers, read or skipped, whereas frames_ holds just those being read.
    std::size_t depth_ = 0;
    std::size_t skipping_ = 0;  // open containers inside a value being skipped
    Frames frames_;
    // Carries the slot from a key to the value that follows it; array elements do not use it.
    Slot pending_ = Slot::Ignored;

    // Set at the key, while version_ is set at the value.
    bool tag_seen_ = false;
    std::optional<MetadataVersion> version_;
    Field n_field_, l_field_, x_field_, y_field_, e_field_;
    std::size_t record_elements_ = 0;
    std::array<bool, 4> extraction_seen_{};
    std::size_t extraction_elements_ = 0;

    std::uint32_t n_ = 0;
    std::uint32_t l_ = 0;
    // Points into the caller's text, so that text must stay alive while this is used.
    std::string_view x_;
    std::uint32_t y_ = 0;
    ExtractionMetadata e_{};
};

// Runs the parser over the whole text; the reader then holds the result.
std::optional<MetadataError> read(Bytes text, RecordReader& reader, json::TextStream& stream) {
    // Declared before the parser, which keeps a pointer to it and must be destroyed first.
    json::FatalJsonAllocator allocator;
    json::Reader parser(&allocator);
    rapidjson::ParseResult parsed = parser.Parse<json::PARSE_FLAGS>(stream, reader);
    // Looked at before the parser's own error, which would merely say that the handler ended the
    // parse.
    if (reader.failure()) return std::move(reader.failure());
    if (parsed.IsError()) {
        return error(MetadataErrorKind::Syntax, format("syntax error at byte %zu of %zu: %s", parsed.Offset(),
                                                       text.size(), rapidjson::GetParseError_En(parsed.Code())));
    }
    // The parser stops after one value, so anything but whitespace behind it has to be found here.
    if (!stream.at_end_after_whitespace()) {
        return error(MetadataErrorKind::Syntax, format("more than one JSON value (byte %zu of %zu)", stream.Tell(),
                                                       text.size()));
    }
    return std::nullopt;
}

}  // namespace

std::uint32_t vector_count(const Metadata& metadata) {
    // Works for both record types because each has a member n.
    return std::visit([](const auto& m) { return m.n; }, metadata);
}

std::uint32_t vector_length(const Metadata& metadata) {
    return std::visit([](const auto& m) { return m.l; }, metadata);
}

String serialize_metadata(const V1& record) {
    String text;
    // Enough for one allocation: 47 fixed characters and at most 75 digits make 122, with n, l and
    // e.v in 32 bits, e.a in 16 and the other two in 64.
    text.reserve(128);
    // Writes the object form with the tag first and the fields in the order of V1_FIELDS, without
    // whitespace.
    append(text, "{\"v\":\"1.0\",\"n\":");
    append_decimal(text, record.n);
    append(text, ",\"l\":");
    append_decimal(text, record.l);
    append(text, ",\"e\":{\"a\":");
    append_decimal(text, record.e.a);
    append(text, ",\"n\":");
    append_decimal(text, record.e.n);
    append(text, ",\"l\":");
    append_decimal(text, record.e.l);
    append(text, ",\"v\":");
    append_decimal(text, record.e.v);
    append(text, "}}");
    return text;
}

Result<Metadata, MetadataError> deserialize_metadata(Bytes text) {
    json::TextStream stream(text);
    RecordReader reader(Root::Record, stream);
    if (auto failure = read(text, reader, stream)) return err(std::move(*failure));
    return reader.record();
}

// Reads a text that is just the tag, such as "1.0" with its quotes; an object or array is refused
// as an unknown version.
Result<MetadataVersion, MetadataError> deserialize_metadata_version_tag(Bytes text) {
    json::TextStream stream(text);
    RecordReader reader(Root::Tag, stream);
    if (auto failure = read(text, reader, stream)) return err(std::move(*failure));
    return reader.version();
}

// Reads e on its own, in either form: {"a":1,"n":2,"l":3,"v":4} and [1,2,3,4] give the same
// result.
Result<ExtractionMetadata, MetadataError> deserialize_extraction_metadata(Bytes text) {
    json::TextStream stream(text);
    RecordReader reader(Root::Extraction, stream);
    if (auto failure = read(text, reader, stream)) return err(std::move(*failure));
    return reader.extraction();
}

}  // namespace quorelfxp::vectors
