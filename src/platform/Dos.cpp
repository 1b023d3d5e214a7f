// Dos.cpp: the DOS drives, paths and directory services over the host's
// file system. Drives are host directories, each with its own current
// directory; the host process's working directory follows the DOS one.
// Directories are listed in one stable order and every entry gets the name
// DOS sees (itself upper-cased, or an alias from the run's one alias table);
// the resolver FindEntry/HostNameForCreate is the only way from a DOS name
// to a host name, so every service meets the same host file.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/DosInternal.h"
#include "platform/Host.h"

namespace dosimpl {

namespace {

constexpr std::size_t MaxDosPath = 67;      // "C:\" and the path below it
constexpr std::size_t ListingCacheSize = 64;
constexpr std::size_t MaxSearches = 256;
// A listing read this soon after the directory last changed is not kept: a
// change within the file system's clock tick would not show in its stamp.
constexpr int64_t SettleNs = 50'000'000;

// What each DOS name shown in a directory named: a name keeps naming that
// host name while it is there, and only the file it was when it was shown,
// or when the layer itself last made it: the same inode, of the same kind
// and, where the host records it, born at the same time (an inode number
// is soon given again). Known false: whatever the host name holds at the
// next look.
struct ShownName {
    uint32_t HostAt = 0;     // the host name, in its ShownNames' Text
    PString<12> Alias;
    uint8_t Type = 0;        // the kind of file (S_IFMT), shifted down
    bool Known = false;
    bool Gone = false;       // no longer shown: the record waits to be dropped
    uint64_t Ino = 0;
    int64_t Birth = 0;
};

uint8_t TypeOf(const ListEntry& e) { return static_cast<uint8_t>((e.Own.Mode & S_IFMT) >> 12); }
int64_t BirthOf(const ListEntry& e) { return e.Own.HasBirth ? e.Own.Birth : 0; }

bool SameFile(const ShownName& was, const ListEntry& e) {
    return e.Own.Ok && e.Own.Ino == was.Ino && TypeOf(e) == was.Type && BirthOf(e) == was.Birth;
}

// The file a record names, taken again from the entry of its host name.
void Retake(ShownName& was, const ListEntry& e) {
    was.Ino = e.Own.Ino;
    was.Birth = BirthOf(e);
    was.Type = TypeOf(e);
    was.Known = true;
}

// The names shown in one directory: records in the order they were shown,
// their host names one after another in Text ([length][bytes]), found by
// alias and by host name through indexes of record numbers. A record's
// host name never changes; one no longer shown stays, taken out of both
// indexes, until the records are made again without the gone ones.
struct ShownNames {
    std::string HostDir;
    std::vector<ShownName> Records;
    std::string Text;
    NumberIndex ByAlias, ByHost;
    std::size_t Live = 0;  // records still shown
    // The version of the listing every entry of which was last shown as it
    // stands; 0 none. A search of that same version changes nothing here.
    uint64_t WholeVersion = 0;

    // Every entry but "." and ".." of this listing, as it stands at
    // WholeVersion, is shown, and nothing else: the records are still to be
    // made from it (MakeRecords), as they are before anything but a lookup
    // in that listing asks for them, and before it changes or goes. A
    // directory only looked at never writes its names down twice.
    const Listing* From = nullptr;

    explicit ShownNames(const std::string& dir) : HostDir(dir) {}
    ShownNames(const ShownNames&) = delete;
    ShownNames& operator=(const ShownNames&) = delete;

    std::string_view HostOf(const ShownName& r) const {
        return std::string_view(Text.data() + r.HostAt + 1, static_cast<uint8_t>(Text[r.HostAt]));
    }
    auto AliasOfNumber() const {
        return [this](uint32_t n) { return Records[n].Alias.View(); };
    }
    auto HostOfNumber() const {
        return [this](uint32_t n) { return HostOf(Records[n]); };
    }
    ShownName* WithAlias(std::string_view alias) {
        const uint32_t n = ByAlias.Find(alias, AliasOfNumber());
        return n == NumberIndex::None ? nullptr : &Records[n];
    }
    const ShownName* WithHost(std::string_view host) const {
        const uint32_t n = ByHost.Find(host, HostOfNumber());
        return n == NumberIndex::None ? nullptr : &Records[n];
    }
    ShownName* WithHost(std::string_view host) {
        return const_cast<ShownName*>(static_cast<const ShownNames*>(this)->WithHost(host));
    }

    void Unshow(std::string_view alias) {
        ShownName* r = WithAlias(alias);
        if (!r) return;
        ByHost.Erase(HostOf(*r), HostOfNumber());
        ByAlias.Erase(r->Alias.View(), AliasOfNumber());
        r->Gone = true;
        --Live;
    }
    // `alias` now names the entry e as it stands; a name it was shown
    // under before, and whatever the alias named, no longer count.
    void Show(std::string_view alias, const ListEntry& e) {
        if (Records.size() >= 2 * Live + 64) DropGone();
        ShownName* old = WithAlias(alias);
        if (old && HostOf(*old) != e.Host) {
            Unshow(alias);
            old = nullptr;
        }
        if (const ShownName* was = WithHost(e.Host); was && was->Alias != alias) {
            const PString<12> wasAlias = was->Alias;
            Unshow(wasAlias.View());
        }
        if (old) {
            Retake(*old, e);
            return;
        }
        ShownName r;
        r.HostAt = static_cast<uint32_t>(Text.size());
        const std::size_t len = e.Host.size() < 255 ? e.Host.size() : 255;
        Text.push_back(static_cast<char>(len));
        Text.append(e.Host, 0, len);
        r.Alias = alias;
        Retake(r, e);
        const auto n = static_cast<uint32_t>(Records.size());
        Records.push_back(r);
        ByAlias.Insert(n, AliasOfNumber());
        ByHost.Insert(n, HostOfNumber());
        ++Live;
    }
    void MakeRecords() {
        const Listing* l = From;
        if (!l) return;
        From = nullptr;
        Expect(l->Entries.size());
        for (std::size_t i = l->Root ? 0 : 2; i < l->Entries.size(); ++i) Show(l->Entries[i].Alias.View(), l->Entries[i]);
    }
    // Room for `more` names shown for the first time.
    void Expect(std::size_t more) {
        if (!Records.empty()) return;
        Records.reserve(more);
        Text.reserve(more * 12);
    }

private:
    void DropGone() {
        std::vector<ShownName> kept;
        std::string text;
        kept.reserve(Live);
        for (const ShownName& r : Records) {
            if (r.Gone) continue;
            const std::string_view host = HostOf(r);
            ShownName k = r;
            k.HostAt = static_cast<uint32_t>(text.size());
            text.push_back(static_cast<char>(host.size()));
            text.append(host);
            kept.push_back(k);
        }
        Records.swap(kept);
        Text.swap(text);
        ByAlias.Clear();
        ByHost.Clear();
        for (uint32_t n = 0; n < Records.size(); ++n) {
            ByAlias.Insert(n, AliasOfNumber());
            ByHost.Insert(n, HostOfNumber());
        }
    }
};
constexpr std::size_t ShownDirectories = 64;

bool StateGone = false;  // at the exit, after the state below

// A name found from its directory's names alone (NameFromNames), kept
// while the directory's stamp stands, as a listing read only to name a path
// is: the start and every look at the current directory name it again.
struct NamedFromNames {
    std::string Dir, Name, Alias;
    dev_t Dev = 0;
    ino_t Ino = 0;
    int64_t Mtime = 0;
};

struct State {
    std::array<Drive, 26> Drives;
    int Current = 2;
    AliasTable Table;
    std::list<ShownNames> Shown;  // the directories searched last first
    std::array<NamedFromNames, 8> Named;  // the alias table holds each of them
    std::size_t NextNamed = 0;
};

State& S() {
    static State s;
    static struct Gone {
        ~Gone() { StateGone = true; }
    } gone;  // ends just before s
    return s;
}

// The names shown in hostDir, their records perhaps still to be made.
ShownNames* FindShown(const std::string& hostDir) {
    for (auto& d : S().Shown)
        if (d.HostDir == hostDir) return &d;
    return nullptr;
}

// The names shown in hostDir, each with its record.
ShownNames* ShownIn(const std::string& hostDir) {
    ShownNames* d = FindShown(hostDir);
    if (d) d->MakeRecords();
    return d;
}

// The names one search showed of a directory (positions in the listing):
// each now means what it was shown for.
void NoteShown(const std::string& hostDir, const Listing& l, const std::vector<uint32_t>& shown) {
    auto& all = S().Shown;
    auto it = std::find_if(all.begin(), all.end(), [&](const ShownNames& d) { return d.HostDir == hostDir; });
    if (it == all.end()) {
        if (shown.empty()) return;
        all.emplace_front(hostDir);
        if (all.size() > ShownDirectories) all.pop_back();
    } else {
        all.splice(all.begin(), all, it);
    }
    ShownNames& d = all.front();
    if (l.Version != 0 && d.WholeVersion == l.Version) return;  // each name already means its entry
    const bool whole = shown.size() + (l.Root ? 0 : 2) == l.Entries.size();
    if (whole && l.Version != 0 && d.Live == 0 && !d.From) {
        d.From = &l;
        d.WholeVersion = l.Version;
        return;
    }
    d.MakeRecords();
    d.Expect(shown.size());
    for (uint32_t i : shown) d.Show(l.Entries[i].Alias.View(), l.Entries[i]);
    d.WholeVersion = whole ? l.Version : 0;
}

}  // namespace

void ListingChanges(const Listing& listing) {
    if (StateGone) return;
    for (ShownNames& d : S().Shown)
        if (d.From == &listing) d.MakeRecords();
}

Listing::~Listing() { ListingChanges(*this); }

namespace {

// The layer made or removed hostName in hostDir itself: a name shown for
// it now means the new file, or nothing any more.
void OwnChangeShown(const std::string& hostDir, const std::string& hostName, bool added) {
    ShownNames* d = ShownIn(hostDir);
    if (!d) return;
    d->WholeVersion = 0;
    ShownName* was = d->WithHost(hostName);
    if (!was) return;
    if (added) {
        was->Known = false;
    } else {
        const PString<12> alias = was->Alias;
        d->Unshow(alias.View());
    }
}

// ---- Directory listings ----------------------------------------------------

struct KeptListing {
    std::shared_ptr<Listing> Data;
    dev_t Dev = 0;
    ino_t Ino = 0;
    int64_t Mtime = 0;       // checked only when the directory is not watched
    int Wd = -1;             // its inotify watch, -1 for none
    bool PathOnly = false;   // read unwatched only to name a directory below it
};

std::list<std::pair<std::string, KeptListing>>& Cache() {
    static std::list<std::pair<std::string, KeptListing>> c;
    return c;
}

// The start directory's listing, read on a thread while the program names
// the path above it and sets up the terminal: its watch, its names, each
// entry's statx and stored attributes, in the listing's order. Nothing of
// the layer's shared state is touched there; the first read of that
// directory joins the thread and takes what it read only when nothing was
// reported of the directory since it was watched.
// Threads started with the read ahead's own, which wait until it has the
// names and then take their share of the statx and attribute reads: started
// when the names are known, they would begin late, as the reads are half done.
struct AheadHelpers {
    std::mutex M;
    std::condition_variable Cv;
    bool Go = false;    // the entries are there: read them
    bool Quit = false;  // nothing to read
    std::atomic<std::size_t> Next{0};
    int DirFd = -1;
    pthread_t Threads[2]{};
    int Count = 0;
};

struct ReadAhead {
    // The thread that runs the DOS calls alone.
    std::string HostDir;
    int NotifyFd = -1;
    pthread_t Thread{};
    bool Running = false;       // Thread is to be joined
    bool Pending = false;       // started, and what it read neither taken nor given up
    std::vector<int> Reported;  // the watches reports came for while it ran
    bool Overflowed = false;    // reports were lost meanwhile
    // Written by the thread, read after the join.
    bool Whole = false;         // else a temporary name or an error stopped it
    int Wd = -1;                // its watch, the directory's until taken or given up
    dev_t Dev = 0;
    ino_t Ino = 0;
    bool ByBirth = true;
    std::vector<ListEntry> Entries;  // no "." or ".."
    std::vector<uint8_t> Attribs;    // by entry
    std::unique_ptr<AheadHelpers> Helpers;  // made before the threads, gone after them

    void Join() {
        if (Running) pthread_join(Thread, nullptr);
        Running = false;
    }
    ReadAhead() = default;
    ReadAhead& operator=(ReadAhead&&) = default;
    ~ReadAhead() { Join(); }  // at exit, before anything it reads goes
};

ReadAhead& Ahead() {
    static ReadAhead a;
    return a;
}

uint64_t ReadAheadsTakenSoFar = 0;

uint64_t SearchNumber = 0;  // counts searches: what was read during this one is fresh
uint64_t ListingVersions = 0;  // the last version given to a listing's entries

int64_t Ns(const struct timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

int64_t NowNs() {
    struct timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return Ns(t);
}

// ---- Change reports ----------------------------------------------------------
// One inotify instance watches the directories whose listings are kept. What
// the layer does itself is expected and applied in place; anything else
// reported of a name drops the listing, and a reported change of an entry's
// data or metadata makes the next search read that entry again.

constexpr uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                               IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t NameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

int NotifyFd() {
    static int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return fd;
}

// File systems that do not report what other machines change.
bool RemoteFileSystem(const std::string& dir) {
    struct statfs fs{};
    if (statfs(dir.c_str(), &fs) != 0) return true;
    switch (static_cast<uint32_t>(fs.f_type)) {
    case 0x6969:      // nfs
    case 0x517B:      // smb
    case 0xFF534D42:  // cifs
    case 0xFE534D42:  // smb2
    case 0x65735546:  // fuse
    case 0x00C36400:  // ceph
    case 0x5346414F:  // afs
    case 0x01021997:  // 9p
    case 0x73757245:  // coda
    case 0x564C:      // ncp
        return true;
    default:
        return false;
    }
}

// One change the layer is about to see reported of its own doing.
struct Expected {
    int Wd;
    std::string Name;
    bool Added;              // made or moved in, else removed or moved out
    bool Seen = false;
};

void Unwatch(int wd) {
    if (wd < 0) return;
    for (const auto& [dir, c] : Cache())
        if (c.Wd == wd) return;  // the same directory kept under another path
    inotify_rm_watch(NotifyFd(), wd);
}

void DropWatched(int wd, bool watchGone) {
    auto& cache = Cache();
    bool any = false;
    for (auto it = cache.begin(); it != cache.end();)
        if (it->second.Wd == wd) {
            it = cache.erase(it);
            any = true;
        } else {
            ++it;
        }
    if (any && !watchGone) Unwatch(wd);
}

}  // namespace

std::unordered_set<std::string>& OwnTemporaries();

namespace {

// Reads every pending report. Returns whether `watch` had any.
bool TakeReports(std::vector<Expected>* expected = nullptr, int watch = -1) {
    const int fd = NotifyFd();
    if (fd < 0) return false;
    bool touched = false;
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
            if (ReadAhead& a = Ahead(); a.Pending) {
                if (ev->mask & IN_Q_OVERFLOW) a.Overflowed = true;
                else if (std::find(a.Reported.begin(), a.Reported.end(), ev->wd) == a.Reported.end())
                    a.Reported.push_back(ev->wd);
            }
            if (ev->mask & IN_Q_OVERFLOW) {
                for (const auto& [dir, c] : Cache())
                    if (c.Wd >= 0) inotify_rm_watch(fd, c.Wd);
                Cache().remove_if([](const auto& c) { return c.second.Wd >= 0; });
                touched = true;
                continue;
            }
            if (ev->wd == watch) touched = true;
            if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                DropWatched(ev->wd, (ev->mask & IN_IGNORED) != 0);
                continue;
            }
            if (ev->len == 0) continue;  // the directory's own stamp: "." is always read afresh
            const std::string name(ev->name);
            if (ev->mask & NameEvents) {
                const bool added = (ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
                bool ours = false;
                if (expected)
                    for (auto& x : *expected)
                        if (!x.Seen && x.Wd == ev->wd && x.Added == added && x.Name == name) {
                            x.Seen = ours = true;
                            break;
                        }
                if (!ours && !OwnTemporaries().count(name)) DropWatched(ev->wd, false);
                continue;
            }
            if (OwnTemporaries().count(name)) continue;
            for (auto& [dir, c] : Cache())
                if (c.Wd == ev->wd) c.Data->Changed.insert(name);
        }
        // A read gives every pending report that fits; with room left for
        // the longest one, none was pending, and another read would only
        // answer that.
        if (sizeof buffer - static_cast<std::size_t>(n) >= sizeof(struct inotify_event) + NAME_MAX + 1) break;
    }
    return touched;
}

// The stable order: birth time where the host records it for every entry,
// else the inode number; the host name bytewise last.
bool Before(const ListEntry& a, const ListEntry& b, bool byBirth) {
    if (byBirth && a.Own.Birth != b.Own.Birth) return a.Own.Birth < b.Own.Birth;
    if (!byBirth && a.Own.Ino != b.Own.Ino) return a.Own.Ino < b.Own.Ino;
    return a.Host < b.Host;
}

std::size_t FirstReal(const Listing& l) { return l.Root ? 0 : 2; }

// The alias of one entry that is not a unique plain name, given after those
// before it: the one the table gave it, or a new one.
void AliasOne(Listing& l, ListEntry& e) {
    AliasTable& table = S().Table;
    std::string_view knownAlias;
    const bool known = table.HostToAlias.Find(e.Host, knownAlias);
    if (known && !l.Counts.Has(NameCounts::Given, knownAlias)) {
        e.Alias = knownAlias;
    } else {
        if (known) l.AllKnown = false;
        std::string stem, ext;
        AliasBase(e.Host, stem, ext);
        // A new name goes on from the last number of its stem; a known one
        // that collides here looks again from 1 for the one it had before.
        unsigned& next = table.NextNumber[stem.substr(0, 6) + "." + ext];
        unsigned n = !known && next > 0 ? next : 1;
        for (; n < 9'999'999; ++n) {
            std::string cand = MakeAlias(stem, ext, n);
            if (l.Counts.Has(NameCounts::Given, cand)) continue;
            std::string_view owner;
            if (table.AliasToHost.Find(cand, owner) && owner != e.Host) continue;
            e.Alias = cand;
            break;
        }
        if (n >= next) next = n + 1;
        table.AliasToHost.Insert(e.Alias, e.Host);
        table.HostToAlias.Insert(e.Host, e.Alias);
    }
    l.Counts.Add(NameCounts::Given, e.Alias, 1);
}

// A unique plain name shows as itself; the table remembers its host spelling,
// so that creating README.TXT elsewhere makes readme.txt again, and that
// where case twins hide the plain name the name leads to the twin spelt so
// (README.TXT as well as readme.txt).
void AliasPlain(Listing& l, ListEntry& e, std::string_view plain) {
    e.Alias = plain;
    l.Counts.Add(NameCounts::Given, plain, 1);
    S().Table.AliasToHost.Insert(plain, e.Host);
}

// Gives every entry its alias: valid 8.3 names unique ignoring case show as
// themselves, the others get the table's alias, or a new one in this order.
void AssignAliases(Listing& l) {
    const std::size_t first = FirstReal(l);
    ListingChanges(l);
    const ShownNames* shown = ShownIn(l.HostDir);
    l.Counts.Clear();
    l.Counted = true;
    l.AllKnown = true;
    std::vector<PString<12>> plain(l.Entries.size());
    std::string name;
    std::size_t plainBytes = 0;  // what the table keeps of them: each host name and two lengths
    for (std::size_t i = first; i < l.Entries.size(); ++i) {
        l.Entries[i].Alias = "";
        if (PlainAlias(l.Entries[i].Host, name)) {
            plain[i] = name;
            l.Counts.Add(NameCounts::Plain, name, 1);
            plainBytes += 4 + l.Entries[i].Host.size();
        }
    }
    S().Table.AliasToHost.Expect(plainBytes);
    // A name shown keeps naming its host name; the others are named around it.
    if (shown)
        for (std::size_t i = first; i < l.Entries.size(); ++i) {
            const ShownName* was = shown->WithHost(l.Entries[i].Host);
            if (!was || l.Counts.Has(NameCounts::Given, was->Alias)) continue;
            l.Entries[i].Alias = was->Alias;
            l.Counts.Add(NameCounts::Given, l.Entries[i].Alias, 1);
        }
    for (std::size_t i = first; i < l.Entries.size(); ++i)
        if (!plain[i].Empty() && l.Counts.Get(NameCounts::Plain, plain[i]) == 1 && l.Entries[i].Alias.Empty() &&
            !l.Counts.Has(NameCounts::Given, plain[i]))
            AliasPlain(l, l.Entries[i], plain[i]);
    for (std::size_t i = first; i < l.Entries.size(); ++i)
        if (l.Entries[i].Alias.Empty()) AliasOne(l, l.Entries[i]);
}

bool LeftTemporariesRemovable(const std::string& hostDir);

// What a fresh read counts of the names, made again from the entries
// themselves for a listing read without keeping it (the first change the
// layer makes in it needs it, most listings never).
void CountNames(Listing& l) {
    if (l.Counted) return;
    std::string plain;
    for (std::size_t i = FirstReal(l); i < l.Entries.size(); ++i) {
        if (PlainAlias(l.Entries[i].Host, plain)) l.Counts.Add(NameCounts::Plain, plain, 1);
        l.Counts.Add(NameCounts::Given, l.Entries[i].Alias, 1);
    }
    l.Counted = true;
}

// The attributes a fresh read of a listing found, by entry, for the search
// it was read in: that search takes them instead of reading each again.
struct FreshAttribs {
    const Listing* L = nullptr;
    uint64_t Search = 0;
    std::vector<uint8_t> Bits;  // AttribUnread where the search reads it itself
};

FreshAttribs& Fresh() {
    static FreshAttribs f;
    return f;
}

// What the read found of entry i, once; AttribUnread when it found nothing
// for this search.
uint8_t TakeFreshAttrib(const Listing& l, std::size_t i) {
    FreshAttribs& f = Fresh();
    if (f.L != &l || f.Search != SearchNumber || i >= f.Bits.size()) return AttribUnread;
    const uint8_t bits = f.Bits[i];
    f.Bits[i] = AttribUnread;
    return bits;
}

// The names of a directory but "." and "..". Another program's copy in
// progress never shows; what a killed one left goes. Without hostDir (off
// the thread that runs the DOS calls) a temporary name stops the read
// instead: false.
bool ReadNames(DIR* dir, const std::string* hostDir, std::vector<std::string>& names) {
    int removable = -1;  // asked at the first temporary of another program
    while (struct dirent* d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        if (IsTemporaryName(d->d_name)) {
            if (!hostDir) return false;
            if (!OwnTemporaries().count(d->d_name)) {
                if (removable < 0) removable = LeftTemporariesRemovable(*hostDir);
                if (LookAtTemporary(dirfd(dir), d->d_name, removable) != LeftOver::Listed) continue;
            }
        }
        names.emplace_back(d->d_name);
    }
    return true;
}

// One statx per entry from `first` on, from the directory's descriptor,
// gives its place in the order and, unless it is a link, all that a search
// needs of it but the attributes, which attribs (when given) takes beside
// it. Spread over threads like it in a big directory.
void StatRange(int dirFd, std::vector<ListEntry>& entries, std::size_t from, std::size_t to,
               std::vector<uint8_t>* attribs) {
    for (std::size_t k = from; k < to; ++k) {
        ListEntry& e = entries[k];
        e.OwnSeen = NowNs();
        StatHost(dirFd, e.Host.c_str(), false, e.Own);
        // A link is looked at again by its search; an entry gone has none.
        if (attribs && e.Own.Ok && !S_ISLNK(e.Own.Mode)) (*attribs)[k] = ReadStoredAttribAt(dirFd, e.Host.c_str());
    }
}

void StatEntries(int dirFd, std::vector<ListEntry>& entries, std::size_t first, std::vector<uint8_t>* attribs) {
    // Each entry is one thread's alone: its record and its byte of attribs.
    SpreadOver(entries.size() - first, [&](std::size_t from, std::size_t to) {
        StatRange(dirFd, entries, from + first, to + first, attribs);
    });
}

// The entries from `first` on put in the stable order, their attributes
// with them; returns whether it is by birth. Positions sorted, then the
// records moved once each along the cycles of that order: sorting the
// records themselves moves each many times. Host names are unique, so the
// order is the one a sort of the records gives.
bool OrderEntries(std::vector<ListEntry>& entries, std::size_t first, std::vector<uint8_t>& attribs) {
    const bool byBirth = std::all_of(entries.begin() + static_cast<long>(first), entries.end(),
                                     [](const ListEntry& e) { return e.Own.HasBirth; });
    std::vector<uint32_t> order(entries.size() - first);
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<uint32_t>(k + first);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return Before(entries[a], entries[b], byBirth); });
    if (!attribs.empty()) {
        std::vector<uint8_t> ordered(attribs.size(), AttribUnread);
        for (std::size_t k = 0; k < order.size(); ++k) ordered[k + first] = attribs[order[k]];
        attribs.swap(ordered);
    }
    constexpr uint32_t Placed = UINT32_MAX;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (order[k] == Placed || order[k] == k + first) continue;
        ListEntry spare = std::move(entries[k + first]);
        std::size_t to = k;
        for (;;) {
            const uint32_t from = order[to];
            order[to] = Placed;
            if (from == k + first) {
                entries[to + first] = std::move(spare);
                break;
            }
            entries[to + first] = std::move(entries[from]);
            to = from - first;
        }
    }
    return byBirth;
}

// What a listing's entries, read and ordered, still need: the aliases, and
// the attributes read with them (by entry) for the search that follows.
void FinishListing(Listing& l, std::vector<uint8_t>* attribs) {
    if (attribs) Fresh() = FreshAttribs{&l, SearchNumber, std::move(*attribs)};
    AssignAliases(l);
    // The counts go until a change needs them: in a big directory they are
    // megabytes that a listing only looked at never uses.
    l.Counts.Release();
    l.Counted = false;
    l.Version = ++ListingVersions;
}

// withAttribs: a search follows, so each entry's attributes are read too,
// beside its statx and spread over threads like it in a big directory.
uint16_t ReadListing(const std::string& hostDir, bool root, Listing& l, bool withAttribs) {
    int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    DIR* dir = fdopendir(fd);
    if (!dir) {
        int e = errno;
        close(fd);
        return FromErrno(e);
    }
    // The names first, then the entries made once with exactly the room
    // they need: a big directory's records never stand twice in memory.
    std::vector<std::string> names;
    ReadNames(dir, &hostDir, names);
    l.HostDir = hostDir;
    l.Root = root;
    l.Entries.clear();
    l.Entries.reserve(names.size() + 2);
    if (!root) {
        for (const char* dot : {".", ".."}) {
            ListEntry e;
            e.Host = dot;
            e.Alias = dot;
            l.Entries.push_back(std::move(e));
        }
    }
    const std::size_t first = l.Entries.size();
    for (std::string& name : names) {
        ListEntry& e = l.Entries.emplace_back();
        e.Host = std::move(name);
        e.OwnSearch = SearchNumber;
    }
    std::vector<std::string>().swap(names);
    FreshAttribs& fresh = Fresh();
    if (fresh.L == &l) fresh = FreshAttribs{};
    std::vector<uint8_t> attribs(withAttribs ? l.Entries.size() : 0, AttribUnread);
    StatEntries(dirfd(dir), l.Entries, first, withAttribs ? &attribs : nullptr);
    closedir(dir);
    l.ByBirth = OrderEntries(l.Entries, first, attribs);
    FinishListing(l, withAttribs ? &attribs : nullptr);
    return DosOk;
}

// The read ahead's statx and attribute reads, in ranges taken in turn by
// its thread and its helpers.
void ReadAheadShare(ReadAhead& a) {
    constexpr std::size_t Chunk = 16;
    AheadHelpers& h = *a.Helpers;
    const std::size_t count = a.Entries.size();
    for (std::size_t from; (from = h.Next.fetch_add(Chunk)) < count;)
        StatRange(h.DirFd, a.Entries, from, std::min(from + Chunk, count), &a.Attribs);
}

void* ReadAheadHelper(void* of) {
    ReadAhead& a = *static_cast<ReadAhead*>(of);
    AheadHelpers& h = *a.Helpers;
    {
        std::unique_lock<std::mutex> lock(h.M);
        h.Cv.wait(lock, [&] { return h.Go || h.Quit; });
        if (!h.Go) return nullptr;
    }
    ReadAheadShare(a);
    return nullptr;
}

// Sets the helpers going (go) or home, and waits until they are done.
void ReadAheadHelpersEnd(ReadAhead& a, bool go) {
    AheadHelpers& h = *a.Helpers;
    {
        std::lock_guard<std::mutex> lock(h.M);
        (go ? h.Go : h.Quit) = true;
    }
    h.Cv.notify_all();
    if (go) ReadAheadShare(a);
    for (int i = 0; i < h.Count; ++i) pthread_join(h.Threads[i], nullptr);
    h.Count = 0;
}

// On the read-ahead thread: what a read of a.HostDir for a search takes,
// or as much as it got before something only the DOS calls' thread may
// handle (a.Whole false).
void* ReadAheadOf(void* of) {
    ReadAhead& a = *static_cast<ReadAhead*>(of);
    bool shared = false;
    const int fd = open(a.HostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        if (fd >= 0) close(fd);
        ReadAheadHelpersEnd(a, false);
        return nullptr;
    }
    // Opened first, watched next, named by what was opened: should the path
    // lead elsewhere meanwhile, the directory the search finds is not this one.
    struct stat st{};
    std::vector<std::string> names;
    if (fstat(fd, &st) == 0 && !RemoteFileSystem(a.HostDir) &&
        (a.Wd = inotify_add_watch(a.NotifyFd, a.HostDir.c_str(), WatchMask)) >= 0 && ReadNames(dir, nullptr, names)) {
        a.Dev = st.st_dev;
        a.Ino = st.st_ino;
        a.Entries.reserve(names.size());
        for (std::string& name : names) a.Entries.emplace_back().Host = std::move(name);
        std::vector<std::string>().swap(names);
        a.Attribs.assign(a.Entries.size(), AttribUnread);
        a.Helpers->DirFd = fd;
        ReadAheadHelpersEnd(a, shared = true);
        a.ByBirth = OrderEntries(a.Entries, 0, a.Attribs);
        a.Whole = true;
    }
    if (!shared) ReadAheadHelpersEnd(a, false);
    closedir(dir);
    return nullptr;
}

// Joins the read-ahead thread, if one runs, and gives up what it read.
void EndReadAheadHere() {
    ReadAhead& a = Ahead();
    if (!a.Pending) return;
    a.Join();
    Unwatch(a.Wd);
    a = {};
}

// The read ahead of hostDir, when it is the directory the thread read: the
// thread joined, and the listing made of what it read into l (and wd its
// watch) when take is set, the directory is still the one read (device and
// inode as st has them) and nothing was reported of it since its watch
// came; otherwise false, and the caller reads it afresh.
bool TakeReadAhead(const std::string& hostDir, const struct stat& st, bool root, bool take, Listing& l,
                   int& wd, std::vector<uint8_t>& attribs) {
    ReadAhead& a = Ahead();
    if (!a.Pending || a.HostDir != hostDir) return false;
    a.Join();
    TakeReports();  // what came while it ran, noted for it
    const bool unchanged = a.Whole && a.Dev == st.st_dev && a.Ino == st.st_ino && !a.Overflowed &&
                           std::find(a.Reported.begin(), a.Reported.end(), a.Wd) == a.Reported.end();
    if (!take || !unchanged) {
        EndReadAheadHere();
        return false;
    }
    a.Pending = false;
    l.HostDir = hostDir;
    l.Root = root;
    l.ByBirth = a.ByBirth;
    l.Entries.reserve(a.Entries.size() + 2);
    attribs.assign(root ? 0 : 2, AttribUnread);
    if (!root) {
        for (const char* dot : {".", ".."}) {
            ListEntry& e = l.Entries.emplace_back();
            e.Host = dot;
            e.Alias = dot;
        }
    }
    // A file that this directory alone leads to is covered by its watch,
    // as the search of a kept listing takes it; any other entry (a
    // directory, a link, a file of several names) is looked at again by
    // the search, as if read during it.
    for (ListEntry& e : a.Entries) {
        e.OwnSearch = S_ISREG(e.Own.Mode) && e.Own.Links == 1 ? SearchNumber : 0;
        l.Entries.push_back(std::move(e));
    }
    attribs.insert(attribs.end(), a.Attribs.begin(), a.Attribs.end());
    wd = a.Wd;
    a = {};
    ++ReadAheadsTakenSoFar;
    return true;
}

// ---- Paths -------------------------------------------------------------------

struct ParsedPath {
    int Drive = -1;                      // -1: the current drive
    bool Absolute = false;
    std::vector<std::string> Parts;      // as given, separators removed
};

ParsedPath ParseDosPath(std::string_view path) {
    ParsedPath p;
    std::size_t nul = path.find('\0');
    if (nul != std::string_view::npos) path = path.substr(0, nul);
    if (path.size() >= 2 && path[1] == ':') {
        char l = static_cast<char>(FoldChar(static_cast<uint8_t>(path[0])));
        p.Drive = l >= 'A' && l <= 'Z' ? l - 'A' : 99;
        path.remove_prefix(2);
    }
    if (!path.empty() && (path[0] == '\\' || path[0] == '/')) p.Absolute = true;
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!part.empty()) p.Parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) p.Parts.push_back(part);
    return p;
}

// Checks the drive of a parsed path: 3 when it is not mapped, 152 when its
// directory is missing.
// What stat said of directories during the current DOS call.
struct CallLooks {
    unsigned Depth = 0;
    bool Reports = false;  // the change reports were read in this call
    std::unordered_map<std::string, std::pair<bool, struct stat>> Stats;
    // Each drive's readiness as this call found it, with its root's stat.
    struct Ready {
        bool Known = false;
        uint16_t State = 0;
        struct stat Root{};
    };
    std::array<Ready, 26> Drives{};
    bool AnyDrive = false;  // some drive was asked: Drives holds answers
    void ForgetDrives() {
        if (!AnyDrive) return;  // most calls ask none: no 4 KB to clear each time
        for (Ready& r : Drives) r.Known = false;
        AnyDrive = false;
    }
};

CallLooks& Looks() {
    static CallLooks l;
    return l;
}

bool IsDirectory(const std::string& path, struct stat& st) {
    CallLooks& looks = Looks();
    if (looks.Depth > 0) {
        auto it = looks.Stats.find(path);
        if (it != looks.Stats.end()) {
            st = it->second.second;
            return it->second.first && S_ISDIR(st.st_mode);
        }
    }
    const bool ok = stat(path.c_str(), &st) == 0;
    if (looks.Depth > 0) looks.Stats.emplace(path, std::make_pair(ok, st));
    return ok && S_ISDIR(st.st_mode);
}

// `rootStat` receives the stat of the drive's root when it is ready. A DOS
// call asks each drive once: its later questions get the same answer.
uint16_t CheckDrive(int drive, struct stat& rootStat) {
    CallLooks& looks = Looks();
    if (looks.Depth == 0 || drive < 0 || drive >= 26) return DriveState(drive, rootStat);
    CallLooks::Ready& r = looks.Drives[static_cast<std::size_t>(drive)];
    if (!r.Known) {
        r.State = DriveState(drive, r.Root);
        r.Known = true;
        looks.AnyDrive = true;
    }
    rootStat = r.Root;
    return r.State;
}

bool CheckDrive(int drive) {
    struct stat st{};
    return CheckDrive(drive, st) == DosOk;
}

bool IsDirectory(const std::string& path) {
    struct stat st{};
    return IsDirectory(path, st);
}

// Walks the directory components `parts` from `start`; ".." stops at the root.
// viaLink is set when a component walked is a symbolic link.
uint16_t WalkDirs(int drive, std::vector<std::string> start, const std::vector<std::string>& parts,
                  std::vector<std::string>& out, bool& viaLink) {
    const Drive& d = S().Drives[drive];
    out = std::move(start);
    for (const auto& raw : parts) {
        std::string name;
        if (!NormalizeName(raw, name) || HasWildcards(name)) return DosPathNotFound;
        if (name == ".") continue;
        if (name == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        std::string dir = JoinHost(d.Root, out);
        ListingPtr l;
        if (uint16_t err = ListDirectory(dir, out.empty(), l))
            return err == DosFileNotFound ? DosPathNotFound : err;
        const ListEntry* e = FindEntry(*l, name);
        if (!e || !IsDirectory(JoinHost(dir, e->Host))) return DosPathNotFound;
        if (S_ISLNK(e->Own.Mode)) viaLink = true;
        out.emplace_back(e->Host);
    }
    return DosOk;
}

// A listing this long is searched by name through its ordered positions.
constexpr std::size_t IndexedFrom = 64;

// The entry whose alias (or host name) is `key`: by halving in the ordered
// positions, made afresh when they are not of the listing's version, so a
// name that is not there costs no look at every entry (the "already
// exists" check of each file copied into a big directory). Aliases and
// host names are unique in a listing.
const ListEntry* EntryNamed(const Listing& l, std::string_view key, bool byAlias) {
    const auto& entries = l.Entries;
    auto name = [&](uint32_t i) { return byAlias ? entries[i].Alias.View() : entries[i].Host.View(); };
    if (entries.size() < IndexedFrom) {
        for (uint32_t i = 0; i < entries.size(); ++i)
            if (name(i) == key) return &entries[i];
        return nullptr;
    }
    std::vector<uint32_t>& order = byAlias ? l.ByAlias : l.ByHost;
    uint64_t& version = byAlias ? l.ByAliasVersion : l.ByHostVersion;
    if (version != l.Version || order.size() != entries.size()) {
        order.resize(entries.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return name(a) < name(b); });
        version = l.Version;
    }
    auto at = std::lower_bound(order.begin(), order.end(), key,
                               [&](uint32_t i, std::string_view k) { return name(i) < k; });
    return at != order.end() && name(*at) == key ? &entries[*at] : nullptr;
}

// The DOS name of `name` in hostDir from the directory's names alone, with
// no stat of its entries, where the order of the entries cannot matter: a
// plain 8.3 name that meets no other ignoring case is itself; any other
// name is given its alias as a full read would give it when no other entry
// there that needs an alias shares its extension and the first character
// of its stem (only such an entry can be given one of its candidates, or
// number its stem before it): every unique plain name is then taken, and
// the table goes on as a full read leaves it for this name. 1: named;
// 0: the directory must be read in full; -1: the name is not there.
int ReadNameFromNames(const std::string& hostDir, const std::string& name, std::string& alias) {
    DIR* dir = opendir(hostDir.c_str());
    if (!dir) return 0;
    std::vector<std::string> others;
    bool present = false;
    while (struct dirent* d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        if (name == d->d_name) present = true;
        else others.emplace_back(d->d_name);
    }
    closedir(dir);
    if (!present) return -1;
    std::unordered_map<std::string, int> plainCount;
    std::vector<std::string> plains(others.size());
    for (std::size_t i = 0; i < others.size(); ++i)
        if (PlainAlias(others[i], plains[i])) ++plainCount[plains[i]];
    std::string own;
    if (PlainAlias(name, own) && plainCount.count(own) == 0) {
        alias = own;
        return 1;
    }
    std::string stem, ext, otherStem, otherExt;
    AliasBase(name, stem, ext);
    Listing l;
    for (std::size_t i = 0; i < others.size(); ++i) {
        const bool uniquePlain = !plains[i].empty() && plainCount[plains[i]] == 1 && plains[i] != own;
        if (uniquePlain) {
            l.Counts.Add(NameCounts::Given, plains[i], 1);
            continue;
        }
        AliasBase(others[i], otherStem, otherExt, 1);
        if (otherExt == ext && otherStem[0] == stem[0]) return 0;
    }
    ListEntry e;
    e.Host = name;
    AliasOne(l, e);
    alias = e.Alias;
    return 1;
}

int NameFromNames(const std::string& hostDir, const std::string& name, std::string& alias) {
    auto& kept = S().Named;
    struct stat st{};
    const bool stamped = stat(hostDir.c_str(), &st) == 0;
    if (stamped)
        for (const NamedFromNames& k : kept)
            if (k.Dev == st.st_dev && k.Ino == st.st_ino && k.Mtime == Ns(st.st_mtim) && k.Name == name &&
                k.Dir == hostDir) {
                alias = k.Alias;
                return 1;
            }
    const int64_t readAt = NowNs();
    const int named = ReadNameFromNames(hostDir, name, alias);
    // Kept only when a change within the same tick of the file system's
    // clock would have shown in the stamp.
    if (named == 1 && stamped && readAt - Ns(st.st_mtim) > SettleNs) {
        kept[S().NextNamed] = NamedFromNames{hostDir, name, alias, st.st_dev, st.st_ino, Ns(st.st_mtim)};
        S().NextNamed = (S().NextNamed + 1) % kept.size();
    }
    return named;
}

// The aliases of a host path below a drive's root, or false. A directory
// on the way is listed in full only when the name of the next one needs it
// (see NameFromNames); one whose names were already shown is always, so
// the name stays the one shown.
bool AliasesOf(int drive, const std::vector<std::string>& parts, std::vector<std::string>& aliases) {
    const Drive& d = S().Drives[drive];
    aliases.clear();
    std::vector<std::string> walked;
    for (const auto& p : parts) {
        ListingPtr l;
        std::string dir = JoinHost(d.Root, walked);
        std::string alias;
        if (p != "." && p != ".." && !FindShown(dir)) {
            const int named = NameFromNames(dir, p, alias);
            if (named < 0) return false;
            if (named > 0) {
                aliases.push_back(alias);
                walked.push_back(p);
                continue;
            }
        }
        if (ListDirectory(dir, walked.empty(), l, nullptr, true) != DosOk) return false;
        const ListEntry* found = p == "." || p == ".." ? nullptr : EntryNamed(*l, p, false);
        if (!found) return false;
        aliases.emplace_back(found->Alias.View());
        walked.push_back(p);
    }
    return true;
}

std::string DosPathText(int drive, const std::vector<std::string>& aliases) {
    std::string s(1, static_cast<char>('A' + drive));
    s += ":\\";
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        if (i) s += '\\';
        s += aliases[i];
    }
    return s;
}

void FollowHostCwd() {
    const Drive& d = S().Drives[S().Current];
    if (!d.Mapped) return;
    std::string path = JoinHost(d.Root, d.Cwd);
    // When the drive is not ready the host stays where it was.
    SetHostCwd(chdir(path.c_str()) == 0 ? path : std::string());
}

std::string StripSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string RealOr(const std::string& p) {
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf)) return buf;
    return p;
}

// Splits a host path below root into components; false when it is not below.
bool Below(const std::string& root, const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    std::string rest;
    if (root == "/") {
        if (path.empty() || path[0] != '/') return false;
        rest = path.substr(1);
    } else {
        if (path.compare(0, root.size(), root) != 0) return false;
        if (path.size() > root.size() && path[root.size()] != '/') return false;
        rest = path.substr(root.size());
    }
    std::string part;
    for (char c : rest + "/") {
        if (c == '/') {
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    for (const auto& p : parts)
        if (p == "..") return false;
    return true;
}

// A directory inside a drive and inside no write-protected one: what a
// killed copy left there may go.
bool LeftTemporariesRemovable(const std::string& hostDir) {
    const std::string real = RealOr(hostDir);
    std::vector<std::string> parts;
    bool inside = false;
    for (int i = 0; i < 26; ++i) {
        const Drive& d = S().Drives[i];
        if (!d.Mapped || d.Kind != DriveKind::Directory || !Below(RealOr(d.Root), real, parts)) continue;
        if (d.ReadOnly) return false;
        inside = true;
    }
    return inside;
}

// ---- Searches ------------------------------------------------------------------

struct Search {
    std::shared_ptr<const std::vector<SearchRec>> Results;
    std::size_t Next = 0;
};

std::map<const SearchRec*, Search>& Searches() {
    static std::map<const SearchRec*, Search> m;
    return m;
}

// Whether an entry of these attributes is returned for a mask.
bool MaskAdmits(uint8_t attr, uint8_t mask) {
    uint8_t special = attr & (AttrHidden | AttrSystem | AttrDirectory);
    return (special & ~mask) == 0;
}

}  // namespace

// ---- Shared with the other files of the layer ---------------------------------

std::recursive_mutex& Lock() {
    static std::recursive_mutex m;
    return m;
}

DosCall::DosCall(bool fromMemory) : lock(Lock()) {
    ++Looks().Depth;
    MachineNoteWork();
    // A call served from memory is never long work: it looks at the screen
    // once a millisecond at most (a search of a big directory makes tens of
    // thousands of them a second, and a frame is due only a frame interval
    // after the screen changed). Every other call shows it as it stands.
    static uint64_t presentedAt = UINT64_MAX;
    Host* host = CurrentHost();
    if (fromMemory) {
        const uint64_t now = host->Milliseconds();
        if (now == presentedAt) return;
        presentedAt = now;
    }
    host->Present();
}

DosCall::~DosCall() {
    CallLooks& looks = Looks();
    if (--looks.Depth == 0) {
        if (!looks.Stats.empty()) looks.Stats.clear();  // clear() wipes every bucket
        // Attributes read with a listing serve only the call that read it.
        if (Fresh().L) Fresh() = FreshAttribs{};
        looks.Reports = false;
        looks.ForgetDrives();
    }
}

void ForgetCallLooks() {
    Looks().Stats.clear();
    Looks().ForgetDrives();
}

AliasTable& Aliases() { return S().Table; }
Drive& DriveAt(int index) { return S().Drives[index]; }
int CurrentDriveIndex() { return S().Current; }
void SelectDrive(int index) { S().Current = index; }

std::string JoinHost(const std::string& root, const std::vector<std::string>& parts) {
    std::string p = root;
    for (const auto& part : parts) {
        if (p.empty() || p.back() != '/') p += '/';
        p += part;
    }
    return p;
}

std::string JoinHost(const std::string& dir, std::string_view name) {
    std::string p = dir;
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    return p;
}

uint16_t FromErrno(int err) {
    switch (err) {
    case 0: return DosOk;
    case ENOENT: return DosFileNotFound;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return DosPathNotFound;
    case EMFILE: case ENFILE: return DosTooManyFiles;
    case EROFS: return DosWriteProtected;
    case ENXIO: case ENOMEDIUM: case ESTALE: return DosNotReady;
    case EIO: return DosDataError;
    default: return DosAccessDenied;
    }
}

// The kept listing while the directory is unchanged, else read afresh.
// keepNew false: a listing not kept already is read without being kept (a
// scan reads every directory of a drive once and keeps its own snapshots).
static uint16_t KeptOrRead(const std::string& hostDir, bool root, ListingPtr& out, bool keepNew,
                           const struct stat* known, bool pathOnly, bool forSearch) {
    // Another process's changes are taken once per call: what came later
    // counts from the next call, as if it had come a moment later.
    if (!Looks().Reports) {
        TakeReports();
        Looks().Reports = Looks().Depth > 0;
    }
    struct stat st{};
    if (known) st = *known;
    else if (!IsDirectory(hostDir, st)) {
        errno = 0;
        if (stat(hostDir.c_str(), &st) != 0) return FromErrno(errno);
    }
    if (!S_ISDIR(st.st_mode)) return DosPathNotFound;
    auto& cache = Cache();
    auto it = std::find_if(cache.begin(), cache.end(), [&](const auto& c) { return c.first == hostDir; });
    if (it != cache.end()) {
        const KeptListing& c = it->second;
        if (c.Dev == st.st_dev && c.Ino == st.st_ino && c.Data->Root == root &&
            (c.Wd >= 0 || c.Mtime == Ns(st.st_mtim)) && (pathOnly || !c.PathOnly)) {
            out = c.Data;
            cache.splice(cache.begin(), cache, it);
            return DosOk;
        }
        const int wd = c.Wd;
        cache.erase(it);
        Unwatch(wd);
    }
    auto l = std::make_shared<Listing>();
    int wd = -1;
    int64_t readAt = 0;
    std::vector<uint8_t> attribs;
    if (TakeReadAhead(hostDir, st, root, keepNew, *l, wd, attribs)) {
        FinishListing(*l, forSearch && !pathOnly ? &attribs : nullptr);
    } else {
        wd = !keepNew || pathOnly || RemoteFileSystem(hostDir) || NotifyFd() < 0
                 ? -1 : inotify_add_watch(NotifyFd(), hostDir.c_str(), WatchMask);
        readAt = NowNs();
        if (uint16_t err = ReadListing(hostDir, root, *l, forSearch && !pathOnly)) {
            Unwatch(wd);
            return err;
        }
    }
    out = l;
    // Watched, the listing is kept unless a change came while it was read.
    // Unwatched, it is kept only when the directory's stamp is old enough
    // that a change within the same tick of the file system's clock would
    // have shown in it.
    const bool changedMeanwhile = wd >= 0 && TakeReports(nullptr, wd);
    const bool keep = keepNew && (wd >= 0 ? !changedMeanwhile : readAt - Ns(st.st_mtim) > SettleNs);
    if (!keep) {
        Unwatch(wd);
        return DosOk;
    }
    l->Watched = wd >= 0;
    cache.push_front({hostDir, KeptListing{l, st.st_dev, st.st_ino, Ns(st.st_mtim), wd, pathOnly}});
    if (cache.size() > ListingCacheSize) {
        const int evicted = cache.back().second.Wd;
        cache.pop_back();
        Unwatch(evicted);
    }
    return DosOk;
}

uint16_t ListDirectory(const std::string& hostDir, bool root, ListingPtr& out, const struct stat* known,
                       bool pathOnly, bool forSearch) {
    ScanSnapshot* snap = ScanSnapshotFor(hostDir);
    if (snap && snap->Listing && snap->Listing->Root == root) {
        out = snap->Listing;
        return DosOk;
    }
    uint16_t err = KeptOrRead(hostDir, root, out, snap == nullptr, known, pathOnly, forSearch);
    if (snap && err == DosOk) {
        snap->Listing = out;
        snap->Info.assign(out->Entries.size(), EntryInfo{});
        snap->Read.assign(out->Entries.size(), false);
    }
    return err;
}

namespace {

// A big listing's ordered positions kept fitting when its new entry came
// last (the others keep their places): one insertion each, instead of
// sorting them all again at the next search by name. aliasesKept: no other
// entry's alias changed.
void OrderAppended(Listing& l, bool aliasesKept, uint64_t before) {
    const auto i = static_cast<uint32_t>(l.Entries.size() - 1);
    auto put = [&](std::vector<uint32_t>& order, uint64_t& version, bool byAlias) {
        if (order.size() != i || version != before) return;  // made afresh at the next search by name
        version = l.Version;
        auto name = [&](uint32_t k) { return byAlias ? l.Entries[k].Alias.View() : l.Entries[k].Host.View(); };
        const std::string_view key = name(i);
        order.insert(std::lower_bound(order.begin(), order.end(), key,
                                      [&](uint32_t k, std::string_view v) { return name(k) < v; }),
                     i);
    };
    put(l.ByHost, l.ByHostVersion, false);
    if (aliasesKept) put(l.ByAlias, l.ByAliasVersion, true);
    else l.ByAlias.clear();
}

void AddInPlace(Listing& l, const std::string& name, const HostStat* known) {
    ListingChanges(l);
    CountNames(l);
    auto& entries = l.Entries;
    const std::size_t first = FirstReal(l);
    ListEntry e;
    e.Host = name;
    e.OwnSeen = NowNs();
    if (known) e.Own = *known;
    else if (!StatHost(AT_FDCWD, JoinHost(l.HostDir, name).c_str(), false, e.Own)) {
        ForgetListing(l.HostDir);
        return;
    }
    e.OwnSearch = SearchNumber;
    bool resort = l.ByBirth && !e.Own.HasBirth;
    if (resort) l.ByBirth = false;
    const bool byBirth = l.ByBirth;
    auto order = [byBirth](const ListEntry& a, const ListEntry& b) { return Before(a, b, byBirth); };
    auto at = std::upper_bound(entries.begin() + static_cast<long>(first), entries.end(), e, order);
    const bool last = at == entries.end();
    at = entries.insert(at, std::move(e));
    const uint64_t before = l.Version;
    l.Version = ++ListingVersions;
    if (resort) {
        std::sort(entries.begin() + static_cast<long>(first), entries.end(), order);
        AssignAliases(l);
        return;
    }
    // A fresh read names the unique plain names first, then the others in
    // order: the new entry is named the same way in place when it is a plain
    // name that meets no other, or the last entry; otherwise all are named again.
    std::string plain;
    const ShownNames* shown = ShownIn(l.HostDir);
    if (shown && shown->WithHost(name)) {
        if (PlainAlias(name, plain)) l.Counts.Add(NameCounts::Plain, plain, 1);
        AssignAliases(l);
    } else if (PlainAlias(name, plain)) {
        if (l.Counts.Add(NameCounts::Plain, plain, 1) == 1 && !l.Counts.Has(NameCounts::Given, plain)) {
            AliasPlain(l, *at, plain);
            if (last) OrderAppended(l, true, before);
        } else {
            AssignAliases(l);
        }
    } else if (last) {
        AliasOne(l, *at);
        OrderAppended(l, true, before);
    } else {
        AssignAliases(l);
    }
}

void RemoveInPlace(Listing& l, const std::string& name) {
    ListingChanges(l);
    CountNames(l);
    auto& entries = l.Entries;
    auto at = std::find_if(entries.begin() + static_cast<long>(FirstReal(l)), entries.end(),
                           [&](const ListEntry& e) { return e.Host == name; });
    if (at == entries.end()) return;
    const PString<12> alias = at->Alias;
    entries.erase(at);
    l.Version = ++ListingVersions;
    l.Changed.erase(name);
    // The alias it leaves free changes nothing when every other entry has the
    // alias it had first and no plain name of it is left to become unique.
    std::string plain;
    bool plainName = PlainAlias(name, plain);
    if (!l.AllKnown || (plainName && l.Counts.Get(NameCounts::Plain, plain) > 1)) {
        AssignAliases(l);
        return;
    }
    if (plainName) l.Counts.Add(NameCounts::Plain, plain, -1);
    if (l.Counts.Add(NameCounts::Given, alias, -1) < 0) l.Counts.Drop(NameCounts::Given, alias);
}

KeptListing* Kept(const std::string& hostDir) {
    for (auto& [dir, c] : Cache())
        if (dir == hostDir) return &c;
    return nullptr;
}

struct OwnChange {
    const std::string& Dir;
    const std::string& Name;
    bool Added;
    const HostStat* Known = nullptr;  // what an added entry is, when the caller has just seen it
};

// The layer's own changes, each reported as expected, applied to the kept
// listings in place; a listing that is not watched, or that something else
// changed meanwhile, is read again at its next use instead.
void FollowOwnChanges(std::initializer_list<OwnChange> changes) {
    std::vector<Expected> expected;
    for (const OwnChange& c : changes) {
        KeptListing* kept = Kept(c.Dir);
        if (kept && kept->Wd < 0) ForgetListing(c.Dir);
        expected.push_back({kept && kept->Wd >= 0 ? kept->Wd : -1, c.Name, c.Added});
    }
    TakeReports(&expected);
    std::size_t i = 0;
    for (const OwnChange& c : changes) {
        const Expected& x = expected[i++];
        if (x.Wd < 0) continue;
        KeptListing* kept = Kept(c.Dir);
        if (!kept) continue;
        if (!x.Seen || kept->Wd != x.Wd) {
            ForgetListing(c.Dir);
            continue;
        }
        // The same directory kept under another path did not see the report.
        Cache().remove_if([&](const auto& other) { return other.second.Wd == x.Wd && other.first != c.Dir; });
        // A listing that a scan's snapshot still holds stays as the scan saw it.
        if (kept->Data.use_count() > 1) kept->Data = std::make_shared<Listing>(*kept->Data);
        if (c.Added) AddInPlace(*kept->Data, c.Name, c.Known);
        else RemoveInPlace(*kept->Data, c.Name);
    }
}

}  // namespace

void ListingAdded(const std::string& hostDir, const std::string& name) {
    ForgetCallLooks();
    OwnChangeShown(hostDir, name, true);
    FollowOwnChanges({{hostDir, name, true}});
}

void ListingRemoved(const std::string& hostDir, const std::string& name) {
    ForgetCallLooks();
    OwnChangeShown(hostDir, name, false);
    FollowOwnChanges({{hostDir, name, false}});
}

void ListingMoved(const std::string& fromDir, const std::string& fromName, const std::string& toDir,
                  const std::string& toName, const HostStat* toStat) {
    ForgetCallLooks();
    OwnChangeShown(fromDir, fromName, false);
    OwnChangeShown(toDir, toName, true);
    FollowOwnChanges({{fromDir, fromName, false}, {toDir, toName, true, toStat}});
}

std::unordered_set<std::string>& OwnTemporaries() {
    static std::unordered_set<std::string> names;
    return names;
}

void TemporaryBegins(const std::string& name) { OwnTemporaries().insert(name); }
void TemporaryEnds(const std::string& name) { OwnTemporaries().erase(name); }

const ListEntry* EntryByHostName(const Listing& l, const std::string& hostName) {
    return EntryNamed(l, hostName, false);
}

const ListEntry* FindTargetEntry(const Listing& l, std::string_view dosName, const std::string& sourceHost) {
    const ListEntry* e = FindEntry(l, dosName);
    if (e && e->Host != sourceHost)
        if (const ListEntry* twin = EntryByHostName(l, sourceHost)) return twin;
    return e;
}

void SearchBegins() { ++SearchNumber; }

namespace {

// While a search walks a listing, the directory's descriptor, opened when
// the first entry needs a look at the disk: each entry's stat and attribute
// read then go from it by the entry's own name instead of walking the
// whole path from / once more.
struct EntryDir {
    const Listing* L = nullptr;
    int Fd = -1;
};
EntryDir& SearchDir() {
    static EntryDir d;
    return d;
}

class EntriesFrom {
public:
    explicit EntriesFrom(const Listing& l) : saved_(SearchDir()) { SearchDir() = EntryDir{&l, -1}; }
    ~EntriesFrom() {
        if (SearchDir().Fd >= 0) close(SearchDir().Fd);
        SearchDir() = saved_;
    }
    EntriesFrom(const EntriesFrom&) = delete;
    EntriesFrom& operator=(const EntriesFrom&) = delete;

private:
    EntryDir saved_;
};

// The descriptor to look up the listing's entries from, or AT_FDCWD (then
// by the whole path) outside a search or when the directory cannot be opened.
int DirFdOf(const Listing& l) {
    EntryDir& d = SearchDir();
    if (d.L != &l) return AT_FDCWD;
    if (d.Fd < 0) d.Fd = open(l.HostDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return d.Fd >= 0 ? d.Fd : AT_FDCWD;
}

}  // namespace

const EntryInfo& EntryInfoOf(const Listing& listing, std::size_t i) {
    // The listing's own record, filled in as searches need it.
    Listing& l = const_cast<Listing&>(listing);
    ListEntry& e = l.Entries[i];
    // The entry's path, in one buffer kept from call to call: a search of a
    // big directory makes no allocation per entry for it.
    static std::string path;
    path.assign(l.HostDir);
    if (path.empty() || path.back() != '/') path += '/';
    path += e.Host;
    if (e.Host == "." || e.Host == "..") {  // they stand for other directories' entries
        ReadEntryInfo(path, e.Host, true, e.Info);
        return e.Info;
    }
    const bool reported = !l.Changed.empty() && l.Changed.erase(std::string(e.Host)) > 0;
    // Reports cover a file's data and metadata only when this directory is
    // its one way in: a directory changes with its own entries, a link with
    // its target, a file of several names through any of them.
    const bool covered = l.Watched && !reported && S_ISREG(e.Own.Mode) && e.Own.Links == 1;
    if (e.HasInfo && covered) return e.Info;
    const bool ownFresh = (e.OwnSearch == SearchNumber && !reported) || covered;
    const bool again = !ownFresh || S_ISLNK(e.Own.Mode);
    // Read with the statx it goes with, by the read of this search.
    const uint8_t known = again ? AttribUnread : TakeFreshAttrib(l, i);
    if (again) {
        HostStat now;
        const int64_t seen = NowNs();
        const int dirFd = DirFdOf(l);
        StatHost(dirFd, dirFd == AT_FDCWD ? path.c_str() : e.Host.c_str(), false, now);
        // Unchanged since a look well after its last change: what was read holds.
        // (Info is always of Own as it stands: both change together.)
        if (e.HasInfo && now.Ok && !S_ISLNK(now.Mode) && now.Ctime == e.Own.Ctime &&
            e.OwnSeen - e.Own.Ctime > SettleNs)
            return e.Info;
        if (now.Ok != e.Own.Ok || now.Ino != e.Own.Ino || (now.Mode & S_IFMT) != (e.Own.Mode & S_IFMT) ||
            now.Birth != e.Own.Birth) {
            ListingChanges(l);
            l.Version = ++ListingVersions;  // another file under the name: its shown name may not follow
        }
        e.Own = now;
        e.OwnSearch = SearchNumber;
        e.OwnSeen = seen;
    }
    const int dirFd = DirFdOf(l);
    EntryInfoFrom(dirFd, dirFd == AT_FDCWD ? path.c_str() : e.Host.c_str(), path, e.Host, false, e.Own, e.Info,
                  known);
    e.HasInfo = true;
    return e.Info;
}

void ForgetListing(const std::string& hostDir) {
    ForgetCallLooks();
    auto& cache = Cache();
    for (auto it = cache.begin(); it != cache.end(); ++it)
        if (it->first == hostDir) {
            const int wd = it->second.Wd;
            cache.erase(it);
            Unwatch(wd);
            return;
        }
}

void ForgetListingsBelow(const std::string& hostDir) {
    ForgetCallLooks();
    const std::string below = JoinHost(hostDir, "");
    auto& cache = Cache();
    for (auto it = cache.begin(); it != cache.end();)
        if (it->first == hostDir || it->first.rfind(below, 0) == 0) {
            const int wd = it->second.Wd;
            it = cache.erase(it);
            Unwatch(wd);
        } else {
            ++it;
        }
}

void StartReadAhead(const std::string& hostDir) {
    EndReadAheadHere();
    ReadAhead& a = Ahead();
    a.NotifyFd = NotifyFd();
    if (a.NotifyFd < 0) return;  // unwatched, nothing read ahead could be trusted
    // A child forked meanwhile has none of these threads: it never waits
    // for them, nor gives up a watch it shares with its parent, and leaves
    // the helpers' copy of their place to wait alone (what it records of
    // them are threads of the parent's).
    static const bool forgotInChildren = pthread_atfork(nullptr, nullptr, [] {
        Ahead().Running = Ahead().Pending = false;
        (void)Ahead().Helpers.release();
    }) == 0;
    (void)forgotInChildren;
    a.HostDir = hostDir;
    a.Helpers = std::make_unique<AheadHelpers>();
    SignalsHeld quiet;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    AwayFromHere(attr);
    AheadHelpers& h = *a.Helpers;
    {
        // The read ahead looks at its helpers only once all are made.
        std::lock_guard<std::mutex> lock(h.M);
        // No thread to be had: the first search reads it as always.
        a.Running = a.Pending = pthread_create(&a.Thread, &attr, ReadAheadOf, &a) == 0;
        // Up to two helpers where the machine has room for them beside this
        // thread and the read ahead's; none to be had, it reads alone.
        static const unsigned machine = std::thread::hardware_concurrency();
        const int helpers = a.Running ? std::min(2, static_cast<int>(machine) - 2) : 0;
        for (int i = 0; i < helpers; ++i)
            if (pthread_create(&h.Threads[h.Count], &attr, ReadAheadHelper, &a) == 0) ++h.Count;
    }
    pthread_attr_destroy(&attr);
}

void EndReadAhead() { EndReadAheadHere(); }

uint64_t ReadAheadsTaken() { return ReadAheadsTakenSoFar; }

void ForgetAllListings() {
    EndReadAheadHere();
    ForgetCallLooks();
    auto& cache = Cache();
    while (!cache.empty()) {
        const int wd = cache.front().second.Wd;
        cache.pop_front();
        Unwatch(wd);
    }
    TakeReports();
}


const ListEntry* FindEntry(const Listing& l, std::string_view dosName) {
    std::string name = FoldText(dosName);
    // A name shown means the file it was shown for, or nothing once that
    // file has gone (a file that took its host name since included).
    if (ShownNames* shown = FindShown(l.HostDir)) {
        // Every entry of this very listing shown as it stands: a name means
        // its entry (but "." and "..", which are never shown).
        if (shown->From == &l && shown->WholeVersion == l.Version) {
            const ListEntry* e = EntryNamed(l, name, true);
            if (e && e->Host != "." && e->Host != "..") return e;
        } else {
            shown->MakeRecords();
            if (ShownName* was = shown->WithAlias(name)) {
                const ListEntry* e = EntryNamed(l, shown->HostOf(*was), false);
                if (!e || e->Host == "." || e->Host == "..") return nullptr;
                if (!was->Known) Retake(*was, *e);
                return SameFile(*was, *e) ? e : nullptr;
            }
        }
    }
    if (const ListEntry* e = EntryNamed(l, name, true)) return e;
    std::string_view owner;
    if (!S().Table.AliasToHost.Find(name, owner)) return nullptr;
    return EntryNamed(l, owner, false);
}

std::string HostNameForCreate(const Listing& l, std::string_view dosName) {
    if (const ListEntry* e = FindEntry(l, dosName)) return std::string(e->Host);
    std::string name = FoldText(dosName);
    std::string_view owner;
    if (S().Table.AliasToHost.Find(name, owner)) return std::string(owner);
    return DosNameToHost(name);
}

uint16_t ResolveTarget(std::string_view path, Target& t) {
    ParsedPath p = ParseDosPath(path);
    t = Target{};
    t.Drive = p.Drive < 0 ? S().Current : p.Drive;
    if (uint16_t err = CheckDrive(t.Drive, t.DirStat)) return err;
    if (p.Parts.empty()) {
        if (!p.Absolute && p.Drive < 0) return DosPathNotFound;  // an empty path
        t.DirParts = p.Absolute ? std::vector<std::string>{} : S().Drives[t.Drive].Cwd;
        t.ViaLink = !p.Absolute && S().Drives[t.Drive].CwdViaLink;
    } else {
        t.Last = p.Parts.back();
        p.Parts.pop_back();
        std::vector<std::string> start = p.Absolute ? std::vector<std::string>{} : S().Drives[t.Drive].Cwd;
        t.ViaLink = !p.Absolute && S().Drives[t.Drive].CwdViaLink;
        if (uint16_t err = WalkDirs(t.Drive, start, p.Parts, t.DirParts, t.ViaLink)) return err;
    }
    t.DirPath = JoinHost(S().Drives[t.Drive].Root, t.DirParts);
    t.DirIsRoot = t.DirParts.empty();
    // The root was looked at a moment ago, as the drive's readiness.
    if (!t.DirIsRoot && !IsDirectory(t.DirPath, t.DirStat)) return DosPathNotFound;
    return DosOk;
}

uint16_t ResolveExisting(std::string_view path, Target& t, std::string& hostPath, std::string& hostName,
                         bool forChange) {
    if (uint16_t err = ResolveTarget(path, t)) return err;
    if (forChange && DriveAt(t.Drive).ReadOnly) return DosWriteProtected;
    std::string name;
    if (t.Last.empty() || !NormalizeName(t.Last, name) || HasWildcards(name) || name == "." || name == "..")
        return DosFileNotFound;
    ListingPtr l;
    if (uint16_t err = ListDirectory(t.DirPath, t.DirIsRoot, l, &t.DirStat)) return err;
    const ListEntry* e = FindEntry(*l, name);
    if (!e) return DosFileNotFound;
    hostName = e->Host;
    hostPath = JoinHost(t.DirPath, e->Host);
    t.LastIsLink = S_ISLNK(e->Own.Mode);
    t.LastOwn = e->Own;
    t.LastWatched = l->Watched;
    // The watch tells of every change of a plain file with one name: what
    // the listing holds of it is what it is, unless a change was reported.
    t.LastCurrent = l->Watched && e->Own.Ok && S_ISREG(e->Own.Mode) && e->Own.Links == 1 &&
                    (l->Changed.empty() || !l->Changed.count(std::string(e->Host)));
    if (forChange) return WriteBounds(t, hostPath, false);
    return DosOk;
}

uint16_t WriteBounds(const Target& t, const std::string& hostPath, bool followsLast) {
    if (DriveAt(t.Drive).ReadOnly) return DosWriteProtected;
    if (!t.ViaLink && !(followsLast && t.LastIsLink)) return DosOk;
    // Where the change lands, links resolved: for a link that leads nowhere
    // yet, the directory it stands in.
    char buf[PATH_MAX];
    const char* real = followsLast ? realpath(hostPath.c_str(), buf) : nullptr;
    if (!real) real = realpath(t.DirPath.c_str(), buf);
    if (!real) return FromErrno(errno);
    int best = -1;
    std::size_t bestLen = 0;
    std::vector<std::string> parts;
    for (int i = 0; i < 26; ++i) {
        const Drive& d = S().Drives[i];
        if (!d.Mapped) continue;
        const std::string root = RealOr(d.Root);
        if (Below(root, real, parts) && (best < 0 || root.size() > bestLen)) {
            best = i;
            bestLen = root.size();
        }
    }
    if (best < 0) return DosAccessDenied;
    return S().Drives[best].ReadOnly ? DosWriteProtected : DosOk;
}

uint16_t PrepareNewEntry(const Target& target, std::string& name, ListingPtr& listing) {
    if (uint16_t err = WriteBounds(target, target.DirPath, false)) return err;
    if (!NormalizeName(target.Last, name) || HasWildcards(name) || !CreatableName(name)) return DosAccessDenied;
    return ListDirectory(target.DirPath, target.DirIsRoot, listing, &target.DirStat);
}

// The mapped drive whose root holds the host path (the deepest root when
// drives nest), with the path's components below that root; -1 for none.
// `real` is the same path with its links resolved.
int DriveHolding(const std::string& host, const std::string& real, std::vector<std::string>& below) {
    int best = -1;
    std::size_t bestLen = 0;
    for (int i = 0; i < 26; ++i) {
        const Drive& d = S().Drives[i];
        if (!d.Mapped) continue;
        std::vector<std::string> parts;
        if (!Below(d.Root, host, parts) && !Below(RealOr(d.Root), real, parts)) continue;
        if (best < 0 || d.Root.size() > bestLen) {
            best = i;
            bestLen = d.Root.size();
            below = parts;
        }
    }
    return best;
}

bool HostToDosPath(const std::string& hostPath, std::string& dosPath) {
    std::vector<std::string> bestParts;
    const int best = DriveHolding(hostPath, hostPath, bestParts);
    std::vector<std::string> aliases;
    if (best < 0 || !AliasesOf(best, bestParts, aliases)) return false;
    dosPath = DosPathText(best, aliases);
    return true;
}

}  // namespace dosimpl

using namespace dosimpl;

// ---- Configuration --------------------------------------------------------------

namespace {

// The host directory a start in startHost begins in, absolute.
std::string StartDirectory(const std::string& startHost) {
    std::string host = startHost.empty() ? std::string("/") : startHost;
    if (host[0] != '/') host = RealOr(host);
    return StripSlashes(host);
}

}  // namespace

uint16_t DosInit(const std::vector<DriveMapping>& drives, const std::string& startHost,
                 std::string_view startDos) {
    return DosInit(DriveSetup{drives, {}}, startHost, startDos);
}

uint16_t DosInit(const DriveSetup& setup, const std::string& startHost, std::string_view startDos) {
    DosCall call;
    // A block of 128 KiB or more (the tables of a big directory) comes
    // from the system and goes back to it when freed. The C library would
    // otherwise raise that size with every such block freed, and the heap
    // then keeps the pages of a read's passing tables for the rest of the run.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    CloseAllHandles();
    Searches().clear();
    EndScanSnapshots();
    ForgetAllListings();
    S() = State{};
    for (const auto& m : setup.Drives) {
        char l = static_cast<char>(FoldChar(static_cast<uint8_t>(m.Letter)));
        if (l < 'A' || l > 'Z' || m.HostDir.empty()) continue;
        Drive& d = S().Drives[l - 'A'];
        d = Drive{};
        d.Mapped = true;
        d.Root = StripSlashes(m.HostDir);
        d.ReadOnly = m.ReadOnly;
        d.SizeBytes = m.SizeBytes;
        d.FreeBytes = m.FreeBytes;
        d.Label = FoldText(m.Label.substr(0, std::min<std::size_t>(m.Label.size(), 11)));
        d.Kind = m.Kind;
        d.FileSystemLabel = m.FileSystemLabel;
        if (IsImageFile(d.Root) && !(d.ImageFile = d.Root).empty()) ImageDriveReady(l - 'A');  // locked from now on
    }
    // The start directory is read on a thread meanwhile, once its real path
    // is known (a first watch on a big directory holds up every look at the
    // directory itself); a start that fails joins it.
    const std::string host = startDos.empty() ? StartDirectory(startHost) : std::string();
    const std::string real = startDos.empty() ? RealOr(host) : std::string();
    struct AheadUnlessStarted {
        bool Started = false;
        ~AheadUnlessStarted() {
            if (!Started) EndReadAhead();
        }
    } ahead;
    if (startDos.empty()) StartReadAhead(host);
    StartMedia(setup.MediaRoots, setup.UsersMedia);
    S().Current = 2;
    for (int i = 0; i < 26 && !S().Drives[S().Current].Mapped; ++i)
        if (S().Drives[i].Mapped) S().Current = i;
    if (!startDos.empty()) {
        uint16_t err = DosChangeDir(startDos);
        FollowHostCwd();
        return err;
    }
    std::vector<std::string> bestParts;
    const int best = DriveHolding(host, real, bestParts);
    std::vector<std::string> aliases;
    if (best >= 0 && AliasesOf(best, bestParts, aliases) &&
        DosPathText(best, aliases).size() <= MaxDosPath) {
        Drive& d = S().Drives[best];
        d.Cwd = bestParts;
        d.CwdAliases = aliases;
        const std::string here = JoinHost(d.Root, bestParts);  // host itself, unless found by its real path
        d.CwdViaLink = (here == host ? real : RealOr(here)) != JoinHost(RealOr(d.Root), bestParts);
        S().Current = best;
    } else {
        int letter = 3;
        while (letter < 26 && S().Drives[letter].Mapped) ++letter;
        if (letter == 26) return DosPathNotFound;
        Drive& d = S().Drives[letter];
        d = Drive{};
        d.Mapped = true;
        d.Root = host;
        S().Current = letter;
    }
    if (!CheckDrive(S().Current)) return DosNotReady;
    FollowHostCwd();
    ahead.Started = true;
    return DosOk;
}

// ---- Directory search ---------------------------------------------------------------

uint16_t DosFindFirst(std::string_view pathWithMask, uint8_t attrMask, SearchRec& rec) {
    DosCall call;
    Searches().erase(&rec);
    if (uint16_t err = 0; ImageFindFirst(pathWithMask, attrMask, rec, err)) return err;
    Target t;
    if (uint16_t err = ResolveTarget(pathWithMask, t)) return err;
    std::string pattern = t.Last;
    while (!pattern.empty() && pattern.back() == ' ') pattern.pop_back();
    auto results = std::make_shared<std::vector<SearchRec>>();
    std::shared_ptr<const std::vector<SearchRec>> found = results;
    if (attrMask == AttrVolume) {
        const Drive& d = DriveAt(t.Drive);
        std::string label = LabelName(VolumeLabel(t.Drive, t.DirIsRoot ? &t.DirStat : nullptr));
        if (label.empty() || pattern.empty() || !MatchPattern(MakePattern(pattern), label))
            return DosNoMoreFiles;
        SearchRec r;
        r.Attr = AttrVolume;
        struct stat st{};
        r.Time = stat(d.Root.c_str(), &st) == 0 ? PackDosTime(st.st_mtim.tv_sec) : 0;
        r.Name = label;
        results->push_back(r);
    } else {
        if (pattern.empty()) return DosNoMoreFiles;
        SearchBegins();
        ListingPtr l;
        if (uint16_t err = ListDirectory(t.DirPath, t.DirIsRoot, l, &t.DirStat, false, true))
            return err == DosFileNotFound ? DosPathNotFound : err;
        // During a tree scan the same search of a directory is answered from
        // its snapshot: the scan restarts it once per subdirectory.
        ScanSnapshot* snap = ScanSnapshotFor(t.DirPath);
        std::string key = std::string(1, static_cast<char>(attrMask)) + pattern;
        if (snap) {
            auto it = snap->Results.find(key);
            if (it != snap->Results.end()) found = it->second;
        }
        if (found == results) {
            bool dots = pattern == "." || pattern == "..";
            FcbPattern fcb = MakePattern(pattern);
            // A name without wildcards goes through the resolver like every
            // other service, so a search says "exists" for the file that an
            // open or a create of that name meets.
            std::string plainName;
            const ListEntry* named = nullptr;
            bool resolved = !dots && !HasWildcards(pattern) && NormalizeName(pattern, plainName);
            if (resolved && !(named = FindEntry(*l, plainName))) return DosNoMoreFiles;
            // What a search with wildcards shows, each name now means.
            std::vector<uint32_t> shown;
            const bool noting = !resolved && !snap;
            EntriesFrom entriesFrom(*l);
            // A resolved name looks at its one entry only.
            const std::size_t from = resolved ? static_cast<std::size_t>(named - l->Entries.data()) : 0;
            const std::size_t to = resolved ? from + 1 : l->Entries.size();
            // Every name: room for all at once, instead of twice that while the results grow.
            if (!resolved && std::memcmp(fcb.c, "???????????", sizeof fcb.c) == 0) results->reserve(to);
            for (std::size_t i = from; i < to; ++i) {
                const ListEntry& e = l->Entries[i];
                if (!resolved && (dots ? e.Alias != pattern : !MatchPattern(fcb, e.Alias))) continue;
                bool dotEntry = e.Host == "." || e.Host == "..";
                const EntryInfo& info = snap ? SnapshotInfo(*snap, i) : EntryInfoOf(*l, i);
                if (!info.Exists && !dotEntry) continue;  // gone since the listing was read
                uint8_t attr = dotEntry ? AttrDirectory : info.Attr;
                if (!MaskAdmits(attr, attrMask)) continue;
                SearchRec r;
                r.Attr = attr;
                r.Time = info.Time;
                r.Size = info.Dir ? 0 : info.Size;
                r.Name = e.Alias;
                r.HostExecutable = info.OwnerExec ? 1 : 0;
                results->push_back(r);
                if (noting && !dotEntry) shown.push_back(static_cast<uint32_t>(i));
            }
            if (snap) snap->Results.emplace(key, results);
            else if (noting) NoteShown(t.DirPath, *l, shown);
        }
    }
    if (found->empty()) return DosNoMoreFiles;
    rec = (*found)[0];
    Search search;
    search.Results = found;
    search.Next = 1;
    auto& all = Searches();
    if (all.size() >= MaxSearches) all.erase(all.begin());
    all[&rec] = std::move(search);
    return DosOk;
}

uint16_t DosFindNext(SearchRec& rec) {
    DosCall call(true);
    if (uint16_t err = 0; ImageFindNext(rec, err)) return err;
    auto it = Searches().find(&rec);
    if (it == Searches().end()) return DosNoMoreFiles;
    Search& s = it->second;
    if (s.Next >= s.Results->size()) {
        Searches().erase(it);
        return DosNoMoreFiles;
    }
    rec = (*s.Results)[s.Next++];
    return DosOk;
}

uint16_t DosFindSkip(SearchRec& rec, int32_t count) {
    DosCall call;
    if (count <= 0) return DosOk;
    auto it = Searches().find(&rec);
    if (it == Searches().end()) {
        // A search served by an image drive: skipped by its own Find Next.
        uint16_t err = DosOk;
        for (int32_t i = 0; i < count && err == DosOk; ++i) err = DosFindNext(rec);
        return err;
    }
    Search& s = it->second;
    const std::size_t left = s.Results->size() - s.Next;
    if (static_cast<std::size_t>(count) <= left) {
        s.Next += static_cast<std::size_t>(count);
        rec = (*s.Results)[s.Next - 1];
        return DosOk;
    }
    if (left > 0) rec = s.Results->back();
    Searches().erase(it);
    return DosNoMoreFiles;
}

// ---- Current drive and directory ----------------------------------------------------

char DosCurrentDrive() {
    DosCall call;
    return static_cast<char>('A' + S().Current);
}

uint16_t DosGetCurrentDir(char drive, PString<67>& path) {
    DosCall call;
    int index = S().Current;
    if (drive != 0) {
        char l = static_cast<char>(FoldChar(static_cast<uint8_t>(drive)));
        if (l < 'A' || l > 'Z') return DosInvalidDrive;
        index = l - 'A';
    }
    if (!DriveMapped(index)) return DosInvalidDrive;
    Drive& d = S().Drives[index];
    std::vector<std::string> aliases;
    if (AliasesOf(index, d.Cwd, aliases)) d.CwdAliases = aliases;
    path = DosPathText(index, d.CwdAliases);
    return DosOk;
}

uint16_t DosChangeDir(std::string_view path) {
    DosCall call;
    if (uint16_t err = 0; ImageChangeDir(path, err)) return err;
    ParsedPath p = ParseDosPath(path);
    int drive = p.Drive < 0 ? S().Current : p.Drive;
    if (!DriveMapped(drive)) return DosInvalidDrive;
    if (!CheckDrive(drive)) return DosNotReady;
    Drive& d = S().Drives[drive];
    if (p.Parts.empty() && !p.Absolute && p.Drive < 0) return DosPathNotFound;
    std::vector<std::string> parts;
    std::vector<std::string> start = p.Absolute ? std::vector<std::string>{} : d.Cwd;
    bool viaLink = !p.Absolute && d.CwdViaLink;
    if (uint16_t err = WalkDirs(drive, start, p.Parts, parts, viaLink)) return err;
    std::string host = JoinHost(d.Root, parts);
    int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno) == DosFileNotFound ? DosPathNotFound : FromErrno(errno);
    close(fd);
    std::vector<std::string> aliases;
    if (!AliasesOf(drive, parts, aliases)) return DosPathNotFound;
    if (DosPathText(drive, aliases).size() > MaxDosPath) return DosPathNotFound;
    d.Cwd = parts;
    d.CwdAliases = aliases;
    d.CwdViaLink = viaLink;
    S().Current = drive;
    FollowHostCwd();
    return DosOk;
}

uint16_t DosMakeDir(std::string_view path) {
    DosCall call;
    if (uint16_t err = 0; ImageMakeDir(path, err)) return err;
    Target t;
    if (uint16_t err = ResolveTarget(path, t)) return err;
    std::string name;
    ListingPtr l;
    if (uint16_t err = PrepareNewEntry(t, name, l)) return err;
    if (FindEntry(*l, name)) return DosAccessDenied;
    // A directory whose DOS path would not fit 67 characters could never be
    // entered or named again.
    std::vector<std::string> aliases;
    if (!AliasesOf(t.Drive, t.DirParts, aliases)) return DosPathNotFound;
    aliases.push_back(name);
    if (DosPathText(t.Drive, aliases).size() > MaxDosPath) return DosPathNotFound;
    const std::string hostName = HostNameForCreate(*l, name);
    l.reset();  // the kept listing is changed in place, not copied
    if (mkdir(JoinHost(t.DirPath, hostName).c_str(), 0777) != 0) return FromErrno(errno);
    ListingAdded(t.DirPath, hostName);
    return DosOk;
}

uint16_t DosRemoveDir(std::string_view path) {
    DosCall call;
    if (uint16_t err = 0; ImageRemoveDir(path, err)) return err;
    Target t;
    std::string host, hostName;
    if (uint16_t err = ResolveExisting(path, t, host, hostName, true))
        return err == DosFileNotFound ? DosPathNotFound : err;
    struct stat ls{};
    if (lstat(host.c_str(), &ls) != 0) return DosPathNotFound;
    if (!IsDirectory(host)) return DosPathNotFound;
    // The current directory of the drive, or a directory above it, stays.
    const Drive& d = DriveAt(t.Drive);
    std::vector<std::string> removed = t.DirParts;
    removed.push_back(hostName);
    if (d.Cwd.size() >= removed.size() && std::equal(removed.begin(), removed.end(), d.Cwd.begin()))
        return DosCurrentDirectory;
    ForgetListingsBelow(host);
    int rc = S_ISLNK(ls.st_mode) ? unlink(host.c_str()) : rmdir(host.c_str());
    if (rc != 0) return FromErrno(errno);
    ListingRemoved(t.DirPath, hostName);
    return DosOk;
}

bool DosDriveExists(char drive) {
    DosCall call;
    char l = static_cast<char>(FoldChar(static_cast<uint8_t>(drive)));
    return l >= 'A' && l <= 'Z' && DriveMapped(l - 'A');
}

// ---- Files --------------------------------------------------------------------------

uint16_t DosGetAttr(std::string_view path, uint8_t& attr) {
    DosCall call;
    if (uint16_t err = 0; ImageGetAttr(path, attr, err)) return err;
    Target t;
    if (uint16_t err = ResolveTarget(path, t)) return err;
    if (t.Last.empty()) {
        attr = AttrDirectory;
        return DosOk;
    }
    std::string host, hostName;
    if (uint16_t err = ResolveExisting(path, t, host, hostName)) return err;
    EntryInfo info;
    ReadEntryInfo(host, hostName, false, info);
    if (!info.Exists) return DosFileNotFound;
    attr = info.Attr;
    return DosOk;
}

uint16_t DosSetAttr(std::string_view path, uint8_t attr) {
    DosCall call;
    if (uint16_t err = 0; ImageSetAttr(path, attr, err)) return err;
    Target t;
    std::string host, hostName;
    if (uint16_t err = ResolveExisting(path, t, host, hostName, true)) return err;
    if (uint16_t err = WriteBounds(t, host, true)) return err;
    return WriteAttributes(host, hostName, attr);
}

uint16_t DosDelete(std::string_view path) {
    DosCall call;
    if (uint16_t err = SyncImages()) return err;
    if (uint16_t err = 0; ImageDelete(path, err)) return err;
    Target t;
    std::string host, hostName;
    if (uint16_t err = ResolveExisting(path, t, host, hostName, true)) return err;
    // Neither a directory nor a read-only file, as the listing sees them
    // (through a link): DOS refuses those whoever asks, where root's unlink
    // would not.
    struct stat st{};
    if (t.LastCurrent) {
        if (!(t.LastOwn.Mode & S_IWUSR)) return DosAccessDenied;
    } else if (stat(host.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR))) {
        return DosAccessDenied;
    }
    if (unlink(host.c_str()) != 0) return FromErrno(errno);
    ListingRemoved(t.DirPath, hostName);
    return DosOk;
}

// ---- Disks ----------------------------------------------------------------------------

namespace {

int64_t DiskFigure(uint8_t drive, bool free) {
    DosCall call;
    int index = drive == 0 ? S().Current : drive - 1;
    if (index < 0 || index >= 26 || !CheckDrive(index)) return -1;
    if (int64_t bytes = 0; ImageDiskFigure(index, free, bytes)) return bytes;
    const Drive& d = S().Drives[index];
    if (int64_t fixed = free ? d.FreeBytes : d.SizeBytes; fixed >= 0) return fixed;
    struct statvfs vfs{};
    if (statvfs(S().Drives[index].Root.c_str(), &vfs) != 0) return -1;
    unsigned long long unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    unsigned long long blocks = free ? vfs.f_bavail : vfs.f_blocks;
    unsigned long long bytes = blocks * unit;
    return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

}  // namespace

uint16_t DosDriveProtected(char drive) {
    DosCall call;
    const char l = static_cast<char>(FoldChar(static_cast<uint8_t>(drive)));
    if (l < 'A' || l > 'Z' || !S().Drives[l - 'A'].Mapped) return DosInvalidDrive;
    if (uint16_t err = 0; ImageProtected(l - 'A', err)) return err;
    const Drive& d = S().Drives[l - 'A'];
    if (d.ReadOnly) return DosWriteProtected;
    struct statvfs vfs{};
    if (statvfs(d.Root.c_str(), &vfs) != 0) return DosNotReady;
    return (vfs.f_flag & ST_RDONLY) ? DosWriteProtected : DosOk;
}

int64_t DosDiskFree(uint8_t drive) { return DiskFigure(drive, true); }
int64_t DosDiskSize(uint8_t drive) { return DiskFigure(drive, false); }
