// The 8.3 alias generator and the resolver, over real directories: host
// names from the input are created in two directories of one drive. In
// each, every entry gets a name DOS can hold, no two share one, and that
// name resolves back to its host name, for the lookup, for a create and
// for a real open through DOS; a host name has the same alias in both.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Dos.h"
#include "platform/DosInternal.h"

using namespace dosimpl;

namespace {

const std::string& Root() {
    static const std::string root = FuzzDirectory("kv-alias-fuzz");
    return root;
}

// Host names: the input cut at '/' and NUL, which no host name can hold.
std::vector<std::string> Names(const uint8_t* data, std::size_t size) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    std::string cur;
    auto take = [&] {
        if (!cur.empty() && cur != "." && cur != ".." && cur.size() <= 200 && seen.insert(cur).second)
            names.push_back(cur);
        cur.clear();
    };
    for (std::size_t i = 0; i < size && names.size() < 64; ++i) {
        if (data[i] == '/' || data[i] == 0) take();
        else cur.push_back(static_cast<char>(data[i]));
    }
    take();
    return names;
}

// What one directory shows: host name -> alias, each checked on the way.
std::map<std::string, std::string> Check(const std::string& dir, char sub, const std::string& names) {
    ListingPtr listing;
    Require(ListDirectory(dir, false, listing) == DosOk, "the directory can be listed", names);
    std::map<std::string, std::string> aliases;
    std::set<std::string> used;
    for (const ListEntry& e : listing->Entries) {
        if (e.Host == "." || e.Host == "..") continue;
        std::string normal;
        Require(NormalizeName(e.Alias, normal) && normal == e.Alias, "an alias is a clean 8.3 name", e.Host);
        Require(!HasWildcards(e.Alias) && CreatableName(e.Alias), "an alias can be typed and created", e.Host);
        Require(used.insert(std::string(e.Alias.View())).second, "no two entries share an alias", e.Host);
        const ListEntry* found = FindEntry(*listing, e.Alias);
        Require(found && found->Host == e.Host, "an alias resolves back to its host name", e.Host);
        Require(HostNameForCreate(*listing, e.Alias) == e.Host, "creating under an alias meets its host file",
                e.Host);
        aliases[std::string(e.Host)] = e.Alias;
    }
    // The same through the DOS services: each alias opens its own file,
    // which holds its host name.
    for (const auto& [host, alias] : aliases) {
        std::string path = std::string("D:\\") + sub + "\\" + alias;
        int handle = -1;
        Require(DosOpen(path, DosRead, handle) == DosOk, "an alias opens", host);
        char buffer[256];
        uint32_t done = 0;
        Require(DosReadFile(handle, buffer, sizeof buffer, done) == DosOk, "an alias reads", host);
        DosClose(handle);
        Require(std::string(buffer, done) == host, "an alias opens its own host file", host);
    }
    return aliases;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::vector<std::string> names = Names(data, size);
    std::string all;
    for (const auto& n : names) all += n + "/";

    std::error_code ec;
    std::filesystem::remove_all(Root() + "/A", ec);
    std::filesystem::remove_all(Root() + "/B", ec);
    for (const char* sub : {"/A", "/B"}) {
        mkdir((Root() + sub).c_str(), 0700);
        for (const auto& n : names) {
            int fd = open((Root() + sub + "/" + n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) continue;  // a name the host file system refuses
            ssize_t w = write(fd, n.data(), n.size());
            (void)w;
            close(fd);
        }
    }
    DosInit({DriveMapping{'D', Root(), false, "", -1, -1}}, Root());
    const auto a = Check(Root() + "/A", 'A', all);
    const auto b = Check(Root() + "/B", 'B', all);
    Require(a.size() == b.size(), "both directories show every name", all);
    for (const auto& [host, alias] : a) {
        auto other = b.find(host);
        Require(other != b.end() && other->second == alias, "a host name has one alias in every directory", host);
    }
    return 0;
}
