// capacity_support.h: directories of tens of thousands of entries for the
// suites that fill the file table. They live on a tmpfs of their own in a
// private mount namespace, so they cost no disk and go with the process;
// where the kernel refuses, the test is skipped with the reason.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/Harness.h"

class TmpfsDir {
public:
    TmpfsDir() {
        static const std::string refused = EnterPrivateMountNamespace();
        why_ = refused;
        if (why_.empty() && mount("tmpfs", dir_.Path().c_str(), "tmpfs", 0, "size=256m,nr_inodes=400k") != 0)
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        mounted_ = why_.empty();
    }
    ~TmpfsDir() {
        if (mounted_) umount2(dir_.Path().c_str(), MNT_DETACH);
    }
    TmpfsDir(const TmpfsDir&) = delete;
    TmpfsDir& operator=(const TmpfsDir&) = delete;

    const std::string& Why() const { return why_; }  // empty when mounted
    const TempDir& Dir() const { return dir_; }
    std::string operator/(std::string_view name) const { return dir_ / name; }

private:
    TempDir dir_;
    std::string why_;
    bool mounted_ = false;
};

// `count` empty files (or directories) named PREFIX00001.DAT and so on in
// `dir`, made in that order, numbered from `first`.
inline void MakeEntries(const std::string& dir, const char* prefix, int count, bool directories, int first = 1) {
    for (int i = first; i < first + count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, directories ? "/%s%05d" : "/%s%05d.DAT", prefix, i);
        const std::string path = dir + name;
        if (directories) {
            mkdir(path.c_str(), 0755);
        } else {
            const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) close(fd);
        }
    }
}
