/*
 * Counts the process's threads by listing /proc/self/task, and polls that count until it stops
 * changing.
 */
#include "thread_count.h"

#include <dirent.h>

#include <chrono>
#include <thread>

namespace quorelfxp::testing {

int thread_count() {
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    int n = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n;
}

int settled_thread_count() {
    int n = thread_count();
    // Four unchanged reads in a row end the loop; 400 reads, about two seconds of sleeping, bound
    // it.
    for (int steady = 0, reads = 0; steady < 4 && reads < 400; ++reads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int m = thread_count();
        steady = m == n ? steady + 1 : 0;
        n = m;
    }
    return n;
}

}  // namespace quorelfxp::testing
