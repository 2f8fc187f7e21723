// A private installation root with its own shared pool, removed again when
// the test ends, also when it fails.
#pragma once

#include "shm/shmpool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

struct ShmRoot {
    std::string root;
    explicit ShmRoot(int size) {
        char tmpl[] = "/tmp/osishmXXXXXX";
        root = mkdtemp(tmpl);
        mkdir((root + "/mbx").c_str(), 0770);
        setenv("OSIROOT", root.c_str(), 1);
        setenv("OSISYSROOT", root.c_str(), 1);
        key_get();
        shmconf c{1, size};
        ok = shm_init(key_tab[0], &c) == 0;
    }
    ~ShmRoot() {
        shm_end(key_tab[0]);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    bool ok = false;
};

// Runs fn in a child process and answers its exit status (-1 when it did
// not exit).
template <class F> int in_child(F fn) {
    pid_t p = fork();
    if (p == 0) _exit(fn());
    int st = 0;
    waitpid(p, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
