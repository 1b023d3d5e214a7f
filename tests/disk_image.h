// disk_image.h: everything below a directory as a map from relative path to
// what is there (a directory, a link and its target, or a file's size and a
// hash of its bytes), so that a test of a command that changes the disk
// accounts for every difference.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

using DiskImage = std::map<std::string, std::string>;

inline DiskImage ImageOf(const std::string& root) {
    namespace fs = std::filesystem;
    DiskImage image;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) {
            image[rel] = "link " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            image[rel] = "dir";
        } else if (!it->is_regular_file()) {
            image[rel] = "special";  // a FIFO or a device is never opened: it could block
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            image[rel] = std::to_string(bytes.str().size()) + " bytes, hash " +
                         std::to_string(std::hash<std::string>{}(bytes.str()));
        }
    }
    return image;
}

// `after` is `before` with the entries of `removed` gone and those of
// `added` (path and what is there) added; nothing else differs.
inline DiskImage Changed(DiskImage before, std::initializer_list<std::string> removed,
                         std::initializer_list<std::pair<std::string, std::string>> added = {}) {
    for (const auto& r : removed) before.erase(r);
    for (const auto& a : added) before[a.first] = a.second;
    return before;
}

// The same with all the metadata of each entry (mode, owner, link count,
// modification and change times to the nanosecond, extended attributes), a
// directory's too, so that a file made and removed again, or one touched
// without a byte changed, shows. Links are not followed.
inline DiskImage FullImageOf(const std::string& root) {
    DiskImage image = ImageOf(root);
    image[""] = "dir";
    for (auto& [rel, what] : image) {
        const std::string path = rel.empty() ? root : root + "/" + rel;
        struct stat st{};
        if (lstat(path.c_str(), &st) != 0) continue;
        what += " mode " + std::to_string(st.st_mode) + " owner " + std::to_string(st.st_uid) + ":" +
                std::to_string(st.st_gid) + " links " + std::to_string(st.st_nlink) + " mtime " +
                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " ctime " +
                std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
        char names[4096];
        const ssize_t n = llistxattr(path.c_str(), names, sizeof names);
        for (ssize_t at = 0; at < n;) {
            const std::string name(names + at);
            at += static_cast<ssize_t>(name.size()) + 1;
            char value[1024];
            const ssize_t v = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
            what += " " + name + "=" + (v < 0 ? std::string("?") : std::string(value, static_cast<std::size_t>(v)));
        }
    }
    return image;
}
