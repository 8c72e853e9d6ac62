// The failure guard: internal failures become InternalError with a report;
// anything else, and a failure while another unwinds, ends the process.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/guard.h"
#include "support/alloc.h"
#include "support/failure.h"
#include "support/status.h"

namespace qx = quorelfxp;
using ::testing::HasSubstr;

// The guard returns the number behind the status enum, which is why the results are compared with
// 5 and 6.
TEST(Guard, PassesStatusesThrough) {
    EXPECT_EQ(qx::api::run_guarded<qx::FxStatus>([] { return qx::FxStatus::UnsupportedMachine; }), 5u);
    EXPECT_EQ(qx::api::run_guarded<qx::PredictStatus>([] { return qx::PredictStatus::PredictionFailure; }), 6u);
}

TEST(Guard, InternalFailureBecomesInternalErrorWithReport) {
    ::testing::internal::CaptureStderr();
    // The failed check leaves the lambda by exception, so the Success below it is not reached and
    // the 1 comes from the guard.
    auto status = qx::api::run_guarded<qx::FxStatus>([]() -> qx::FxStatus {
        qx::check(false, "assertion failed: index < 619");
        return qx::FxStatus::Success;
    });
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1u);
    EXPECT_THAT(report, HasSubstr("assertion failed: index < 619"));
    // The report names the source file of the failing check, here this test file, followed by a
    // colon.
    EXPECT_THAT(report, HasSubstr("tests/api/guard_test.cpp:"));
    EXPECT_THAT(report, HasSubstr("thread '"));
}

TEST(Guard, HintLineOnlyOnFirstFailure) {
    // The lambda inside has no return statement, so its return type must be written out; otherwise
    // it would be deduced as void.
    auto once = [] {
        ::testing::internal::CaptureStderr();
        (void)qx::api::run_guarded<qx::FxStatus>([]() -> qx::FxStatus { qx::fail("boom"); });
        return ::testing::internal::GetCapturedStderr();
    };
    once();  // whichever test ran first has used the hint up by now
    EXPECT_THAT(once(), ::testing::Not(HasSubstr(qx::BACKTRACE_VARIABLE)));
}

TEST(Guard, ReleasesEverythingOnTheWayOut) {
    // The sanitizer build reports a leak if the vector survived the failure.
    ::testing::internal::CaptureStderr();
    // The message is formatted from held.size() while the vector is alive; unwinding then destroys
    // it before the guard returns.
    auto status = qx::api::run_guarded<qx::FxStatus>([]() -> qx::FxStatus {
        qx::Vec<int> held(1000, 7);
        qx::fail(qx::format("equality assertion failed: left %zu, right %d", held.size(), 3));
    });
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("left 1000, right 3"));
    EXPECT_EQ(status, 1u);
}

using GuardDeathTest = ::testing::Test;

// Death tests run their statement in a child process, so the test program survives. GoogleTest
// runs suites whose names end in DeathTest before the others, ahead of tests that may start
// threads.
TEST_F(GuardDeathTest, ForeignExceptionEndsTheProcess) {
    EXPECT_DEATH((void)qx::api::run_guarded<qx::FxStatus>([]() -> qx::FxStatus {
                     // The guard turns only the library's own failure type into a status. A
                     // standard exception from inside the library is taken as unexpected and is
                     // fatal.
                     throw std::runtime_error("not ours");
                 }),
                 "unexpected exception reached the library boundary");
}

struct FailsWhenDestroyed {
    // Destructors are noexcept by default, and noexcept(false) lifts that for the failure raised
    // here. The object is destroyed while "first failure" unwinds, so two failures overlap.
    ~FailsWhenDestroyed() noexcept(false) { qx::fail("second failure"); }
};

TEST_F(GuardDeathTest, SecondFailureWhileUnwindingEndsTheProcess) {
    // In the expected text, (.|\n)* spans the lines between the two messages, since a dot need not
    // match a newline.
    EXPECT_DEATH((void)qx::api::run_guarded<qx::FxStatus>([]() -> qx::FxStatus {
                     FailsWhenDestroyed d;
                     qx::fail("first failure");
                 }),
                 "second failure(.|\n)*fatal: internal failure while unwinding");
}

// A caller may reach the library from a destructor while its own exception
// unwinds; only a failure during the unwinding of one of ours is fatal.
struct CallsTheLibraryWhenDestroyed {
    // Points to a variable outside the try block, because the result is read after this object is
    // gone.
    std::uint32_t* status;
    // The guard absorbs the failure inside the destructor, so nothing escapes while the caller's
    // exception is in flight.
    ~CallsTheLibraryWhenDestroyed() {
        *status = qx::api::run_guarded<qx::FxStatus>([]() -> qx::FxStatus {
            qx::fail("assertion failed: !buffer.is_null()");
        });
    }
};

TEST_F(GuardDeathTest, CallerUnwindingItsOwnExceptionStillGetsInternalError) {
    EXPECT_EXIT(
        {
            std::uint32_t status = 0;
            try {
                // The throw destroys this object before the handler is entered, so status is
                // already set when it is tested. It starts at 0, and the child exits with 2 unless
                // the guard delivered 1.
                CallsTheLibraryWhenDestroyed caller{&status};
                throw std::runtime_error("the caller's own");
            } catch (const std::runtime_error&) {
            }
            std::_Exit(status == 1 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "assertion failed: !buffer.is_null");
}

TEST_F(GuardDeathTest, BacktraceWhenAsked) {
    // The variable is set in the child only and does not leak into other tests. The guard itself
    // returns normally, so the abort supplies the death that the macro requires.
    EXPECT_DEATH(
        {
            setenv(qx::BACKTRACE_VARIABLE, "1", 1);
            (void)qx::api::run_guarded<qx::FxStatus>([]() -> qx::FxStatus { qx::fail("traced"); });
            std::abort();
        },
        "traced\nbacktrace:");
}

TEST_F(GuardDeathTest, AllocationFailureEndsTheProcessWithItsMessage) {
    // The ^ requires the message to be the first thing on stderr. The second case asks for 2^59
    // doubles of 8 bytes, which is 2^62 = 4611686018427387904 bytes.
    EXPECT_DEATH(qx::allocation_failed(12345), "^memory allocation of 12345 bytes failed\n");
    EXPECT_DEATH(
        {
            qx::Vec<double> v;
            v.reserve(std::size_t{1} << 59);
        },
        "memory allocation of 4611686018427387904 bytes failed");
}
