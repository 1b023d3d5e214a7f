// tree_support.h: what a file command did to the disk, as the differences
// between two snapshots of real directory trees. A snapshot holds every
// entry below a directory (links not followed) with its kind, a hash of its
// contents, its size, link target, permission bits, owner, modification
// time (files), extended attributes and inode, so that a test can account
// for every file that changed and see that nothing else did.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace treetest {

namespace fs = std::filesystem;

struct EntryState {
    char Kind = '?';        // f file, d directory, l link, p FIFO, other '?'
    uint64_t Hash = 0;      // FNV-1a of the contents (files), of the target (links)
    int64_t Size = 0;
    unsigned Mode = 0;      // permission bits
    uint64_t Inode = 0;
    unsigned Uid = 0, Gid = 0;
    int64_t MtimeNs = 0;    // files only
    uint64_t Xattrs = 0;    // FNV-1a of every extended attribute, name and value
    bool operator==(const EntryState& o) const {
        return Kind == o.Kind && Hash == o.Hash && Size == o.Size && Mode == o.Mode && Inode == o.Inode &&
               Uid == o.Uid && Gid == o.Gid && MtimeNs == o.MtimeNs && Xattrs == o.Xattrs;
    }
};

using Snapshot = std::map<std::string, EntryState>;  // path below the root -> state

inline uint64_t Fnv(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The whole file in one string, read in large blocks (the fixtures of the
// copy tests run to hundreds of MiB, hashed several times a test).
inline std::string Contents(const std::string& path) {
    std::string data;
    std::ifstream in(path, std::ios::binary);
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) data.append(block, static_cast<std::size_t>(in.gcount()));
    return data;
}

// Every extended attribute of the entry itself, in name order.
inline uint64_t XattrHash(const std::string& path) {
    std::string names(65536, '\0');
    ssize_t n = llistxattr(path.c_str(), names.data(), names.size());
    if (n <= 0) return 0;
    std::set<std::string> sorted;
    for (ssize_t i = 0; i < n;) {
        std::string name(names.data() + i);
        i += static_cast<ssize_t>(name.size()) + 1;
        sorted.insert(name);
    }
    std::string all;
    for (const auto& name : sorted) {
        std::string value(65536, '\0');
        ssize_t v = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        all += name + '=' + (v > 0 ? value.substr(0, static_cast<std::size_t>(v)) : std::string()) + '\n';
    }
    return Fnv(all);
}

inline Snapshot Snap(const std::string& root) {
    Snapshot s;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat st{};
        if (lstat(path.c_str(), &st) != 0) continue;
        EntryState e;
        e.Mode = st.st_mode & 07777;
        e.Inode = st.st_ino;
        e.Uid = st.st_uid;
        e.Gid = st.st_gid;
        e.Xattrs = XattrHash(path);
        if (S_ISREG(st.st_mode)) {
            e.Kind = 'f';
            const std::string data = Contents(path);
            e.Hash = Fnv(data);
            e.Size = static_cast<int64_t>(data.size());
            e.MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        } else if (S_ISDIR(st.st_mode)) {
            e.Kind = 'd';
            e.Inode = 0;  // a directory's identity is its place
            e.Mode = 0;
        } else if (S_ISLNK(st.st_mode)) {
            e.Kind = 'l';
            e.Hash = Fnv(fs::read_symlink(path, ec).string());
        } else if (S_ISFIFO(st.st_mode)) {
            e.Kind = 'p';
        }
        s[fs::relative(path, root).string()] = e;
    }
    return s;
}

// The paths that differ: "+P" made, "-P" gone, "~P" changed, in path order.
inline std::vector<std::string> Changes(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> out;
    std::set<std::string> paths;
    for (const auto& [p, e] : before) paths.insert(p);
    for (const auto& [p, e] : after) paths.insert(p);
    for (const auto& p : paths) {
        auto b = before.find(p);
        auto a = after.find(p);
        if (b == before.end()) out.push_back("+" + p);
        else if (a == after.end()) out.push_back("-" + p);
        else if (!(a->second == b->second)) out.push_back("~" + p);
    }
    return out;
}

// A file's contents are the same bytes as another's.
inline bool SameBytes(const Snapshot& a, const std::string& pa, const Snapshot& b, const std::string& pb) {
    auto x = a.find(pa);
    auto y = b.find(pb);
    return x != a.end() && y != b.end() && x->second.Kind == 'f' && y->second.Kind == 'f' &&
           x->second.Hash == y->second.Hash && x->second.Size == y->second.Size;
}

}  // namespace treetest
