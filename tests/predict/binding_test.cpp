// The wrapper layer and the binding: result codes, error texts, the decoding
// of the library's last-error text and the communication-layer hooks.
#include <cxxabi.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "predict/binding.h"
#include "predict/model_image.h"

namespace qx = quorelfxp;
namespace qp = quorelfxp::predict;

namespace {

// Copying by data and size keeps an embedded NUL from cutting the text short, and the returned
// std::string outlives the local qx::String.
std::string text_of(const qp::XgboostError& e) {
    qx::String t = qp::xgboost_error_text(e);
    return std::string(t.data(), t.size());
}

std::string str(const qx::String& s) { return std::string(s.data(), s.size()); }

// The internal failure's message, or a note that none was raised.
template <class F>
std::string internal_failure_of(F&& f) {
    // Exceptions of other types are not caught here; they leave the helper and fail the calling
    // test.
    try {
        f();
    } catch (const qx::InternalFailure& failure) {
        return str(failure.message());
    }
    return "<no internal failure>";
}

// The rest of `text` after a log prefix "[hh:mm:ss] <file>:<line>: ", or
// "<no prefix>" when it does not start with one.
std::string after_log_prefix(const std::string& text, const std::string& file) {
    const std::string bad = "<no prefix>";
    // In this pattern "d" accepts a decimal digit and the other characters must match exactly. It
    // has 11 characters, counting the trailing space.
    const char* clock = "[dd:dd:dd] ";
    // This must come before the loop, which indexes text[0] to text[10]. An empty message ends
    // here as well.
    if (text.size() < 11) return bad;
    for (std::size_t i = 0; i < 11; ++i) {
        // The cast matters because std::isdigit is undefined for a negative char, which a
        // non-ASCII byte can be.
        if (clock[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != clock[i]) return bad;
    }
    std::size_t at = 11;
    // With an empty file name the location is not checked, and a file and line that follow the
    // clock stay in the result. With "f.cc", the text "[12:34:56] f.cc:7: x" moves `at` from 11 to
    // 16 past "f.cc:", to 17 past the digit and to 19 past ": ", leaving "x".
    if (!file.empty()) {
        if (text.compare(at, file.size() + 1, file + ":") != 0) return bad;
        at += file.size() + 1;
        const std::size_t digits = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        // `at == digits` means that no line number stood after the colon.
        if (at == digits || text.compare(at, 2, ": ") != 0) return bad;
        at += 2;
    }
    return text.substr(at);
}

const std::string WRAPPER = "cpp-wrapper/cpp-wrapper.cpp";

// "Stack trace:\n" and frame lines "  [bt] ...\n", as the library formats them.
bool is_stack_trace(const std::string& text) {
    // rfind with position 0 can match at the very start alone, so this is a starts-with test.
    if (text.rfind("Stack trace:\n", 0) != 0) return false;
    // The header "Stack trace:\n" is 13 characters long, so the first frame starts here.
    std::size_t at = 13;
    int frames = 0;
    while (at < text.size()) {
        if (text.compare(at, 7, "  [bt] ") != 0) return false;
        const std::size_t end = text.find('\n', at);
        // A last frame without its newline counts as malformed. The hook test relies on this when
        // it strips one final newline.
        if (end == std::string::npos) return false;
        at = end + 1;
        ++frames;
    }
    // A bare header with no frame under it is refused.
    return frames > 0;
}

std::string demangled(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as the deleter. On failure it
    // returns null, which free accepts.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    // The status is tested first because a std::string must not be built from a null pointer.
    return status == 0 ? std::string(name.get()) : std::string(type.name());
}

// A legacy-format model cut off after its objective and booster names.
std::vector<std::uint8_t> header_only_model(const std::string& objective) {
    std::vector<std::uint8_t> b(136, 0);
    // These are the low two bytes of a little-endian count: 0x036C is 3 * 256 + 108 = 876.
    b[4] = 0x6C;  // 876 features
    b[5] = 0x03;
    // A string is stored as an eight-byte length, low byte first, then its characters without a
    // terminator. "gbtree" becomes 06, seven zero bytes and six letters.
    auto put_string = [&](const std::string& s) {
        std::uint64_t n = s.size();
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        b.insert(b.end(), s.begin(), s.end());
    };
    put_string(objective);
    put_string("gbtree");
    return b;
}

}  // namespace

TEST(Wrapper, MapsReturnValuesAndCatchesEveryException) {
    using qp::wrapper::call_catching;
    EXPECT_EQ(call_catching([] { return 0; }), 0);
    EXPECT_EQ(call_catching([] { return -1; }), 1);
    EXPECT_EQ(call_catching([] { return 5; }), 2);
    // A returned 1 must not come through as code 1, which is the result for -1; like 5 it becomes
    // 2.
    EXPECT_EQ(call_catching([] { return 1; }), 2);
    EXPECT_EQ(call_catching([]() -> int { throw std::bad_alloc(); }), 3);
    EXPECT_EQ(call_catching([]() -> int { throw std::runtime_error("x"); }), 3);
    // An int is not a std::exception, so a handler for that base class alone would let it escape.
    EXPECT_EQ(call_catching([]() -> int { throw 42; }), 3);
}

TEST(XgbErrorFromCode, MapsCodesToResults) {
    EXPECT_TRUE(qp::xgb_error_from_code(0).is_ok());
    auto without_info = qp::xgb_error_from_code(2);
    // The assertion is fatal because error() is read next, which needs a failed result.
    ASSERT_FALSE(without_info.is_ok());
    EXPECT_EQ(text_of(without_info.error()), "xgboost failure (no further information)");
    auto thrown = qp::xgb_error_from_code(3);
    ASSERT_FALSE(thrown.is_ok());
    EXPECT_EQ(text_of(thrown.error()), "xgboost threw an exception (failed an internal assertion)");
}

TEST(XgbErrorFromCode, OtherCodesAreInternalFailures) {
    // -1 is a value that a wrapped call may return, but it is not one of the codes that
    // call_catching hands on.
    for (int code : {4, -1, 100}) {
        EXPECT_EQ(internal_failure_of([&] { (void)qp::xgb_error_from_code(code); }),
                  "internal error: entered unreachable code: invalid return value from wrapper "
                  "function")
            << code;
    }
}

TEST(XgbErrorFromCode, FetchesTheLibrarysLastErrorAsUtf8) {
    auto booster = qp::Booster::create();
    ASSERT_TRUE(booster.is_ok());
    // The library names the unknown objective in its message, invalid byte and all.
    auto model = header_only_model("bin\xFFry:logistic");
    auto loaded = booster.value().load_model_from_buffer(model);
    ASSERT_FALSE(loaded.is_ok());
    ASSERT_EQ(loaded.error().kind, qp::XgboostErrorKind::Failure);
    const std::string text = text_of(loaded.error());
    ASSERT_EQ(text.rfind("xgboost failure: ", 0), 0u) << text;
    // "xgboost failure: " is 17 characters long. The empty file name accepts whatever source
    // location the library wrote.
    EXPECT_NE(after_log_prefix(text.substr(17), ""), "<no prefix>") << text;
    // The lone 0xFF must have become U+FFFD, which is EF BF BD in UTF-8, with the text on both
    // sides of it kept.
    EXPECT_NE(text.find("bin\xEF\xBF\xBDry:logistic"), std::string::npos) << text;
}

TEST(Booster, LoadOfATruncatedImageFailsWithTheLibrarysText) {
    auto booster = qp::Booster::create();
    ASSERT_TRUE(booster.is_ok());
    qx::Bytes image = qp::embedded_model_image();
    auto loaded = booster.value().load_model_from_buffer(image.first(image.size() / 2));
    ASSERT_FALSE(loaded.is_ok());
    ASSERT_EQ(loaded.error().kind, qp::XgboostErrorKind::Failure);
    const std::string text = text_of(loaded.error());
    ASSERT_EQ(text.rfind("xgboost failure: ", 0), 0u) << text;
    EXPECT_NE(after_log_prefix(text.substr(17), ""), "<no prefix>") << text;
}

TEST(DMatrix, ZeroRowsIsAnInternalFailure) {
    // from_dense gets just the values and a row count, so the column count has to come from a
    // division by that row count.
    std::vector<float> none;
    EXPECT_EQ(internal_failure_of([&] { (void)qp::DMatrix::from_dense(none, 0); }),
              "attempt to divide by zero");
}

TEST(Utf8, ReplacesEachMaximalInvalidSubpartOnce) {
    const std::string R = "\xEF\xBF\xBD";
    // In the last case E1 80, E2, F0 91 92 and F1 BF are each a sequence broken off early, giving
    // four replacements before "A". In E0 80 AF the 80 cannot follow E0, so the three bytes are
    // replaced one by one. The literal after \xFF is split because "b" would be read as another
    // hex digit.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},                       // é t é
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                       // U+1F600
        {"\xE2\x82", R},                                                // truncated 3-byte: one
        {"\xE2\x82" "x", R + "x"},
        {"\xF0\x9F\x98", R},                                            // truncated 4-byte: one
        {"\x80\x80", R + R},                                            // lone continuations
        {"\xC0\xAF", R + R},                                            // overlong lead
        {"\xE0\x80\xAF", R + R + R},                                    // overlong 3-byte
        {"\xED\xA0\x80", R + R + R},                                    // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},                            // above U+10FFFF
        {"\xF5\x80", R + R},
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", R + R + R + R + "A"},  // Unicode's example
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(qp::decode_utf8_lossy(c.in)), c.out) << c.in;
    }
}

TEST(RabitHooks, AssertAndCheckThrowTheLibrarysErrorWithPrefixAndStackTrace) {
    struct Hook {
        void (*fn)(const char*);
        const char* label;
    } hooks[] = {{xgb_wrapper_rabit_assert, "AssertError: "},
                 {xgb_wrapper_rabit_check, "CheckError: "}};
    for (const Hook& hook : hooks) {
        // Both stay empty if the hook returns without throwing, and the type check below then
        // fails.
        std::string what, type;
        try {
            hook.fn("read can not have position excceed buffer length");
        } catch (const std::exception& e) {
            what = e.what();
            // typeid on a reference to a polymorphic class gives the type that was thrown, not
            // std::exception.
            type = demangled(typeid(e));
        }
        EXPECT_EQ(type, "dmlc::Error");
        const std::string head = std::string(hook.label) +
                                 "read can not have position excceed buffer length\n\n";
        const std::string rest = after_log_prefix(what, WRAPPER);
        // This is fatal because back() and the substr below rely on `rest` starting with the whole
        // head.
        ASSERT_EQ(rest.rfind(head, 0), 0u) << what;
        ASSERT_EQ(rest.back(), '\n') << what;
        // The message is head, trace and one more newline. Dropping that last character must still
        // leave a trace whose final frame ends in its own newline.
        EXPECT_TRUE(is_stack_trace(rest.substr(head.size(), rest.size() - head.size() - 1))) << what;
    }
}

TEST(RabitHooks, NullTextStopsTheMessageAfterTheLabel) {
    std::string what;
    try {
        xgb_wrapper_rabit_check(nullptr);
    } catch (const std::exception& e) {
        what = e.what();
    }
    // Exact equality shows that neither the blank line nor a stack trace follows the label.
    EXPECT_EQ(after_log_prefix(what, WRAPPER), "CheckError: ") << what;
}

TEST(RabitHooks, PrintWritesOneLogLine) {
    testing::internal::CaptureStderr();
    xgb_wrapper_rabit_print("tracker says hello");
    xgb_wrapper_rabit_print(nullptr);
    const std::string out = testing::internal::GetCapturedStderr();
    const std::size_t first_end = out.find('\n');
    ASSERT_NE(first_end, std::string::npos) << out;
    // The + 1 keeps the newline, so the line ending is compared too.
    EXPECT_EQ(after_log_prefix(out.substr(0, first_end + 1), WRAPPER), "tracker says hello\n") << out;
    // The rest must be exactly one prefixed empty line: null text still logs a line, and no third
    // one follows.
    EXPECT_EQ(after_log_prefix(out.substr(first_end + 1), WRAPPER), "\n") << out;
}
