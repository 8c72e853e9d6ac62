#include "predict/shared_booster.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "support/alloc.h"
#include "support/failure.h"

namespace quorelfxp::predict {

namespace {

// Never destroyed: the booster and the mutex last until the process ends, so
// no exit-time destructor can race a prediction still running on another thread.
alignas(SharedBooster) unsigned char shared_booster_storage[sizeof(SharedBooster)];
SharedBooster* SHARED_BOOSTER = nullptr;

pthread_once_t shared_booster_once = PTHREAD_ONCE_INIT;
bool shared_booster_creation_failed = false;  // written once, inside the once-only call
// Set on the thread whose creation failed, whose report is already written.
thread_local bool creation_failed_on_this_thread = false;

void check_pthread(int rc, const char* call) {
    if (rc != 0) {
        fail(format("%s failed while creating the shared booster: %s (os error %d)", call,
                    std::strerror(rc), rc));
    }
}

// pthread_once must not be left by an exception: a failure is recorded
// (its report is already written) and raised again by every caller.
extern "C" void init_shared_booster_shim() {
    try {
        init_shared_booster();
    } catch (const InternalFailure&) {
        shared_booster_creation_failed = true;
        creation_failed_on_this_thread = true;
    }
}

SharedBooster& shared_booster() {
    pthread_once(&shared_booster_once, init_shared_booster_shim);
    if (shared_booster_creation_failed) {
        if (std::exchange(creation_failed_on_this_thread, false)) {
            // The creating call leaves with its own failure, reported once.
            throw InternalFailure(String("the shared booster could not be created"));
        }
        fail("the shared booster is unavailable: its once-only initialisation failed");
    }
    return *SHARED_BOOSTER;
}

}  // namespace

void init_shared_booster() {
    auto* mutex = static_cast<pthread_mutex_t*>(std::calloc(1, sizeof(pthread_mutex_t)));
    if (mutex == nullptr) {
        allocation_failed(sizeof(pthread_mutex_t));
    }
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc == 0) {
        rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
        if (rc == 0) {
            rc = pthread_mutex_init(mutex, &attr);
            pthread_mutexattr_destroy(&attr);
            if (rc != 0) {
                std::free(mutex);
                check_pthread(rc, "pthread_mutex_init");
            }
        } else {
            pthread_mutexattr_destroy(&attr);
            std::free(mutex);
            check_pthread(rc, "pthread_mutexattr_settype");
        }
    } else {
        std::free(mutex);
        check_pthread(rc, "pthread_mutexattr_init");
    }
    SHARED_BOOSTER = new (shared_booster_storage) SharedBooster{mutex, false, std::nullopt};
}

SharedBoosterLock::SharedBoosterLock()
    : slot_(shared_booster()), unwinding_at_lock_(std::uncaught_exceptions()) {
    // A normal mutex: the result is not examined, and a thread never relocks.
    (void)pthread_mutex_lock(slot_.lock);
    if (slot_.poisoned) {
        (void)pthread_mutex_unlock(slot_.lock);
        fail("the shared booster's lock is poisoned: an earlier prediction failed while holding it");
    }
}

SharedBoosterLock::~SharedBoosterLock() {
    if (std::uncaught_exceptions() > unwinding_at_lock_) {
        slot_.poisoned = true;
    }
    (void)pthread_mutex_unlock(slot_.lock);
}

Result<const Booster*, XgboostError> SharedBoosterLock::booster(ModelImageSource image) {
    if (!slot_.booster.has_value()) {
        auto created = Booster::create();
        if (!created.is_ok()) {
            return err(std::move(created.error()));
        }
        Booster booster = std::move(created).value();
        // Evaluation stays on the calling thread: the library's default is a
        // thread pool, and this system starts no threads.
        auto configured = booster.set_param("nthread", "1");
        if (!configured.is_ok()) {
            return err(std::move(configured.error()));  // the new booster is released
        }
        auto loaded = booster.load_model_from_buffer(image());
        if (!loaded.is_ok()) {
            return err(std::move(loaded.error()));  // the new booster is released
        }
        slot_.booster.emplace(std::move(booster));
    }
    return &*slot_.booster;
}

}  // namespace quorelfxp::predict
