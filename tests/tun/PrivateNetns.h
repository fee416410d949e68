// Runs a test body on a thread of its own inside fresh network and mount
// namespaces, so that interfaces, routes and rules it makes vanish with the
// thread and never touch the machine's. Needs root.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

inline void inPrivateNetns(const std::function<void()>& body) {
  std::thread thread([&] {
    // Network and mount namespaces are per thread; the thread's children
    // (the `ip` commands) inherit them.
    ASSERT_EQ(unshare(CLONE_NEWNET | CLONE_NEWNS), 0) << "unshare needs root";
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    // /sys shows the namespace's own interfaces once mounted anew.
    if (umount2("/sys", MNT_DETACH) == 0) mount("sysfs", "/sys", "sysfs", 0, nullptr);
    body();
  });
  thread.join();
}

