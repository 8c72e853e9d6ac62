// SHARED_BOOSTER: the one process-wide slot of the loaded tree model. Created
// on the first prediction and never destroyed; its lock serialises every use
// of the booster, and an internal failure inside the lock poisons it for good.
#pragma once

#include <optional>
#include <pthread.h>
#include <utility>

#include "predict/binding.h"
#include "support/bytes.h"
#include "support/result.h"

namespace quorelfxp::predict {

struct SharedBooster {
    pthread_mutex_t* lock;          // a normal mutex in storage of its own
    bool poisoned;                  // read and written only with the lock held
    std::optional<Booster> booster;
};

// The model image to load into an empty slot; called only when loading.
using ModelImageSource = Bytes (*)();

// Creates the slot's contents; run once, by the once-only initialisation.
void init_shared_booster();

// Holds the lock of SHARED_BOOSTER for one prediction: makes sure the slot
// exists, locks it and refuses a poisoned lock. Leaving the scope through an
// internal failure raised while the lock was held poisons it.
class SharedBoosterLock {
public:
    SharedBoosterLock();
    ~SharedBoosterLock();
    SharedBoosterLock(const SharedBoosterLock&) = delete;
    SharedBoosterLock& operator=(const SharedBoosterLock&) = delete;

    // The slot's booster, created and loaded from image() if the slot is
    // empty; valid while the lock is held. A failed creation or load leaves
    // the slot empty.
    Result<const Booster*, XgboostError> booster(ModelImageSource image);

private:
    SharedBooster& slot_;
    int unwinding_at_lock_;
};

// Runs work(booster) with the lock held, after loading the model if needed.
template <class Work>
auto with_shared_booster(ModelImageSource image, Work&& work) -> decltype(work(std::declval<const Booster&>())) {
    SharedBoosterLock lock;
    auto booster = lock.booster(image);
    if (!booster.is_ok()) {
        return err(std::move(booster.error()));
    }
    return work(*booster.value());
}

}  // namespace quorelfxp::predict
