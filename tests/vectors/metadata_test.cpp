/*
 * Checks the JSON metadata records: the exact text the writer gives, the forms the reader accepts,
 * and the error kind it reports for each refusal. Most tests hand a text to read and compare the
 * parsed record or the kind of error with the expected one. Variants of one canonical record come
 * from with_extra, which plants a value under an unknown key, and with_field, which replaces a
 * single number. The last tests read the version tag and the inner record on their own and then
 * try cut and altered texts.
 */
#include <cstdint>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "vectors/metadata.h"

using namespace quorelfxp;
using namespace quorelfxp::vectors;

namespace {

// The Bytes made here refers to the caller's characters. A version-two result points into them
// through x, so the text must outlive any use of that field.
Bytes bytes_of(std::string_view s) { return Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

auto read(std::string_view text) { return deserialize_metadata(bytes_of(text)); }

std::string text_of(const String& s) { return std::string(s.data(), s.size()); }

// The values stand in the order n, l, then a, n, l, v of e, the same order the array form of a
// record uses.
const V1 X86_64_RECORD{1, 2625, {62, 3, 875, 5}};
const std::string CANONICAL = R"({"v":"1.0","n":1,"l":2625,"e":{"a":62,"n":3,"l":875,"v":5}})";

// Two levels give "[[]]": each level is one array, and the innermost is empty.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The canonical record with one extra entry holding `value`.
std::string with_extra(const std::string& value) {
    // The value goes in without quotes, so it must carry its own when a string is meant. The
    // unknown key stands between n and l, so the reader has to find its place again after skipping
    // the value.
    return R"({"v":"1.0","n":1,"zz":)" + value + R"(,"l":2625,"e":{"a":62,"n":3,"l":875,"v":5}})";
}

// The canonical record with `field` of the top level or of e written as `value`.
std::string with_field(std::string_view field, const std::string& value) {
    // These defaults spell the canonical record. A field name that matches none of the tests below
    // leaves it unchanged, so a misspelt name would go unnoticed here.
    std::string n = "1", l = "2625", a = "62", en = "3", el = "875", ev = "5";
    if (field == "n") n = value;
    if (field == "l") l = value;
    if (field == "e.a") a = value;
    if (field == "e.n") en = value;
    if (field == "e.l") el = value;
    if (field == "e.v") ev = value;
    return R"({"v":"1.0","n":)" + n + R"(,"l":)" + l + R"(,"e":{"a":)" + a + R"(,"n":)" + en + R"(,"l":)" + el +
           R"(,"v":)" + ev + "}}";
}

}  // namespace

TEST(MetadataWriter, WritesExtractionRecordsCompactly) {
    EXPECT_EQ(text_of(serialize_metadata(X86_64_RECORD)), CANONICAL);
    struct Case {
        std::uint16_t machine;
        std::size_t length;
    };
    // Only the digits of the machine change the length: one digit for 3 gives 58 characters, two
    // for 40 and 62 give 59, and three for 183 give 60.
    for (Case c : {Case{3, 58}, Case{40, 59}, Case{62, 59}, Case{183, 60}}) {
        String text = serialize_metadata(V1{1, 2625, {c.machine, 3, 875, 5}});
        EXPECT_EQ(text.size(), c.length) << c.machine;
        EXPECT_EQ(read(text_of(text)).value(), Metadata(V1{1, 2625, {c.machine, 3, 875, 5}}));
    }
    EXPECT_EQ(text_of(serialize_metadata(V1{0, 0, {0, 0, 0, 0}})),
              R"({"v":"1.0","n":0,"l":0,"e":{"a":0,"n":0,"l":0,"v":0}})");
    // The text around the numbers takes 47 characters and the digits at their widest 10 + 10 + 5 +
    // 20 + 20 + 10 = 75, so this record has 122, within the 128 checked below.
    const V1 widest{4294967295u, 4294967295u, {65535, 18446744073709551615u, 18446744073709551615u, 4294967295u}};
    String wide = serialize_metadata(widest);
    EXPECT_LE(wide.size(), 128u);
    EXPECT_EQ(read(text_of(wide)).value(), Metadata(widest));
}

TEST(MetadataReader, AcceptsOtherFormsOfTheSameRecord) {
    const std::string deep_ignored = R"({"v":"1.0","n":1,"l":2625,"z":)" + nested_arrays(126) +
                                     R"(,"e":{"a":62,"n":3,"l":875,"v":5}})";
    // Inside e two levels are already open, so one array fewer fits than at the top: 2 + 125 =
    // 127, as 1 + 126 = 127 above.
    const std::string deep_in_e = R"({"v":"1.0","n":1,"l":2625,"e":{"a":62,"n":3,"l":875,"v":5,"z":)" +
                                  nested_arrays(125) + "}}";
    // Members may come in another order, whitespace may stand between tokens, and both the record
    // and e may be arrays with the fields by position. Values under unknown keys need only be well
    // formed: 1e400 is beyond the range of a double and is still accepted, and fields named v, n
    // or e inside such a value do not count as the record's own.
    const std::string cases[] = {
        CANONICAL,
        R"({"e":{"v":5,"l":875,"n":3,"a":62},"l":2625,"n":1,"v":"1.0"})",
        " {\t\"v\"\r:\n\"1.0\" ,\"n\" : 1 , \"l\":\t2625,\n\"e\"\r\n:{ \"a\" :62 ,\"n\":3,\"l\" :875 ,\"v\": 5 } }\n",
        R"(["1.0",1,2625,{"a":62,"n":3,"l":875,"v":5}])",
        R"({"v":"1.0","n":1,"l":2625,"e":[62,3,875,5]})",
        " [ \"1.0\" , 1 , 2625 , [ 62 , 3 , 875 , 5 ] ] ",
        // escapes are decoded before keys and the tag are compared
        R"({"\u0076":"1\u002e0","\u006e":1,"l":2625,"e":{"\u0061":62,"n":3,"l":875,"v":5}})",
        // x and y mean nothing in "1.0": any value, repeated, escaped
        R"({"x":"a\nb","x":7,"y":[],"y":"s","v":"1.0","n":1,"l":2625,"e":[62,3,875,5]})",
        // keys that differ from field names only in case are extra keys
        R"({"V":"9","N":-1,"L":{},"E":null,"v":"1.0","n":1,"l":2625,"e":{"A":1.5,"a":62,"n":3,"l":875,"v":5,"V":1}})",
        with_extra("null"), with_extra("true"), with_extra("false"), with_extra("-0"), with_extra("-1.5e-7"),
        with_extra("1e400"), with_extra("-1E+400"), with_extra("0.0000000001e-99999999999999"),
        with_extra(std::string(400, '9')), with_extra("-" + std::string(400, '1') + ".5"),
        with_extra(R"("\ud83d\ude00 \u00e9 \\ \/ \b\f\n\r\t \" \u0000")"), with_extra("\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""),
        with_extra(R"({"":{},"v":"nope","e":[1,2,3],"n":"x"})"), with_extra("[[],{},[{}]]"),
        deep_ignored, deep_in_e,
    };
    for (const std::string& text : cases) {
        auto r = read(text);
        // The streamed text is evaluated only when the check fails, so error() is not called on a
        // successful result.
        ASSERT_TRUE(r.is_ok()) << text << "\n" << text_of(r.error().message);
        EXPECT_EQ(r.value(), Metadata(X86_64_RECORD)) << text;
    }
}

TEST(MetadataReader, RefusesMalformedText) {
    const std::string canonical_then = CANONICAL;
    // Each text breaks the JSON grammar or its encoding. Many faults sit in the value of an
    // unknown key, which shows that a skipped value is still checked in full: leading zeros, lone
    // surrogates, raw control characters, and UTF-8 that is overlong, cut short, encodes a
    // surrogate or passes U+10FFFF. Texts holding a zero byte are built with an explicit length,
    // since a plain literal would end at that byte.
    const std::string cases[] = {
        "", " ", " \t\r\n",
        canonical_then + "x", canonical_then + "{}", canonical_then + CANONICAL, canonical_then + std::string(1, '\0'),
        canonical_then + " 1", canonical_then + ",", std::string(1, '\0') + CANONICAL,
        "\xEF\xBB\xBF" + CANONICAL,  // a byte-order mark is not skipped
        "\f" + CANONICAL,             // nor is any whitespace beyond the four of JSON
        CANONICAL.substr(0, CANONICAL.size() - 1),
        R"({"v":"1.0","n":1,"l":2625,"e":{"a":62,"n":3,"l":875,"v":5},})",
        R"({'v':"1.0","n":1,"l":2625,"e":[62,3,875,5]})",
        R"({v:"1.0","n":1,"l":2625,"e":[62,3,875,5]})",
        R"({"v":"1.0","n":1,"l":2625,"e":[62,3,875,5] // no comments
})",
        R"({"v":"1.0","n":1,"l":2625,"e":[62,3,875,5,]})",
        R"({"v":"1.0" "n":1,"l":2625,"e":[62,3,875,5]})",
        R"({"v":"1.0","n":1,"l":2625,"e":[62,3,875 5]})",
        with_extra("[1,]"), with_extra("nul"), with_extra("True"), with_extra("NaN"), with_extra("Infinity"),
        with_extra("-Infinity"), with_extra("--1"), with_extra("-"), with_extra("+1"), with_extra(".5"),
        with_extra("1."), with_extra("1.e5"), with_extra("1e"), with_extra("1e+"), with_extra("01"),
        with_extra("-01"), with_extra("1.5.3"), with_extra("1e5e3"), with_extra("1e5.3"), with_extra("0x10"),
        with_extra("1 2"), with_extra("0-1"), with_extra(std::string(400, '9') + "."),
        with_extra(R"("\udc00")"), with_extra(R"("\ud800")"), with_extra(R"("\ud800\u0041")"),
        with_extra(R"("\uDFFF")"), with_extra(R"("\x41")"), with_extra(R"("\u12")"), with_extra("\"a\x01\""),
        with_extra("\"a\tb\""), with_extra("\"a\x7f\xff\""), with_extra("\"\xC0\x80\""), with_extra("\"\xED\xA0\x80\""),
        with_extra("\"\xF4\x90\x80\x80\""), with_extra("\"\xE2\x82\""), with_extra("\"unterminated"),
        with_extra(std::string("\"a\0b\"", 5)), with_extra(R"({"k"})"), with_extra(R"({1:2})"),
        with_extra(R"({"\udc00":1})"), with_extra(R"({"a":1,})"), with_extra("[}"),
    };
    for (const std::string& text : cases) {
        auto r = read(text);
        EXPECT_FALSE(r.is_ok()) << text;
        // A text accepted by mistake has no error to inspect. Guarding here, where an ASSERT would
        // leave the test, lets the remaining cases run.
        if (!r.is_ok()) {
            EXPECT_EQ(r.error().kind, MetadataErrorKind::Syntax) << text << "\n" << text_of(r.error().message);
        }
    }
}

TEST(MetadataReader, RefusesRecordsThatBreakTheRecordRules) {
    struct Case {
        std::string text;
        MetadataErrorKind kind;
    };
    using K = MetadataErrorKind;
    // All of these are well-formed JSON, so the kind names the record rule that was broken. A tag
    // that is present but not a known version string is UnknownVersion even when it is a number,
    // null or an array; only an absent tag is MissingField. For the integer fields, a minus sign,
    // fraction or exponent gives InvalidNumber even if the value is whole, as in 1.0, -0 or 1e0.
    // Plain digits that are too large give OutOfRange, and anything other than a number gives
    // WrongType.
    const Case cases[] = {
        {R"("1.0")", K::WrongType}, {"1", K::WrongType}, {"true", K::WrongType}, {"null", K::WrongType},
        {"[]", K::WrongLength},
        {R"(["1.0",1,2625])", K::WrongLength},
        {R"(["1.0",1,2625,[62,3,875,5],0])", K::WrongLength},
        {R"(["2.0",1,2625,"abc",7])", K::WrongLength},
        {R"({"v":"1.0","n":1,"l":2625,"e":[62,3,875]})", K::WrongLength},
        {R"({"v":"1.0","n":1,"l":2625,"e":[62,3,875,5,0]})", K::WrongLength},
        {R"({"v":"1.0","n":1,"l":2625,"e":[]})", K::WrongLength},
        {R"({"v":"1.1","n":1,"l":2625,"e":[62,3,875,5]})", K::UnknownVersion},
        {R"({"v":"1.00","n":1,"l":2625,"e":[62,3,875,5]})", K::UnknownVersion},
        {R"({"v":"1.0 ","n":1,"l":2625,"e":[62,3,875,5]})", K::UnknownVersion},
        {R"({"v":1,"n":1,"l":2625,"e":[62,3,875,5]})", K::UnknownVersion},
        {R"({"v":null,"n":1,"l":2625,"e":[62,3,875,5]})", K::UnknownVersion},
        {R"({"v":["1.0"],"n":1,"l":2625,"e":[62,3,875,5]})", K::UnknownVersion},
        {R"([1,1,2625,[62,3,875,5]])", K::UnknownVersion},
        {R"({"v":"1.0","n":1,"l":2625,"e":[62,3,875,5],"v":"1.0"})", K::DuplicateField},
        {R"({"n":1,"l":2625,"e":[62,3,875,5]})", K::MissingField},
        {R"({"v":"1.0","N":1,"l":2625,"e":[62,3,875,5]})", K::MissingField},
        {R"({"v":"1.0","n":1,"e":[62,3,875,5]})", K::MissingField},
        {R"({"v":"1.0","n":1,"l":2625})", K::MissingField},
        {R"({"v":"1.0","n":1,"l":2625,"e":{"a":62,"n":3,"l":875}})", K::MissingField},
        {R"({"v":"1.0","n":1,"l":2625,"e":{}})", K::MissingField},
        {R"({"v":"1.0","n":1,"n":1,"l":2625,"e":[62,3,875,5]})", K::DuplicateField},
        {R"({"v":"1.0","n":1,"l":2625,"e":[62,3,875,5],"e":[62,3,875,5]})", K::DuplicateField},
        {R"({"v":"1.0","n":1,"l":2625,"e":{"a":62,"n":3,"l":875,"v":5,"a":62}})", K::DuplicateField},
        {R"({"v":"1.0","n":1,"l":2625,"e":5})", K::WrongType},
        {R"({"v":"1.0","n":1,"l":2625,"e":"[62,3,875,5]"})", K::WrongType},
        {R"({"v":"1.0","n":1,"l":2625,"e":null})", K::WrongType},
        {with_field("n", "-1"), K::InvalidNumber}, {with_field("n", "-0"), K::InvalidNumber},
        {with_field("n", "1.0"), K::InvalidNumber}, {with_field("n", "1e0"), K::InvalidNumber},
        {with_field("n", "1E3"), K::InvalidNumber}, {with_field("n", "\"1\""), K::WrongType},
        {with_field("n", "true"), K::WrongType}, {with_field("n", "[1]"), K::WrongType},
        {with_field("n", "{}"), K::WrongType}, {with_field("n", "4294967296"), K::OutOfRange},
        {with_field("n", std::string(400, '9')), K::OutOfRange}, {with_field("l", "4294967296"), K::OutOfRange},
        {with_field("l", "null"), K::WrongType}, {with_field("e.a", "65536"), K::OutOfRange},
        {with_field("e.a", "-62"), K::InvalidNumber}, {with_field("e.n", "18446744073709551616"), K::OutOfRange},
        {with_field("e.l", "99999999999999999999"), K::OutOfRange}, {with_field("e.l", "875.0"), K::InvalidNumber},
        {with_field("e.v", "4294967296"), K::OutOfRange}, {with_field("e.v", "\"5\""), K::WrongType},
    };
    for (const Case& c : cases) {
        auto r = read(c.text);
        ASSERT_FALSE(r.is_ok()) << c.text;
        // Only the kind is fixed. The wording of the message may change, as long as there is one.
        EXPECT_EQ(r.error().kind, c.kind) << c.text << "\n" << text_of(r.error().message);
        EXPECT_FALSE(r.error().message.empty());
    }
}

TEST(MetadataReader, ReadsEveryFieldToTheEndOfItsRange) {
    struct Case {
        const char* field;
        const char* value;
    };
    // Apart from the zero, each value is the largest its field can hold: 32 bits for n, l and e.v,
    // 16 bits for e.a, and 64 bits for e.n and e.l. A reader passing such numbers through a double
    // would lose the low digits of the 64-bit ones.
    for (Case c : {Case{"n", "4294967295"}, Case{"n", "0"}, Case{"l", "4294967295"}, Case{"e.a", "65535"},
                   Case{"e.n", "18446744073709551615"}, Case{"e.l", "18446744073709551615"},
                   Case{"e.v", "4294967295"}}) {
        auto r = read(with_field(c.field, c.value));
        ASSERT_TRUE(r.is_ok()) << c.field << " " << c.value;
    }
    // The loop above checks acceptance alone; this record checks that the values arrive intact.
    // The zeros beside the maxima would expose n and l being exchanged, in the record or in e.
    auto r = read(R"({"v":"1.0","n":4294967295,"l":0,"e":{"a":65535,"n":18446744073709551615,"l":0,"v":4294967295}})");
    EXPECT_EQ(r.value(), Metadata(V1{4294967295u, 0, {65535, 18446744073709551615u, 0, 4294967295u}}));
}

TEST(MetadataReader, NestingLimitHoldsInsideIgnoredValues) {
    // The record is level 1, so an extra value may open 126 more levels.
    auto at_top = [](std::size_t levels) {
        return R"({"v":"1.0","n":1,"l":2625,"e":[62,3,875,5],"z":)" + nested_arrays(levels) + "}";
    };
    auto inside_e = [](std::size_t levels) {
        return R"({"v":"1.0","n":1,"l":2625,"e":{"a":62,"n":3,"l":875,"v":5,"z":)" + nested_arrays(levels) + "}}";
    };
    EXPECT_TRUE(read(at_top(126)).is_ok());
    // The 127 arrays and the record itself make 128 levels, one past the limit.
    EXPECT_EQ(read(at_top(127)).error().kind, MetadataErrorKind::TooDeep);
    EXPECT_TRUE(read(inside_e(125)).is_ok());
    EXPECT_EQ(read(inside_e(126)).error().kind, MetadataErrorKind::TooDeep);
    // Far deeper than the limit stays cheap and does not exhaust the stack.
    EXPECT_EQ(read(with_extra(std::string(1000000, '['))).error().kind, MetadataErrorKind::TooDeep);
    // These objects are never closed, so the text is malformed as well as deep. The depth must be
    // noticed on the way in, before the reader gets to the place where the syntax fails.
    std::string objects;
    for (int i = 0; i < 200; ++i) objects += R"({"k":)";
    EXPECT_EQ(read(with_extra(objects)).error().kind, MetadataErrorKind::TooDeep);
}

TEST(MetadataReader, ReadsVersionTwoRecords) {
    const std::string text = R"({"v":"2.0","n":1,"l":2625,"x":"abc","y":7,"e":{"a":62,"n":3,"l":875,"v":5}})";
    auto r = read(text);
    ASSERT_TRUE(r.is_ok()) << text_of(r.error().message);
    // std::get throws if the variant holds another alternative, so this line also checks that the
    // tag selected V2.
    const V2& v2 = std::get<V2>(r.value());
    EXPECT_EQ(v2.n, 1u);
    EXPECT_EQ(v2.l, 2625u);
    EXPECT_EQ(v2.x, "abc");
    EXPECT_EQ(v2.x.data(), text.data() + text.find("abc"));  // refers to the text, no copy
    EXPECT_EQ(v2.y, 7u);
    EXPECT_EQ(v2.e, (ExtractionMetadata{62, 3, 875, 5}));
    EXPECT_EQ(vector_count(r.value()), 1u);
    EXPECT_EQ(vector_length(r.value()), 2625u);

    // In the array form x and y stand between l and e, which makes six elements where version one
    // has four.
    auto arrays = read(R"(["2.0",2,3,"",4294967295,[1,2,3,4]])");
    ASSERT_TRUE(arrays.is_ok());
    EXPECT_EQ(arrays.value(), Metadata(V2{2, 3, "", 4294967295u, {1, 2, 3, 4}}));
    // With the tag last, the reader meets x and y before it can know whether the version has such
    // fields, and must still deliver them.
    auto tag_last = read(R"({"e":[1,2,3,4],"y":0,"x":"q","l":3,"n":2,"v":"2.0"})");
    EXPECT_EQ(tag_last.value(), Metadata(V2{2, 3, "q", 0, {1, 2, 3, 4}}));

    using K = MetadataErrorKind;
    struct Case {
        const char* text;
        MetadataErrorKind kind;
    };
    for (Case c : {Case{R"({"v":"2.0","n":1,"l":2625,"x":"a\nb","y":7,"e":[62,3,875,5]})", K::WrongType},
                   Case{R"({"x":"\u0061","v":"2.0","n":1,"l":2625,"y":7,"e":[62,3,875,5]})", K::WrongType},
                   Case{R"(["2.0",1,2625,"a\/b",7,[62,3,875,5]])", K::WrongType},
                   Case{R"({"v":"2.0","n":1,"l":2625,"x":1,"y":7,"e":[62,3,875,5]})", K::WrongType},
                   Case{R"({"v":"2.0","n":1,"l":2625,"x":["abc"],"y":7,"e":[62,3,875,5]})", K::WrongType},
                   Case{R"({"y":-7,"v":"2.0","n":1,"l":2625,"x":"abc","e":[62,3,875,5]})", K::InvalidNumber},
                   Case{R"({"v":"2.0","n":1,"l":2625,"x":"abc","y":4294967296,"e":[62,3,875,5]})", K::OutOfRange},
                   Case{R"({"v":"2.0","n":1,"l":2625,"x":"abc","e":[62,3,875,5]})", K::MissingField},
                   Case{R"({"v":"2.0","n":1,"l":2625,"y":7,"e":[62,3,875,5]})", K::MissingField},
                   Case{R"({"v":"2.0","n":1,"l":2625,"x":"abc","x":"abc","y":7,"e":[62,3,875,5]})", K::DuplicateField},
                   Case{R"({"y":7,"v":"2.0","n":1,"l":2625,"x":"abc","y":7,"e":[62,3,875,5]})", K::DuplicateField},
                   Case{R"(["2.0",1,2625,[62,3,875,5]])", K::WrongType}}) {
        auto bad = read(c.text);
        ASSERT_FALSE(bad.is_ok()) << c.text;
        EXPECT_EQ(bad.error().kind, c.kind) << c.text << "\n" << text_of(bad.error().message);
    }
}

TEST(MetadataReader, ReadsTheTagAndTheExtractionMetadataOnTheirOwn) {
    EXPECT_EQ(deserialize_metadata_version_tag(bytes_of(R"("1.0")")).value(), MetadataVersion::V1);
    EXPECT_EQ(deserialize_metadata_version_tag(bytes_of(" \"2\\u002e0\"\n")).value(), MetadataVersion::V2);
    // An array around the tag is refused, although a whole record may be written as an array, and
    // nothing but whitespace may follow the string.
    for (const char* bad : {R"("1.1")", "1", "null", R"(["1.0"])", "", R"("1.0" "1.0")", R"("1.0)"}) {
        EXPECT_FALSE(deserialize_metadata_version_tag(bytes_of(bad)).is_ok()) << bad;
    }
    const ExtractionMetadata x86_64{62, 3, 875, 5};
    EXPECT_EQ(deserialize_extraction_metadata(bytes_of(R"({"a":62,"n":3,"l":875,"v":5})")).value(), x86_64);
    EXPECT_EQ(deserialize_extraction_metadata(bytes_of(R"({"v":5,"z":[{}],"l":875,"n":3,"a":62})")).value(), x86_64);
    EXPECT_EQ(deserialize_extraction_metadata(bytes_of("[62, 3, 875, 5]")).value(), x86_64);
    // The inner record read alone keeps the rules it has inside a full one: exact array length, no
    // missing or repeated field, values within range, and no text after its end.
    for (const char* bad : {"[62,3,875]", "[62,3,875,5,5]", R"({"a":62,"n":3,"l":875})", "62", R"({"a":62,"n":3,"l":875,"v":5,"n":3})",
                            R"({"a":65536,"n":3,"l":875,"v":5})", "[62,3,875,5]x"}) {
        EXPECT_FALSE(deserialize_extraction_metadata(bytes_of(bad)).is_ok()) << bad;
    }
}

TEST(MetadataReader, EveryPrefixAndByteChangeOfARecordIsJudgedSafely) {
    // Run under the sanitizers, this shows that no malformed text reads outside it.
    const std::string texts[] = {
        CANONICAL,
        R"({"v":"2.0","n":1,"l":2,"x":"abc","y":7,"e":[1,2,3,4],"z":[-1.5e+400,"\u00e9\ud83d\ude00",{"k":null}]})",
    };
    // Mostly characters that carry meaning in JSON, so that a change can open, close or split a
    // token. The zero byte and 0xFF may not appear raw in any JSON text.
    const char replacements[] = {'\0', ' ', '"', '\\', '-', '0', '9', '.', 'e', '[', ']', '{', '}', ',', ':', 'u', '\xff'};
    for (const std::string& text : texts) {
        // n stops short of the full length, so each prefix lacks at least the final brace and none
        // can be a complete record.
        for (std::size_t n = 0; n < text.size(); ++n) {
            EXPECT_FALSE(read(text.substr(0, n)).is_ok()) << n;
        }
        for (std::size_t i = 0; i < text.size(); ++i) {
            for (char c : replacements) {
                // The result is not checked below, because some changes leave a valid record: n
                // may turn from 1 into 9, or a character may be replaced by itself.
                std::string changed = text;
                changed[i] = c;
                (void)read(changed);
            }
        }
    }
}
