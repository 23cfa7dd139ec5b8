// Runs a test body on a thread with a 1 MiB stack, so that any walk that recurses as deep as
// its data (thousands of levels, long lists) overflows and fails the test.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

inline void runWithSmallStack(const std::function<void()>& body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
    pthread_t thread;
    auto trampoline = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline,
                             const_cast<std::function<void()>*>(&body)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}
