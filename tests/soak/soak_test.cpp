// soak_test.cpp: the whole program, headless, over a real tree of a few
// hundred files and directories on two drives (E: write-protected), with a
// stand-in command interpreter and a printer file, fed random keys, Alt
// keys, function keys, typed names and clicks from a seeded generator.
// After every event the program's invariants hold and so does the
// file-system promise:
//   - every regular file in the tree holds exactly the bytes of a file that
//     was there at the start (no torn, truncated or partial file);
//   - a file that is gone was either moved (its bytes are now at a path that
//     did not hold them) or deleted by an event that can delete: D, Ctrl-D,
//     a Yes or an Enter or a click, while it was under the cursor or tagged
//     in the directory shown;
//   - no KORVANEL.WPT is left anywhere;
//   - the write-protected drive and everything outside the drives are
//     exactly as they were.
// Meanwhile a second process, forked now and then while the program works
// on an event, makes, deletes, renames and replaces files on D: with bytes
// of its own (known beforehand, written beside the drives and renamed into
// place, so it never shows a torn file itself): a file gone by its hand is
// accounted for, and every file still holds bytes someone wrote whole.
// A second test does the same beside a FAT image drive (see An image drive
// below), a third kills the program at random moments while it copies and
// moves (see Kills below), a fourth does that to and from an image.
// SOAK_EVENTS sets the number of events (default 3000), SOAK_SEED the seed
// (default: from the clock, printed); a failure prints the seed and the last
// events, so `SOAK_SEED=N SOAK_EVENTS=M` replays it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/ProgramState.h"
#include "fat_support.h"
#include "platform/DosInternal.h"
#include "platform/Machine.h"
#include "support/Harness.h"

namespace {

// ---- The tree ------------------------------------------------------------------------

uint64_t Fnv(std::string_view bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h ^ bytes.size();
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What one entry of the tree holds: for a regular file a hash of its bytes,
// for a link its target, for anything else its kind.
struct Node {
    char Kind = 'f';     // f file, d directory, l link, p other
    uint64_t Hash = 0;   // files: Fnv of the bytes; links: Fnv of the target
    // What lstat said when Hash was taken, so an unchanged file is not read again.
    ino_t Ino = 0;
    off_t Size = 0;
    int64_t Ctime = 0, Mtime = 0;
};
using Tree = std::map<std::string, Node>;  // path below the walked root -> node

int64_t Ns(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

void Walk(const std::string& root, const std::string& below, const Tree& last, Tree& out) {
    DIR* dir = opendir((root + below).c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* d = readdir(dir))
        if (std::string_view(d->d_name) != "." && std::string_view(d->d_name) != "..") names.push_back(d->d_name);
    closedir(dir);
    for (const auto& name : names) {
        const std::string rel = below + "/" + name, path = root + rel;
        struct stat st{};
        if (lstat(path.c_str(), &st) != 0) continue;
        Node n;
        n.Ino = st.st_ino;
        n.Size = st.st_size;
        n.Ctime = Ns(st.st_ctim);
        n.Mtime = Ns(st.st_mtim);
        if (S_ISDIR(st.st_mode)) {
            n.Kind = 'd';
            out[rel] = n;
            Walk(root, rel, last, out);
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            auto was = last.find(rel);
            if (was != last.end() && was->second.Kind == 'f' && was->second.Ino == n.Ino &&
                was->second.Size == n.Size && was->second.Ctime == n.Ctime && was->second.Mtime == n.Mtime) {
                n.Hash = was->second.Hash;
            } else {
                n.Hash = Fnv(ReadAll(path));
            }
        } else if (S_ISLNK(st.st_mode)) {
            n.Kind = 'l';
            char target[4096];
            ssize_t len = readlink(path.c_str(), target, sizeof target);
            n.Hash = Fnv(std::string_view(target, len > 0 ? static_cast<std::size_t>(len) : 0));
        } else {
            n.Kind = 'p';
        }
        out[rel] = n;
    }
}

Tree WalkTree(const std::string& root, const Tree& last = {}) {
    Tree t;
    Walk(root, "", last, t);
    return t;
}

// A few hundred files and directories: 8.3 names, long names, case twins,
// UTF-8 names, dot files, read-only, hidden and executable files, a link,
// a FIFO, a few large files. Every file has bytes of its own (none is empty),
// so any file that turns up torn or empty is caught.
void MakeTree(const std::string& root, std::mt19937& rng, int files) {
    const char* const dirs[] = {"", "/sub1", "/sub1/deep", "/sub1/deep/deeper", "/Long Directory Name",
                                "/docs", "/docs/old", "/bin", "/empty", "/data.d", "/café"};
    for (const char* d : dirs)
        if (*d) MakeDir(root + d);
    const char* const stems[] = {"readme", "README", "CMakeLists", "notes", "a", "letter to bob", "data.tar",
                                 "résumé", ".profile", "run", "setup", "x", "LongFileName", "con", "z~1"};
    const char* const exts[] = {".txt", ".TXT", ".bat", ".exe", ".doc", "", ".c", ".gz", ".longext", ".1"};
    std::uniform_int_distribution<std::size_t> pickDir(0, std::size(dirs) - 2), pickStem(0, std::size(stems) - 1),
        pickExt(0, std::size(exts) - 1);
    std::uniform_int_distribution<int> small(1, 3000), kind(0, 19);
    for (int i = 0; i < files; ++i) {
        std::string dir = dirs[pickDir(rng)];  // never "/empty"
        if (dir == "/empty") dir = "";
        std::string name = std::string(stems[pickStem(rng)]) + (kind(rng) < 10 ? std::to_string(i) : "") +
                           exts[pickExt(rng)];
        const std::string path = root + dir + "/" + name;
        if (access(path.c_str(), F_OK) == 0) continue;
        const int k = kind(rng);
        std::string bytes = "file " + std::to_string(i) + " " + path + "\n";
        bytes.resize(static_cast<std::size_t>(k == 0 ? 200'000 + small(rng) : small(rng)), static_cast<char>('a' + i % 26));
        for (std::size_t j = 0; j < bytes.size(); j += 97) bytes[j] = static_cast<char>(rng());
        MakeFile(path, bytes);
        if (k == 1) chmod(path.c_str(), 0444);
        if (k == 2) chmod(path.c_str(), 0755);
        if (k == 3) setxattr(path.c_str(), "user.DOSATTRIB", "0x22", 4, 0);
    }
    symlink("readme0.txt", (root + "/link.txt").c_str());
    mkfifo((root + "/pipe").c_str(), 0644);
}

// ---- Events ----------------------------------------------------------------------------

const char* const Keys[] = {
    "<Up>", "<Down>", "<Left>", "<Right>", "<Up>", "<Down>", "<Left>", "<Right>", "<PgUp>", "<PgDn>",
    "<Home>", "<End>", "<Enter>", "<Esc>", "<Esc>", "<Tab>", "<BS>", "<Space>",
    "<F1>", "<F2>", "<F3>", "<F4>", "<F5>", "<F6>", "<F7>", "<F8>", "<F9>", "<F10>",
    "<Alt-F>", "<Alt-D>", "<Alt-T>", "<Alt-C>", "<Alt-S>", "<Alt-E>", "<Alt-O>", "<Alt-A>", "<Alt-X>",
    "<Ctrl-T>", "<Ctrl-U>", "<Ctrl-I>", "<Ctrl-D>", "<Ctrl-R>", "<Ctrl-A>", "<Ctrl-P>", "<Ctrl-E>",
    "<Ctrl-X>", "<Ctrl-C>", "<Ctrl-C>", "<Ctrl-V>", "<Ctrl-W>", "<Ctrl-S>",
    "t", "t", "t", "t", "<Ctrl-T>", "u", "i", "d", "c", "c", "m", "v", "v", "r", "w", "g", "l", "e", "x", "s", "p", "a", "h",
    "n", "n", "y", "y", "q", ".", "\\", "1", "2", "3", "4",
};

const char* const Names[] = {
    "NEWDIR", "SUB1", "X.TXT", "README.TXT", "D:\\", "E:\\", "D:\\SUB1", "D:\\DOCS\\OLD", "E:\\SUB1", "DSUB1",
    "..", "*.TXT", "*.*", "A*", "?", "LONGERNAMEX.TXTX", "A\\B", "NUL", "CON.TXT", "E", "D", "Z:",
    "TMP", "NEW.EXT", "D:\\EMPTY", "-l", "..\\..", "DOCS",
};

struct Event {
    std::string Script;
    bool CanDelete = false;  // an event that may carry out or confirm a delete
};

Event MakeEvent(std::string script) {
    Event e;
    e.Script = std::move(script);
    for (const char* token : {"<Enter>", "<Ctrl-D>", "<Click", "<Hold"})
        if (e.Script.rfind(token, 0) == 0) e.CanDelete = true;
    if (e.Script.size() == 1 && std::string_view("dDyY").find(e.Script[0]) != std::string_view::npos)
        e.CanDelete = true;
    return e;
}

// One draw of the generator: a key, a name typed key by key (each key an
// event of its own, checked on its own), or a click.
std::vector<Event> RandomEvents(std::mt19937& rng) {
    const int k = std::uniform_int_distribution<int>(0, 99)(rng);
    std::uniform_int_distribution<int> column(1, 80), row(1, 25), ms(1, 600);
    char buffer[64];
    std::vector<Event> out;
    if (k < 72) {
        out.push_back(MakeEvent(Keys[std::uniform_int_distribution<std::size_t>(0, std::size(Keys) - 1)(rng)]));
    } else if (k < 80) {  // a name typed into whatever asks for one
        for (char c : std::string_view(Names[std::uniform_int_distribution<std::size_t>(0, std::size(Names) - 1)(rng)]))
            out.push_back(MakeEvent(c == '<' ? std::string("<<") : std::string(1, c)));
        if (k < 77) out.push_back(MakeEvent("<Enter>"));
    } else if (k < 84) {  // a target chosen for copy and move: Ctrl-C and a directory
        // The field puts ":\\" after the drive letter by itself.
        static const char* const targets[] = {"DSUB1", "DDOCS\\OLD", "D", "E", "DEMPTY", "DBIN", "DSUB1\\DEEP",
                                              "ESUB1", "DNOSUCH"};
        out.push_back(MakeEvent("<Ctrl-C>"));
        for (char c : std::string_view(targets[std::uniform_int_distribution<std::size_t>(0, std::size(targets) - 1)(rng)]))
            out.push_back(MakeEvent(std::string(1, c)));
        out.push_back(MakeEvent("<Enter>"));
    } else if (k < 90) {  // a click, often on the panel
        const bool panel = k < 85;
        std::snprintf(buffer, sizeof buffer, "<Click %d %d>", panel ? column(rng) % 54 + 1 : column(rng),
                      panel ? row(rng) % 17 + 3 : row(rng));
        out.push_back(MakeEvent(buffer));
    } else if (k < 95) {
        std::snprintf(buffer, sizeof buffer, "<RClick %d %d>", column(rng), row(rng));
        out.push_back(MakeEvent(buffer));
    } else {
        std::snprintf(buffer, sizeof buffer, "<Hold %d %d %d>", column(rng), row(rng), ms(rng));
        out.push_back(MakeEvent(buffer));
    }
    return out;
}

// ---- The second process ---------------------------------------------------------------

// What the other process is to do while the program works on one event:
// each step a rename (a new file or version written beside the drives goes
// into place the same way) or an unlink, with a pause before it. Everything
// is made ready before the fork: the child only makes system calls.
struct Meddling {
    struct Step {
        std::string From, To;  // rename From to To; To empty: unlink From
        unsigned PauseUs = 0;
    };
    std::vector<Step> Steps;
    std::set<std::string> Touched;  // paths below d whose file may be gone by its hand
};

// Names another program might give a file: several meet the aliases and
// the plain names the listing shows.
const char* const MeddleNames[] = {"README.TXT", "readme.txt", "README~1.TXT", "CMAKEL~1.TXT", "LONGFI~1",
                                   "new file.txt", "X.TXT", "notes.txt", "A.TXT", "LETTER~1"};

pid_t StartMeddling(const Meddling& m) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (const auto& step : m.Steps) {
        usleep(step.PauseUs);
        if (step.To.empty()) unlink(step.From.c_str());
        else rename(step.From.c_str(), step.To.c_str());
    }
    _exit(0);
}

// ---- The run ------------------------------------------------------------------------------

struct Soak {
    TempDir top;
    std::string d = top / "d", e = top / "e", outside = top / "outside";
    std::string printer = top / "printer.out", comspec = top / "comspec.sh";
    std::string stash = top / "stash";  // where the other process writes before it puts a file in place
    Tree startD, startE, startOutside, lastD;
    std::set<uint64_t> originalBytes;  // the hashes of every file's bytes at the start
    std::set<std::string> startTop;
    // What the run did to the tree, for the summary.
    unsigned long Deleted = 0, Moved = 0, Made = 0, Copied = 0, DirsMade = 0, DirsGone = 0, Meddled = 0;
    unsigned long Stashed = 0;
    std::set<std::string> Visited;
    // The image test's drive A:, a FAT16 image beside the others: its files
    // as mtools reads them, copied out whole by mcopy after every event that
    // wrote to the image.
    bool withImage = false;
    TempDir imgTop;
    fattest::Image image;
    std::string imgOut = imgTop / "out";
    Tree startImg, lastImg;
    struct stat imgSeen{};
    unsigned long ImageReads = 0;

    explicit Soak(std::mt19937& rng) {
        MakeDir(d);
        MakeDir(e);
        MakeDir(outside);
        MakeDir(stash);
        MakeTree(d, rng, 260);
        MakeTree(e, rng, 60);
        MakeFile(outside + "/keep.txt", "outside the drives\n");
        // The interpreter for Execute and DOS Shell: it runs nothing.
        MakeFile(comspec, "#!/bin/sh\nexit 0\n");
        chmod(comspec.c_str(), 0755);
        startD = lastD = WalkTree(d);
        startE = WalkTree(e);
        startOutside = WalkTree(outside);
        for (const Tree* t : {&startD, &startE})
            for (const auto& [path, n] : *t)
                if (n.Kind == 'f') originalBytes.insert(n.Hash);
        startTop = TopNames();
    }

    std::set<std::string> TopNames() const {
        std::set<std::string> names;
        if (DIR* dir = opendir(top.Path().c_str())) {
            while (dirent* entry = readdir(dir)) names.insert(entry->d_name);
            closedir(dir);
        }
        names.erase("printer.out");  // printing makes it and appends to it
        names.erase("stash");        // made at the start, before the first look
        return names;
    }

    // Makes the image from a tree of its own (names mtools stores as they
    // are: ASCII, long names, twins by case) and maps it as A:.
    void AddImage(std::mt19937& rng) {
        withImage = true;
        image = fattest::MakeImage(imgTop, fattest::Kind::Fat16, "SOAKIMG");
        const std::string stage = imgTop / "stage";
        MakeDir(stage);
        MakeTree(stage, rng, 50);
        const fattest::ToolRun r = fattest::Sh(
            "cd " + fattest::Q(stage) + " && rm -rf link.txt pipe café && find . -name '*[! -~]*' -prune -exec rm -rf {} + && "
            "find . -iname 'con' -o -iname 'con.*' | xargs -r rm -f && ls -A | tr '\\n' '\\0' | "
            "xargs -0 sh -c 'mcopy -D s -s -i \"$0\" \"$@\" ::/ </dev/null' " + fattest::Q(image.Path));
        fattest::Sh("cd / && rm -rf " + fattest::Q(stage));
        std::string why;
        startImg = lastImg = ImageTree(why);
        EXPECT_EQ(why, "");
        EXPECT_GT(startImg.size(), 30u) << r.Out;  // mcopy skips the second of two twins by case
        for (const auto& [path, n] : startImg)
            if (n.Kind == 'f') originalBytes.insert(n.Hash);
    }

    // The image's tree as mtools reads it; `why` says what went wrong.
    Tree ImageTree(std::string& why) {
        ++ImageReads;
        stat(image.Path.c_str(), &imgSeen);
        fattest::Sh("cd / && rm -rf " + fattest::Q(imgOut));
        MakeDir(imgOut);
        const fattest::ToolRun r = fattest::Sh("cd / && LC_ALL=C.UTF-8 mcopy -s -n -i " + fattest::Q(image.Path) + " '::/*' " +
                                               fattest::Q(imgOut + "/"));
        if (r.Status != 0 && !fattest::Sh("cd / && mdir -a -b -i " + fattest::Q(image.Path) + " ::/").Out.empty())
            why += "mcopy cannot read the image: " + r.Out + "\n";
        return WalkTree(imgOut);
    }

    bool ImageWritten() const {
        struct stat now{};
        stat(image.Path.c_str(), &now);
        return Ns(now.st_mtim) != Ns(imgSeen.st_mtim) || Ns(now.st_ctim) != Ns(imgSeen.st_ctim) ||
               now.st_size != imgSeen.st_size;
    }

    // As Deletable, for the image: paths below its root as mcopy names them
    // (long names where there are any).
    std::set<std::string> DeletableOnImage() const {
        std::set<std::string> out;
        for (const std::string& dosPath : DeletableDosPaths()) {
            if (dosPath.rfind("A:\\", 0) != 0) continue;
            std::string host, prefix = "A:";
            bool found = true;
            for (std::size_t at = 3; found && at <= dosPath.size();) {
                std::size_t end = dosPath.find('\\', at);
                if (end == std::string::npos) end = dosPath.size();
                prefix += "\\" + dosPath.substr(at, end - at);
                PString<255> hostName;
                found = DosGetHostName(prefix, hostName) == DosOk;
                host += "/" + std::string(hostName.View());
                at = end + 1;
            }
            if (found) out.insert(host);
        }
        return out;
    }

    // A few steps of the other process over the files of D: as last seen.
    Meddling PlanMeddling(std::mt19937& rng) {
        Meddling m;
        std::vector<std::string> files, dirs{""};
        for (const auto& [path, n] : lastD) {
            if (n.Kind == 'f') files.push_back(path);
            if (n.Kind == 'd') dirs.push_back(path);
        }
        if (files.empty()) return m;
        auto pick = [&](const std::vector<std::string>& v) {
            return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
        };
        const int steps = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int i = 0; i < steps; ++i) {
            Meddling::Step step;
            step.PauseUs = std::uniform_int_distribution<unsigned>(0, 3000)(rng);
            const std::string file = pick(files);
            const std::string elsewhere =
                pick(dirs) + "/" + MeddleNames[std::uniform_int_distribution<std::size_t>(0, std::size(MeddleNames) - 1)(rng)];
            switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
            case 0:  // delete
                step.From = d + file;
                m.Touched.insert(file);
                break;
            case 1:  // rename, over whatever has the new name
                step.From = d + file;
                step.To = d + elsewhere;
                m.Touched.insert(file);
                m.Touched.insert(elsewhere);
                break;
            default: {  // a new file, or a new version of one (case 3)
                const std::string target = std::uniform_int_distribution<int>(2, 3)(rng) == 3 ? file : elsewhere;
                std::string bytes = "meddled " + std::to_string(Stashed) + " " + target + "\n";
                bytes.resize(std::uniform_int_distribution<std::size_t>(1, 5000)(rng), 'm');
                for (std::size_t j = 0; j < bytes.size(); j += 89) bytes[j] = static_cast<char>(rng());
                step.From = stash + "/" + std::to_string(Stashed++);
                MakeFile(step.From, bytes);
                originalBytes.insert(Fnv(bytes));
                step.To = d + target;
                m.Touched.insert(target);
                break;
            }
            }
            m.Steps.push_back(std::move(step));
        }
        Meddled += m.Steps.size();
        return m;
    }

    PcOptions Options() const {
        PcOptions o;
        DriveMapping dd{'D', d, false, "SOAKDISK", 8589934592, 4294967296};
        DriveMapping ee{'E', e, true, "", 1073741824, 536870912};
        o.drives = {dd, ee};
        if (withImage) o.drives.push_back(DriveMapping{'A', image.Path, false, ""});
        o.cwd = "D:\\";
        o.env = {"COMSPEC=" + comspec, "KORVANEL_PRINTER=" + printer, "PATH=/usr/bin:/bin"};
        return o;
    }

    static std::string StatusLineBytes() {
        const uint8_t* video = VideoMemory();
        std::string row;
        for (int column = 0; column < 80; ++column) row += static_cast<char>(video[(24 * 80 + column) * 2]);
        return row;
    }

    // Host paths (below d) that a delete may take now: the entry under the
    // cursor and the tagged entries of the directory shown, and the old file
    // that an overwrite question on the status line is about.
    std::set<std::string> Deletable(const Pc& /*pc*/) const {
        std::set<std::string> out;
        for (const std::string& dosPath : DeletableDosPaths()) {
            dosimpl::Target target;
            std::string host, hostName;
            if (dosimpl::ResolveExisting(dosPath, target, host, hostName) == DosOk && host.rfind(d, 0) == 0)
                out.insert(host.substr(d.size()));
        }
        return out;
    }

    // The DOS paths of those entries.
    static std::vector<std::string> DeletableDosPaths() {
        std::vector<std::string> out;
        auto add = [&](std::string_view dir, std::string_view name) {
            std::string dosPath(dir);
            if (dosPath.back() != '\\') dosPath += "\\";
            dosPath += name;
            out.push_back(dosPath);
        };
        // The name as its CP437 bytes from video memory: the screen's UTF-8
        // text of a name like RÉSUMÉ.TXT would resolve to nothing.
        const std::string status = StatusLineBytes();
        const std::size_t exists = status.find(" already exists!");
        if (exists != std::string::npos && State.TargetDir.Size() >= 3)
            add(State.TargetDir.View(), std::string_view(status).substr(1, exists - 1));
        if (State.CurrentDir.Size() < 3) return out;
        const int16_t cursor = static_cast<int16_t>((State.CursorColumn - 1) * 17 + (State.CursorRow - 2));
        for (int16_t i = 1; i <= State.EntryCount; ++i)
            if (i == cursor || Slot(i).Tagged) add(State.CurrentDir.View(), Slot(i).Name.View());
        return out;
    }

    // The promise after one event; empty when it holds.
    std::string Check(const Event& event, const std::set<std::string>& deletable,
                      const std::set<std::string>& meddled = {}, const std::set<std::string>& deletableOnImage = {}) {
        std::ostringstream why;
        Tree now = WalkTree(d, lastD);
        std::string imageWhy;
        Tree nowImg = withImage && ImageWritten() ? ImageTree(imageWhy) : lastImg;
        why << imageWhy;
        // How many entries hold those bytes (files) or that target (links);
        // other kinds count by kind alone.
        auto key = [](const Node& n) { return n.Kind == 'p' ? 'p' : n.Hash ^ static_cast<uint64_t>(n.Kind); };
        std::map<uint64_t, int> before, after;
        for (const auto& [p, n] : lastD)
            if (n.Kind != 'd') ++before[key(n)];
        for (const auto& [p, n] : now)
            if (n.Kind != 'd') ++after[key(n)];
        // The image counts with D: (a file moved between them is there once).
        for (const auto& [p, n] : lastImg)
            if (n.Kind != 'd') ++before[key(n)];
        for (const auto& [p, n] : nowImg)
            if (n.Kind != 'd') ++after[key(n)];
        for (const auto& [path, n] : nowImg) {
            const std::string name = path.substr(path.rfind('/') + 1);
            if (name.rfind("~K", 0) == 0) why << "the image holds a copy's temporary " << path << "\n";
            else if (n.Kind == 'f' && !originalBytes.count(n.Hash))
                why << "A:" << path << " holds bytes no file held at the start (" << n.Size << " bytes)\n";
        }
        for (const auto& [path, n] : lastImg) {
            if (n.Kind == 'd' || nowImg.count(path)) continue;
            const bool moved = after[key(n)] >= before[key(n)];
            if (moved) ++Moved;
            else if (event.CanDelete && deletableOnImage.count(path)) ++Deleted;
            else why << "A:" << path << " is gone, neither moved nor deleted by the user (event " << event.Script << ")\n";
        }
        lastImg = std::move(nowImg);
        for (const auto& [path, n] : now) {
            const std::string name = path.substr(path.rfind('/') + 1);
            if (name == "KORVANEL.WPT") why << "the write test file is left at " << path << "\n";
            if (n.Kind == 'f' && !originalBytes.count(n.Hash))
                why << path << " holds bytes no file held at the start (" << n.Size << " bytes)\n";
        }
        for (const auto& [path, n] : lastD) {
            if (n.Kind == 'd') continue;
            auto still = now.find(path);
            if (still != now.end() && still->second.Kind == n.Kind) continue;
            // Gone from here: moved when its bytes are now at more places than before.
            const bool moved = after[key(n)] >= before[key(n)];
            const bool deleted = event.CanDelete && deletable.count(path);
            if (moved) ++Moved;
            else if (deleted) ++Deleted;
            else if (meddled.count(path)) continue;  // the other process's doing
            else
                why << path << " is gone, neither moved nor deleted by the user (event " << event.Script << ")\n";
        }
        for (const auto& [path, n] : now)
            if (!lastD.count(path)) ++(n.Kind == 'd' ? DirsMade : Made);
        for (const auto& [hash, count] : after)
            if (count > before[hash]) Copied += static_cast<unsigned long>(count - before[hash]);
        for (const auto& [path, n] : lastD)
            if (n.Kind == 'd' && !now.count(path)) ++DirsGone;
        Visited.insert(std::string(State.CurrentDir.View()));
        lastD = std::move(now);
        if (!SameTree(WalkTree(e, startE), startE))
            why << "the write-protected drive changed\n";
        if (!SameTree(WalkTree(outside, startOutside), startOutside)) why << "a directory outside the drives changed\n";
        if (TopNames() != startTop) why << "entries beside the drives were made or removed\n";
        return why.str();
    }

    static bool SameTree(const Tree& a, const Tree& b) {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i->first != j->first || i->second.Kind != j->second.Kind || i->second.Hash != j->second.Hash)
                return false;
        return true;
    }
};

unsigned long EnvNumber(const char* name, unsigned long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}

// SOAK_SEED, else one from the clock; printed with the run's size.
unsigned long Seed(const char* what, unsigned long count) {
    const unsigned long seed = EnvNumber(
        "SOAK_SEED", static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007));
    std::printf("soak: %sseed %lu, %lu %s\n", *what ? "kills: " : "", seed, count, *what ? what : "events");
    std::fflush(stdout);
    return seed;
}

TEST(Soak, RandomUseKeepsTheInvariantsAndEveryFile) {
    const unsigned long events = EnvNumber("SOAK_EVENTS", 3000);
    const unsigned long seed = Seed("", events);
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    Soak soak(rng);
    auto pc = std::make_unique<Pc>(soak.Options());
    std::deque<std::string> trail;
    unsigned long restarts = 0;
    const auto started = std::chrono::steady_clock::now();
    unsigned long i = 0;
    while (i < events) {
        for (const Event& event : RandomEvents(rng)) {
            if (++i % 10000 == 0) {  // a long run shows how far it is
                std::printf("soak: seed %lu: %lu events\n", seed, i);
                std::fflush(stdout);
            }
            trail.push_back(event.Script);
            if (trail.size() > 80) trail.pop_front();
            const std::set<std::string> deletable = event.CanDelete ? soak.Deletable(*pc) : std::set<std::string>{};
            // Now and then another process changes D: while the program works.
            Meddling meddling;
            if (std::uniform_int_distribution<int>(0, 7)(rng) == 0) meddling = soak.PlanMeddling(rng);
            const pid_t meddler = meddling.Steps.empty() ? -1 : StartMeddling(meddling);
            pc->Run(event.Script);  // asserts the invariants when the program waits again
            if (meddler > 0) {
                int status = 0;
                waitpid(meddler, &status, 0);
            }
            const std::string broken = soak.Check(event, deletable, meddling.Touched);
            if (::testing::Test::HasFailure() || !broken.empty()) {
                std::string last;
                for (const auto& t : trail) last += t;
                ADD_FAILURE() << broken << "seed " << seed << ", event " << i << " (replay: SOAK_SEED=" << seed
                              << " SOAK_EVENTS=" << i << ")\nlast events: " << last << "\nscreen:\n"
                              << pc->Screen();
                return;
            }
            if (pc->Exited()) {
                ASSERT_EQ(pc->ExitCode(), 0) << "seed " << seed;
                pc.reset();  // one program at a time: they share the machine
                pc = std::make_unique<Pc>(soak.Options());
                ++restarts;
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("soak: seed %lu: %lu events in %.1f s, %lu restarts, %zu directories shown; files deleted %lu, "
                "gone by a move or rename %lu, made %lu, copies made %lu; directories made %lu, gone %lu; "
                "%lu changes by another process; every file kept\n",
                seed, i, seconds, restarts, soak.Visited.size(), soak.Deleted, soak.Moved, soak.Made, soak.Copied,
                soak.DirsMade, soak.DirsGone, soak.Meddled);
}

// An image drive A: beside D: and E:: the same random use, now and then
// logging in to A: or taking it (or a directory of it) as the target, so
// copies and moves go both ways. The promise holds inside the image as
// mtools reads it (no torn file under a real name, no temporary left after
// an event, a file gone from it moved or deleted by the user) and fsck.fat
// finds the image clean at the end of every seed. SOAK_IMAGE_SEEDS seeds
// (default 3) from SOAK_SEED on, SOAK_IMAGE_EVENTS events each (default 700).
std::vector<Event> ImageEvents(std::mt19937& rng) {
    // A copy or move between the image and D: (a directory of either),
    // every key an event of its own: log in, the target, tags, the command
    // and answers to what it asks.
    if (std::uniform_int_distribution<int>(0, 99)(rng) >= 30) return RandomEvents(rng);
    auto pick = [&](std::initializer_list<const char*> from) {
        return std::string(from.begin()[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)]);
    };
    const bool fromImage = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    std::string script = "<Esc><Esc>";  // out of whatever box or menu the keys before left open
    script += fromImage ? pick({"LA", "LA<Enter>", "LA<Down><Down><Enter>"}) : pick({"LD", "LD<Enter>"});
    script += "<Ctrl-C>" + (fromImage ? pick({"D", "DSUB1", "DDOCS"}) : pick({"A", "ASUB1", "ADOCS", "A"})) + "<Enter>";
    script += pick({"<Ctrl-T>", "T", "<Down>T<Down>T", "<Ctrl-T>T"}) + pick({"C", "C", "M"}) + pick({"Y", "YY", "NY", "YYYYY", ""});
    std::vector<Event> out;
    // Each key an event of its own, as a typed name is.
    for (std::size_t i = 0; i < script.size();) {
        const std::size_t end = script[i] == '<' ? script.find('>', i) + 1 : i + 1;
        out.push_back(MakeEvent(script.substr(i, end - i)));
        i = end;
    }
    return out;
}

TEST(Soak, AnImageDriveBesideTheHostDrivesKeepsEveryFile) {
    if (!fattest::ToolsPresent()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat missing (tools/setup-deps.sh test)";
    const unsigned long events = EnvNumber("SOAK_IMAGE_EVENTS", 700), seeds = EnvNumber("SOAK_IMAGE_SEEDS", 3);
    const unsigned long first = Seed("", events);
    for (unsigned long seed = first; seed < first + seeds; ++seed) {
        std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
        Soak soak(rng);
        soak.AddImage(rng);
        auto pc = std::make_unique<Pc>(soak.Options());
        std::deque<std::string> trail;
        unsigned long i = 0;
        while (i < events) {
            for (const Event& event : ImageEvents(rng)) {
                ++i;
                trail.push_back(event.Script);
                if (trail.size() > 80) trail.pop_front();
                std::set<std::string> deletable, deletableOnImage;
                if (event.CanDelete) {
                    deletable = soak.Deletable(*pc);
                    deletableOnImage = soak.DeletableOnImage();
                }
                pc->Run(event.Script);
                const std::string broken = soak.Check(event, deletable, {}, deletableOnImage);
                if (::testing::Test::HasFailure() || !broken.empty()) {
                    std::string last;
                    for (const auto& t : trail) last += t;
                    ADD_FAILURE() << broken << "seed " << seed << ", event " << i << " (replay: SOAK_SEED=" << seed
                                  << " SOAK_IMAGE_SEEDS=1 SOAK_IMAGE_EVENTS=" << i << ")\nlast events: " << last
                                  << "\nscreen:\n" << pc->Screen();
                    return;
                }
                if (pc->Exited()) {
                    ASSERT_EQ(pc->ExitCode(), 0) << "seed " << seed;
                    pc.reset();
                    pc = std::make_unique<Pc>(soak.Options());
                }
            }
        }
        pc.reset();  // the image closed and unlocked
        EXPECT_EQ(fattest::FsckProblems(soak.image), "") << "seed " << seed;
        std::string why;
        const Tree end = soak.ImageTree(why);
        EXPECT_EQ(why, "") << "seed " << seed;
        EXPECT_TRUE(Soak::SameTree(end, soak.lastImg)) << "seed " << seed << ": the image as last read";
        if (::testing::Test::HasFailure()) return;
        std::printf("soak: image drive: seed %lu: %lu events, image read by mcopy %lu times (%zu entries at the start, "
                    "%zu at the end); files deleted %lu, gone by a move or rename %lu, copies made %lu; fsck.fat clean\n",
                    seed, i, soak.ImageReads, soak.startImg.size(), end.size(), soak.Deleted, soak.Moved, soak.Copied);
    }
}

}  // namespace

namespace {

// ---- Kills -------------------------------------------------------------------------------
// The program copies and moves every file between two drives and is killed
// with SIGKILL at a random moment, again and again (SOAK_KILLS times,
// default 20). After each kill: no file under a real name holds bytes that
// nobody wrote whole (what a killed copy may leave is a hidden temporary of
// its own, ".korvanel-..."), every file of the start is still whole
// somewhere (a move never lost its source before its copy was whole), and
// the write-protected drive and everything outside the drives are as they were.

// From `from` to `to` (or back), copying or moving every file of the root,
// every question answered Yes, in a child killed with SIGKILL after pauseUs.
void CopyAllAndKill(PcOptions o, char from, char to, bool back, bool move, unsigned pauseUs) {
    o.cwd = std::string(1, back ? to : from) + ":\\";
    const std::string script = std::string("<Ctrl-C>") + (back ? from : to) + "<Enter><Ctrl-T>" + (move ? "M" : "C") +
                               "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            Pc pc(o);
            pc.Run(script);
        } catch (...) {
        }
        _exit(0);
    }
    usleep(pauseUs);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
}

bool Temporary(const std::string& path) { return path.substr(path.rfind('/') + 1).rfind(".korvanel-", 0) == 0; }

TEST(Soak, KilledAtRandomMomentsLosesNothing) {
    const unsigned long kills = EnvNumber("SOAK_KILLS", 20);
    const unsigned long seed = Seed("kills", kills);
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    Soak soak(rng);
    const std::string f = soak.top / "f";
    MakeDir(f);
    // A few larger files, so that a kill often falls inside one.
    for (int i = 0; i < 4; ++i) {
        std::string bytes(static_cast<std::size_t>(4'000'000 + i * 1'000'000), static_cast<char>('k' + i));
        for (std::size_t j = 0; j < bytes.size(); j += 4093) bytes[j] = static_cast<char>(rng());
        MakeFile(soak.d + "/BIG" + std::to_string(i) + ".BIN", bytes);
        soak.originalBytes.insert(Fnv(bytes));
    }
    std::set<uint64_t> everyStartFile;
    for (const auto& [path, n] : WalkTree(soak.d))
        if (n.Kind == 'f') everyStartFile.insert(n.Hash);
    PcOptions options = soak.Options();
    options.drives.push_back(DriveMapping{'F', f, false, "", 8589934592, 4294967296});
    unsigned long temporaries = 0;
    for (unsigned long k = 0; k < kills; ++k) {
        // From D: to F: or back, copying or moving all, every question answered Yes.
        const bool back = k % 2 == 1, move = k % 3 == 2;
        const unsigned pauseUs = std::uniform_int_distribution<unsigned>(2'000, 400'000)(rng);
        CopyAllAndKill(options, 'D', 'F', back, move, pauseUs);
        std::map<uint64_t, int> whole;
        std::string broken;
        for (const std::string& root : {soak.d, f})
            for (const auto& [path, n] : WalkTree(root)) {
                if (n.Kind != 'f') continue;
                if (Temporary(path)) {
                    ++temporaries;
                    unlink((root + path).c_str());  // what a kill leaves; a later run may not see it
                    continue;
                }
                ++whole[n.Hash];
                if (!soak.originalBytes.count(n.Hash))
                    broken += root + path + " holds bytes nobody wrote whole (" + std::to_string(n.Size) + " bytes)\n";
            }
        for (uint64_t h : everyStartFile)
            if (!whole.count(h)) broken += "a file of the start is whole nowhere any more\n";
        if (!Soak::SameTree(WalkTree(soak.e, soak.startE), soak.startE)) broken += "the write-protected drive changed\n";
        if (!Soak::SameTree(WalkTree(soak.outside, soak.startOutside), soak.startOutside))
            broken += "a directory outside the drives changed\n";
        ASSERT_TRUE(broken.empty()) << broken << "kill " << k + 1 << " after " << pauseUs << " us ("
                                    << (move ? "move" : "copy") << (back ? " from F:" : " from D:")
                                    << "), replay: SOAK_SEED=" << seed << " SOAK_KILLS=" << k + 1;
    }
    std::printf("soak: kills: seed %lu: %lu kills, %lu temporaries left by them, every file whole\n", seed, kills,
                temporaries);
}

// The same over an image drive: every file copied or moved from D: into a
// FAT16 image A: or back, the program killed at a random moment each time
// (SOAK_IMAGE_KILLS, default 16). After each kill, fsck.fat finds at worst
// lost clusters (what an interrupted growth or a copy cut short leaves,
// never a file over clusters that are not its own) and a second FAT behind
// the first, the image holds no
// file under a real name with bytes nobody wrote whole (a killed copy
// leaves its hidden ~K temporary at most), and every file of the start is
// whole somewhere. The image is then repaired (fsck.fat -a, the temporaries
// deleted) for the next round, and is clean at the end.
std::string FsckBeyondLostClusters(const std::string& image) {
    const fattest::ToolRun r = fattest::Sh("cd / && fsck.fat -n " + fattest::Q(image));
    std::istringstream lines(r.Out);
    std::string line, beyond;
    for (std::string l; std::getline(lines, l);)
        if (!l.empty() && l.rfind("fsck.fat ", 0) != 0 && l.find("unused clusters") == std::string::npos &&
            l.find("Leaving filesystem unchanged") == std::string::npos && l.find(image + ":") != 0 &&
            l.find("Free cluster summary") == std::string::npos && l.find("  Auto-correcting.") == std::string::npos &&
            l.find("Correcting.") == std::string::npos &&
            // A kill between the two copies of a FAT update: the first,
            // always written first, is ahead; fsck and the engine take it.
            l.find("FATs differ but appear to be intact") == std::string::npos &&
            l.find("Using first FAT.") == std::string::npos)
            beyond += l + "\n";
    return r.Status <= 1 ? beyond : "fsck.fat failed (" + std::to_string(r.Status) + "): " + r.Out;
}

TEST(Soak, KilledWhileCopyingToAndFromAnImageLosesNothing) {
    if (!fattest::ToolsPresent()) GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat missing (tools/setup-deps.sh test)";
    const unsigned long kills = EnvNumber("SOAK_IMAGE_KILLS", 16);
    const unsigned long seed = Seed("kills over an image", kills);
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    Soak soak(rng);
    soak.withImage = true;
    soak.image.Path = soak.imgTop / "disk.img";
    soak.image.Mtools = "-i " + fattest::Q(soak.image.Path);
    ASSERT_EQ(fattest::Sh("mkfs.fat -C -F 16 -n KILLS " + fattest::Q(soak.image.Path) + " 65536").Status, 0);
    for (int i = 0; i < 3; ++i) {
        std::string bytes(static_cast<std::size_t>(8'000'000 + i * 2'000'000), static_cast<char>('i' + i));
        for (std::size_t j = 0; j < bytes.size(); j += 4093) bytes[j] = static_cast<char>(rng());
        MakeFile(soak.d + "/IMG" + std::to_string(i) + ".BIN", bytes);
        soak.originalBytes.insert(Fnv(bytes));
    }
    // The files of the root go back and forth, each under one DOS name on
    // both drives: a plain 8.3 name without a twin by case. (A host alias
    // may name another file in the next run, and Y over a file of another
    // name's bytes is the user's choice to lose them.) A link whose target
    // may be missing and a FIFO would end a run at once.
    std::set<std::string> folded;
    for (const auto& [path, n] : WalkTree(soak.d)) {
        if (path.find('/', 1) != std::string::npos) continue;
        const std::string name = path.substr(1);
        const std::size_t dot = name.find('.');
        const bool plain = n.Kind == 'f' && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.") ==
                                                std::string::npos &&
                           (dot == std::string::npos ? name.size() <= 8
                                                     : dot >= 1 && dot <= 8 && name.size() - dot - 1 <= 3 &&
                                                           name.find('.', dot + 1) == std::string::npos);
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (n.Kind != 'd' && (!plain || !folded.insert(upper).second)) unlink((soak.d + path).c_str());
    }
    soak.startD = soak.lastD = WalkTree(soak.d);
    std::map<uint64_t, std::string> everyStartFile;  // its bytes, its path at the start
    for (const auto& [path, n] : WalkTree(soak.d))
        if (n.Kind == 'f') everyStartFile[n.Hash] = path;
    unsigned long temporaries = 0, lostClusters = 0;
    for (unsigned long k = 0; k < kills; ++k) {
        // From D: into the image or back, copying or moving all, every question answered Yes.
        const bool back = k % 2 == 1, move = k % 3 == 2;
        const unsigned pauseUs = std::uniform_int_distribution<unsigned>(2'000, 250'000)(rng);
        CopyAllAndKill(soak.Options(), 'D', 'A', back, move, pauseUs);
        const std::string where = "kill " + std::to_string(k + 1) + " after " + std::to_string(pauseUs) + " us (" +
                                  (move ? "move" : "copy") + (back ? " from A:" : " to A:") +
                                  "), replay: SOAK_SEED=" + std::to_string(seed) + " SOAK_IMAGE_KILLS=" + std::to_string(k + 1);
        std::string broken = FsckBeyondLostClusters(soak.image.Path);
        if (fattest::FsckProblems(soak.image) != "") ++lostClusters;
        std::string why;
        const Tree image = soak.ImageTree(why);
        broken += why;
        std::map<uint64_t, int> whole;
        for (const auto& [path, n] : WalkTree(soak.d)) {
            if (n.Kind != 'f') continue;
            if (Temporary(path)) {
                ++temporaries;
                unlink((soak.d + path).c_str());
                continue;
            }
            ++whole[n.Hash];
            if (!soak.originalBytes.count(n.Hash)) broken += "D:" + path + " holds bytes nobody wrote whole\n";
        }
        for (const auto& [path, n] : image) {
            if (n.Kind != 'f') continue;
            if (path.substr(path.rfind('/') + 1).rfind("~K", 0) == 0) {
                ++temporaries;
                fattest::Sh("cd / && mdel " + soak.image.Mt(path));
                continue;
            }
            ++whole[n.Hash];
            if (!soak.originalBytes.count(n.Hash))
                broken += "A:" + path + " holds bytes nobody wrote whole (" + std::to_string(n.Size) + " bytes)\n";
        }
        for (const auto& [h, path] : everyStartFile)
            if (!whole.count(h)) broken += path + " of the start is whole nowhere any more\n";
        ASSERT_TRUE(broken.empty()) << broken << where;
        fattest::Sh("cd / && fsck.fat -a " + fattest::Q(soak.image.Path));  // the lost clusters back
        ASSERT_EQ(fattest::FsckProblems(soak.image), "") << where;
    }
    std::printf("soak: kills over an image: seed %lu: %lu kills, %lu left lost clusters, %lu temporaries left by "
                "them, every file whole\n",
                seed, kills, lostClusters, temporaries);
}

}  // namespace
