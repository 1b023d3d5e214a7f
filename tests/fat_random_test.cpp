// The FAT engine under long random sequences of its operations, against a
// plain model of the tree kept in memory: files created, written at random
// places and sizes, cut and extended, several open at once, deleted and
// renamed within and across directories, directories made and removed,
// attributes, long names, directories grown past a cluster, the disk
// filled to its last cluster, and mtools changing the image while the
// engine holds it. At every checkpoint the tree read back by the engine, by
// a fresh volume and by mtools is the model's, and fsck.fat -n is clean.
//
// FAT_RANDOM_SEED sets the first seed (else one from the clock, printed),
// FAT_RANDOM_SEEDS how many seeds (default 1), FAT_RANDOM_OPS the
// operations per seed and kind (default 500), FAT_RANDOM_TIMES=1 prints
// each run's time and each seed as it is done; a failure prints the line
// that replays it.
#include <gtest/gtest.h>
#include <sstream>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "fat_support.h"
#include "platform/Dos.h"

using namespace fattest;

namespace {

// An unset variable and an empty one both give the fallback. Text that does not begin with a
// number gives 0, as strtoul does.
unsigned long EnvNumber(const char* name, unsigned long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}

// What the model knows of one file or directory. Its short name is not here: it is the end of the
// path that is the node's key in tree_. An empty Long means that the entry has no long name.
struct Node {
    bool Dir = false;
    std::string Data;
    uint8_t Attr = 0;  // read-only, hidden, system
    std::string Long;
};

// A file open in the engine and in the model. Pos is the model's own count of where the pointer
// stands, kept apart from File.Pos so that the two can be compared after a write.
struct Handle {
    fat::FatFile File;
    std::string Path;
    uint32_t Pos = 0;
};

// The attribute bits that are compared. The archive bit is left out because writing a file can set
// it without the model being told.
constexpr uint8_t Kept = AttrReadOnly | AttrHidden | AttrSystem;

// The root is the empty string: "BIG\F1.T" gives "BIG", and "BIG" gives "".
std::string ParentOf(const std::string& p) {
    std::size_t s = p.rfind('\\');
    return s == std::string::npos ? std::string() : p.substr(0, s);
}
std::string Join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "\\" + name; }
// A path counts as under itself. The backslash is checked so that "D12" is not taken to be inside
// "D1".
bool Under(const std::string& p, const std::string& dir) {
    return p == dir || (p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '\\');
}

// One run over one image: the model, the volume, the handles open on it.
class RandomRun {
public:
    RandomRun(Kind kind, unsigned long seed) : kind_(kind), seed_(seed), rng_(seed) {
        img_ = MakeImage(dir_, kind, "");
        v_ = OpenOrFail(img_.Path);
    }

    // Empty when every operation and checkpoint held; else what broke.
    std::string Go(unsigned long ops) {
        if (!v_) return "the image did not open";
        // Set before the first step, since the sizes and offsets drawn below are placed around
        // cluster boundaries.
        cluster_ = v_->ClusterBytes();
        if (!Expect(v_->MakeDir("BIG"), 0, "mkdir BIG")) return broken_;  // the directory that grows past its clusters
        // BIG is entered by hand and is left out of renaming and removing, so PickDir can name it
        // at any time without looking.
        tree_["BIG"] = Node{true, "", 0, ""};
        // The filling takes the place of one step halfway through: with 500 operations it is
        // number 250. The second half then runs on a disk whose clusters have been used and freed.
        const unsigned long fillAt = ops / 2;
        for (op_ = 0; op_ < ops && broken_.empty(); ++op_) {
            if (op_ == fillAt) {
                FillDisk();
                continue;
            }
            Step();
        }
        // The closing steps are skipped after a failure, so that the log ends with the operation
        // that broke and not with the clearing up.
        if (broken_.empty()) CloseAll();
        if (broken_.empty()) Fresh();
        return broken_;
    }
    std::string Log() const {
        std::string s;
        // At most the last 24 notes are shown, of the up to 64 that Note keeps.
        std::size_t from = log_.size() > 24 ? log_.size() - 24 : 0;
        for (std::size_t i = from; i < log_.size(); ++i) s += "  " + log_[i] + "\n";
        return s;
    }
    unsigned long At() const { return op_; }
    unsigned long Checkpoints() const { return checkpoints_; }

private:
    // A bound of 0 gives 0 and draws nothing, so a call may pass an empty range. The choices of a
    // run come from this one generator, so adding or removing a draw changes what a given seed
    // replays.
    uint32_t Rand(uint32_t n) { return n ? static_cast<uint32_t>(rng_() % n) : 0; }
    bool Chance(uint32_t percent) { return Rand(100) < percent; }
    void Note(const std::string& s) {
        log_.push_back(std::to_string(op_) + ": " + s);
        if (log_.size() > 64) log_.erase(log_.begin());
    }
    bool Fail(const std::string& what) {
        // The first failure is kept and later ones are dropped, since they may only follow from
        // it. The result is false so that a caller can write `return Fail(...)`.
        if (broken_.empty()) broken_ = what;
        return false;
    }
    bool Expect(uint16_t err, uint16_t want, const std::string& what) {
        if (err == want) return true;
        return Fail(what + ": answered " + std::to_string(err) + ", expected " + std::to_string(want));
    }
    // Below four free clusters an operation that needs a new one may rightly fail. With clusters
    // of 512 bytes that is under 2048 bytes. The callers use this to excuse such an error, and
    // anywhere else it counts as a failure.
    bool NearlyFull() const { return v_->FreeBytes() < 4 * int64_t{cluster_}; }

    std::vector<std::string> Dirs() const {
        // The root is put in by hand because tree_ has no node for it, so the list is not empty
        // even when no directory exists.
        std::vector<std::string> d{""};
        for (const auto& [p, n] : tree_)
            if (n.Dir) d.push_back(p);
        return d;
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> f;
        for (const auto& [p, n] : tree_)
            if (!n.Dir) f.push_back(p);
        return f;
    }
    // For a directory this is true when a file anywhere below it is open, which keeps it from
    // being renamed or removed under a handle.
    bool IsOpen(const std::string& p) const {
        for (const Handle& h : handles_)
            if (Under(h.Path, p)) return true;
        return false;
    }
    // Counts directory slots and not names: one for the short entry and one for each 13 characters
    // of the long name, rounded up. No long name adds 0, 13 characters add 1 and 14 add 2. Only
    // direct children of `dir` count.
    std::size_t Count(const std::string& dir) const {
        std::size_t n = 0;
        for (const auto& [p, node] : tree_)
            if (ParentOf(p) == dir) n += 1 + (node.Long.size() + 12) / 13;
        return n;
    }
    // A short name not taken in dir, and sometimes a long name for it.
    std::string NewName(const std::string& dir, bool isDir, std::string& longName) {
        // Tries again until the name is free in `dir`. There are 100 directory names and 2000 file
        // names to draw from, so the loop relies on a directory holding far fewer than that.
        for (;;) {
            unsigned n = Rand(isDir ? 100 : 1000);
            std::string name = (isDir ? "D" : "F") + std::to_string(n) + (isDir ? "" : Chance(50) ? ".DAT" : ".T");
            if (tree_.count(Join(dir, name))) continue;
            // Unique in the directory as the short name is (one long name, one file).
            longName = Chance(35) ? std::string(isDir ? "Long Dir " : "Long File Name ") + name +
                                        (Chance(30) ? " with more words in it.text" : ".txt")
                                  : std::string();
            return name;
        }
    }
    std::string PickDir(bool forNew) {
        std::vector<std::string> d = Dirs();
        // Two new entries in five go to BIG at once, which is what makes it outgrow its first
        // cluster.
        if (forNew && Chance(40)) return "BIG";
        std::string r = d[Rand(static_cast<uint32_t>(d.size()))];
        if (forNew && r.empty() && Count("") > 40) return "BIG";  // the fixed root of FAT12/16 stays roomy
        return r;
    }

    void Step() {
        // One number from 0 to 99 picks the operation. The bounds add up, so a share is the
        // distance to the bound before it: create 12, open 6, write 22, and the 9 left over
        // compare the tree. A new operation has to be slotted in at its bound, with those after it
        // moved.
        const uint32_t k = Rand(100);
        if (k < 12) CreateFile();
        else if (k < 18) OpenExisting();
        else if (k < 40) WriteSome();
        else if (k < 47) ReadSome();
        else if (k < 53) Truncate();
        else if (k < 60) CloseOne();
        else if (k < 66) DeleteFile();
        else if (k < 73) RenameOne();
        else if (k < 78) MakeDirectory(PickDir(true));
        else if (k < 81) RemoveDirectory();
        else if (k < 83) SetAttributes();
        else if (k < 85) SettleOne();
        else if (k < 88) Checkpoint(false);
        else if (k < 89) Checkpoint(true);
        else if (k < 91) Outside();
        else LiveCompare();
    }

    void CreateFile() {
        std::string dir = PickDir(true), longName;
        std::string name = NewName(dir, false, longName), path = Join(dir, name);
        fat::FatFile f;
        Note("create " + path + " '" + longName + "'");
        uint16_t err = v_->Create(path, 0, Chance(50), f, longName);
        if (err) {
            // The error is excused only while space is short. The model is left as it was, so a
            // file half made by a failed create would be found by the next comparison.
            if (NearlyFull()) return;  // a directory that must grow on a full disk
            Expect(err, 0, "create " + path);
            return;
        }
        tree_[path] = Node{false, "", 0, longName};
        handles_.push_back({f, path, 0});
        // The oldest handle goes once there are five, so no more than four stay open between
        // steps.
        if (handles_.size() > 4) CloseAt(0);
    }
    void OpenExisting() {
        std::vector<std::string> f = Files();
        if (f.empty() || handles_.size() >= 4) return;
        std::string p = f[Rand(static_cast<uint32_t>(f.size()))];
        // A file is not opened a second time while a handle is on it, so one pointer and one size
        // describe it in the model.
        if (IsOpen(p)) return;
        Node& n = tree_[p];
        fat::FatFile file;
        Note("open " + p);
        uint16_t err = v_->OpenFile(p, true, file);
        // Opening for writing must be refused here, and with this very error. No handle is kept in
        // this case.
        if (n.Attr & AttrReadOnly) {
            Expect(err, DosAccessDenied, "open read-only " + p + " for writing");
            return;
        }
        if (!Expect(err, 0, "open " + p)) return;
        handles_.push_back({file, p, 0});
    }
    // Sizes gathered around the places where cluster arithmetic can go wrong. With clusters of 512
    // the cases give 1 to 100, 511 to 513, 1024 to 1030, and 0 to 2559. The last gives up to 8999
    // bytes, or at times up to 69999, which passes 64 KB. A size of 0 can come up, and for a write
    // it sets the file's length.
    uint32_t SomeSize() {
        switch (Rand(5)) {
        case 0: return 1 + Rand(100);
        case 1: return cluster_ - 1 + Rand(3);
        case 2: return 2 * cluster_ + Rand(7);
        case 3: return Rand(5 * cluster_);
        default: return Chance(20) ? Rand(70000) : Rand(9000);
        }
    }
    bool SeekSomewhere(Handle& h) {
        const std::string& data = tree_[h.Path].Data;
        const uint32_t size = static_cast<uint32_t>(data.size());
        int64_t at = 0, want = 0;
        // 0 counts from the start, 1 from the pointer and 2 from the end, as in the DOS seek call.
        // The offset drawn may lead past the end of the file, so that a later write leaves a gap.
        uint8_t origin = static_cast<uint8_t>(Rand(3));
        int64_t off;
        if (origin == 0) off = want = Rand(size + 2 * cluster_ + 1);
        else if (origin == 1) {
            // No more is taken off than the pointer can give, so the target is never negative. At
            // position 100 with clusters of 512, the offset lies between -100 and 924.
            off = int64_t(Rand(2 * cluster_ + 1)) - int64_t(std::min<uint32_t>(h.Pos, cluster_));
            want = h.Pos + off;
        } else {
            off = int64_t(Rand(cluster_ + 1)) - int64_t(std::min<uint32_t>(size, cluster_));
            want = size + off;
        }
        uint16_t err = v_->Seek(h.File, off, origin, at);
        if (!Expect(err, 0, "seek " + h.Path)) return false;
        // The engine reports where the pointer now stands, and this must be what the model worked
        // out by itself.
        if (at != want) return Fail("seek " + h.Path + " to " + std::to_string(at) + ", expected " + std::to_string(want));
        h.Pos = static_cast<uint32_t>(at);
        return true;
    }
    // The result points into handles_, so it must not be used after a handle has been added or
    // closed.
    Handle* AnyHandle() { return handles_.empty() ? nullptr : &handles_[Rand(static_cast<uint32_t>(handles_.size()))]; }
    void WriteSome() {
        Handle* h = AnyHandle();
        if (!h) return CreateFile();
        // Four writes in ten go on from where the pointer stands, and the others seek first.
        if (Chance(60) && !SeekSomewhere(*h)) return;
        const uint32_t count = SomeSize();
        const std::string bytes = Pattern(count, static_cast<unsigned>(rng_()));
        Note("write " + h->Path + " at " + std::to_string(h->Pos) + " " + std::to_string(count));
        WriteAt(*h, bytes);
    }
    // Writes through the engine and then makes the same change in the model, but only for the
    // `done` bytes the engine says it took. A full disk shows as a short count with no error, so
    // the model follows the count and not the request.
    void WriteAt(Handle& h, const std::string& bytes) {
        uint32_t done = 0;
        const uint32_t count = static_cast<uint32_t>(bytes.size());
        uint16_t err = v_->Write(h.File, bytes.data(), count, done);
        std::string& data = tree_[h.Path].Data;
        // Writing nothing beyond the end extends the file, so it is the one write that may answer
        // with an error when space is short. The model then keeps its old size.
        if (err && count == 0 && h.Pos > data.size() && NearlyFull()) return;  // no room to extend
        if (!Expect(err, 0, "write " + h.Path)) return;
        // Asked after the write, so that a write which itself used up the space may be short. A
        // short count with room left is a failure.
        if (done < count && !NearlyFull())
            Fail("write " + h.Path + ": " + std::to_string(done) + " of " + std::to_string(count) + " with " +
                 std::to_string(v_->FreeBytes()) + " bytes free");
        if (count == 0) data.resize(h.Pos, '\0');  // a write of nothing sets the size
        if (done > 0) {
            // A pointer past the end leaves a gap that must read as zeros. With 10 bytes in the
            // file, 5 bytes written at 20 make it 25 long, with zeros from 10 to 19.
            if (data.size() < h.Pos + done) data.resize(h.Pos + done, '\0');
            data.replace(h.Pos, done, bytes, 0, done);
        }
        h.Pos += done;
        // The pointer and the size are checked after each write, so that a slip is reported at the
        // write that made it and not at a later comparison.
        if (h.File.Pos != h.Pos) Fail("the pointer of " + h.Path + " stands at " + std::to_string(h.File.Pos));
        uint32_t size = 0;
        if (Expect(v_->FileSize(h.File, size), 0, "size of " + h.Path) && size != data.size())
            Fail("size of " + h.Path + " " + std::to_string(size) + ", expected " + std::to_string(data.size()));
    }
    void ReadSome() {
        Handle* h = AnyHandle();
        if (!h) return;
        if (!SeekSomewhere(*h)) return;
        const std::string& data = tree_[h->Path].Data;
        const uint32_t count = SomeSize();
        std::string got(count, '\0');
        uint32_t done = 0;
        Note("read " + h->Path + " at " + std::to_string(h->Pos) + " " + std::to_string(count));
        if (!Expect(v_->Read(h->File, got.data(), count, done), 0, "read " + h->Path)) return;
        got.resize(done);
        // Reading at or past the end gives no bytes and no error. The test also keeps substr from
        // throwing when the pointer is beyond the data.
        std::string want = h->Pos < data.size() ? data.substr(h->Pos, count) : std::string();
        if (got != want)
            Fail("read " + h->Path + " at " + std::to_string(h->Pos) + ": " + std::to_string(done) +
                 " bytes not the model's " + std::to_string(want.size()));
        h->Pos += done;
    }
    void Truncate() {
        Handle* h = AnyHandle();
        if (!h) return;
        const std::string& data = tree_[h->Path].Data;
        int64_t at = 0;
        // Cuts or extends: the new size is anywhere from 0 to just under three clusters past the
        // old end, and 0 itself gets an extra share of the draws.
        uint32_t to = Chance(30) ? 0 : Rand(static_cast<uint32_t>(data.size()) + 3 * cluster_);
        if (!Expect(v_->Seek(h->File, to, 0, at), 0, "seek " + h->Path)) return;
        h->Pos = to;
        Note("size " + h->Path + " from " + std::to_string(data.size()) + " to " + std::to_string(to));
        uint32_t done = 0;
        // A write of no bytes sets the file's length to where the pointer stands, as in DOS, so
        // the seek above has to come first.
        uint16_t err = v_->Write(h->File, "", 0, done);
        uint32_t size = 0;
        v_->FileSize(h->File, size);
        // A failed extension is excused only when it left the size as it was. A file that grew
        // part of the way would be a failure.
        if (err && to > data.size() && NearlyFull() && size == data.size()) return;  // no room to extend
        if (!Expect(err, 0, "size " + h->Path)) return;
        tree_[h->Path].Data.resize(to, '\0');
        if (size != to) Fail("size of " + h->Path + " " + std::to_string(size) + " after setting " + std::to_string(to));
    }
    void CloseAt(std::size_t i) {
        Note("close " + handles_[i].Path);
        Expect(v_->Close(handles_[i].File), 0, "close " + handles_[i].Path);
        // The handles after this one move down a place, so no reference to a handle may be carried
        // across a close.
        handles_.erase(handles_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    void CloseOne() {
        if (handles_.empty()) return;
        CloseAt(Rand(static_cast<uint32_t>(handles_.size())));
        if (Chance(10)) Checkpoint(false);
    }
    void CloseAll() {
        while (!handles_.empty() && broken_.empty()) CloseAt(0);
    }
    void DeleteFile() {
        std::vector<std::string> f = Files();
        if (f.empty()) return;
        std::string p = f[Rand(static_cast<uint32_t>(f.size()))];
        if (IsOpen(p)) return;
        Node& n = tree_[p];
        // A read-only file must first refuse to go. Only then is the attribute cleared and the
        // file deleted like the others.
        if (n.Attr & AttrReadOnly) {
            Note("delete read-only " + p);
            if (!Expect(v_->Delete(p), DosAccessDenied, "delete read-only " + p)) return;
            if (!Expect(v_->SetAttr(p, 0), 0, "clear " + p)) return;
            n.Attr = 0;
        }
        Note("delete " + p);
        if (Expect(v_->Delete(p), 0, "delete " + p)) tree_.erase(p);
    }
    void RenameOne() {
        std::vector<std::string> all;
        for (const auto& [p, n] : tree_)
            if (p != "BIG") all.push_back(p);
        if (all.empty()) return;
        std::string from = all[Rand(static_cast<uint32_t>(all.size()))];
        if (IsOpen(from)) return;
        const bool isDir = tree_[from].Dir;
        // Half of the renames stay in the same directory, and the rest may move to another one,
        // taking a whole subtree along when the entry is a directory.
        std::string toDir = Chance(50) ? ParentOf(from) : PickDir(true), longName;
        std::string name = NewName(toDir, isDir, longName);
        const std::string to = Join(toDir, name);
        const std::string shortOld = from.substr(from.rfind('\\') == std::string::npos ? 0 : from.rfind('\\') + 1);
        Note("rename " + from + " " + to + " '" + longName + "'");
        uint16_t err = v_->Rename(from, to, longName);
        // Checked before a full disk is taken as an excuse: moving a directory below itself must
        // be refused with this error however much space there is, and the model stays as it was.
        if (isDir && Under(toDir, from)) {
            Expect(err, DosAccessDenied, "rename " + from + " into itself");
            return;
        }
        if (err && NearlyFull()) return;
        if (!Expect(err, 0, "rename " + from + " " + to)) return;
        // Moved nodes are gathered apart, so that the loop does not meet them again under their
        // new paths. With "D1" renamed to "BIG\D7", the key "D1\F2.T" becomes "BIG\D7\F2.T".
        std::map<std::string, Node> moved;
        for (auto it = tree_.begin(); it != tree_.end();) {
            if (Under(it->first, from)) {
                moved[to + it->first.substr(from.size())] = it->second;
                it = tree_.erase(it);
            } else
                ++it;
        }
        Node& n = moved[to];
        // A new long name replaces the old one. Without one, the old long name is dropped when the
        // short name changes, and stays when the entry only moves to another directory.
        if (!longName.empty()) n.Long = longName;
        else if (name != shortOld) n.Long.clear();
        // No key is already taken, because NewName picked a path that was not in the tree.
        tree_.merge(moved);
    }
    void MakeDirectory(const std::string& where) {
        std::string longName, name = NewName(where, true, longName), path = Join(where, name);
        Note("mkdir " + path + " '" + longName + "'");
        uint16_t err = v_->MakeDir(path, longName);
        if (err && NearlyFull()) return;
        if (Expect(err, 0, "mkdir " + path)) tree_[path] = Node{true, "", 0, longName};
    }
    void RemoveDirectory() {
        std::vector<std::string> d = Dirs();
        std::string p = d[Rand(static_cast<uint32_t>(d.size()))];
        // The root and BIG stay, and so does a directory with an open file somewhere below it.
        if (p.empty() || p == "BIG" || IsOpen(p)) return;
        // Worked out from the model, so that the engine's own view of what is empty is being
        // tested. A directory that is not empty must be refused.
        bool empty = true;
        for (const auto& [q, n] : tree_)
            if (q != p && Under(q, p)) empty = false;
        Note("rmdir " + p + (empty ? "" : " (not empty)"));
        uint16_t err = v_->RemoveDir(p);
        if (!empty) {
            Expect(err, DosAccessDenied, "rmdir of a full " + p);
            return;
        }
        if (Expect(err, 0, "rmdir " + p)) tree_.erase(p);
    }
    void SetAttributes() {
        std::vector<std::string> f = Files();
        if (f.empty()) return;
        std::string p = f[Rand(static_cast<uint32_t>(f.size()))];
        if (IsOpen(p)) return;
        // The draw of 0 to 7 covers the read-only, hidden and system bits in all their
        // combinations. Half of the time read-only is taken off again, so about a quarter of the
        // files set here end up read-only and most stay writable for later steps.
        uint8_t a = static_cast<uint8_t>(Rand(8)) | AttrArchive;
        if (Chance(50)) a &= static_cast<uint8_t>(~AttrReadOnly);
        Note("attrib " + p + " " + std::to_string(a));
        if (Expect(v_->SetAttr(p, a), 0, "attrib " + p)) tree_[p].Attr = a & Kept;
    }

    // A copy's way in: a temporary written whole, then settled under its
    // name, new or in the place of a file there.
    void SettleOne() {
        // NewName makes names that begin with D or F, so the temporary cannot meet one of them.
        const std::string dir = PickDir(true), temp = Join(dir, "~KTEMP.TMP");
        std::string longName, to;
        std::vector<std::string> there;
        // A file can be replaced only if it is in the same directory, has no handle on it and is
        // not read-only.
        for (const auto& [p, n] : tree_)
            if (!n.Dir && ParentOf(p) == dir && !IsOpen(p) && !(n.Attr & AttrReadOnly)) there.push_back(p);
        const bool replace = !there.empty() && Chance(50);
        to = replace ? there[Rand(static_cast<uint32_t>(there.size()))] : Join(dir, NewName(dir, false, longName));
        const std::string data = Pattern(SomeSize(), static_cast<unsigned>(rng_()));
        Note("settle " + to + (replace ? " over the old" : " '" + longName + "'") + " " + std::to_string(data.size()));
        uint16_t err = WriteAll(*v_, temp, data);
        if (err) {
            if (!NearlyFull()) Expect(err, 0, "write " + temp);
            // The result is not looked at, because the failed write may or may not have left a
            // temporary behind.
            v_->Delete(temp);
            return;
        }
        const uint8_t attr = static_cast<uint8_t>(Rand(8) & ~AttrReadOnly);
        err = v_->Settle(temp, to, attr, replace, longName);
        // On a full disk only a settle under a new name may fail, as the directory may have to
        // grow for it. The temporary must then still be there to delete. Replacing an existing
        // file has no such excuse.
        if (err && NearlyFull() && !replace) {
            Expect(v_->Delete(temp), 0, "delete " + temp);
            return;
        }
        if (!Expect(err, 0, "settle " + to)) return;
        Node& n = tree_[to];
        n.Data = data;
        n.Attr = attr & Kept;
        // A file settled in the place of another keeps the long name of the one it replaces.
        if (!replace) n.Long = longName;
    }

    // The disk filled to its last cluster by one file; the short write, a
    // create that must take a cluster, then the file cut to free room.
    void FillDisk() {
        // With all handles closed, the file made below is handles_[0], which the rest of this
        // function relies on.
        CloseAll();
        const std::string path = "BIG\\FULL.BIN";
        if (tree_.count(path)) return;
        fat::FatFile f;
        Note("fill the disk");
        if (!Expect(v_->Create(path, 0, true, f), 0, "create " + path)) return;
        tree_[path] = Node{false, "", 0, ""};
        handles_.push_back({f, path, 0});
        // 65543 bytes, seven more than 64 KB, so that the writes do not keep falling on cluster
        // boundaries.
        const std::string chunk = Pattern(64 * 1024 + 7, static_cast<unsigned>(rng_()));
        // The count is a stop for an engine that takes no more bytes but never reports the disk
        // full. The check of the free space after the loop then tells.
        for (int guard = 0; guard < 2000 && broken_.empty(); ++guard) {
            const int64_t before = v_->FreeBytes();
            std::string piece = chunk.substr(0, Chance(50) ? chunk.size() : 1 + Rand(3 * cluster_));
            WriteAt(handles_[0], piece);
            if (tree_[path].Data.size() % piece.size() && v_->FreeBytes() == 0) {
                if (before == 0) break;
            }
            if (v_->FreeBytes() == 0 && (tree_[path].Data.size() % cluster_ == 0)) {
                // the last cluster is full: one more byte is a short write of nothing
                uint32_t done = 7;
                Expect(v_->Write(handles_[0].File, "x", 1, done), 0, "write on a full disk");
                if (done != 0) Fail("a byte written on a full disk");
                break;
            }
        }
        if (!broken_.empty()) return;
        if (v_->FreeBytes() != 0) Fail("the disk is not full: " + std::to_string(v_->FreeBytes()) + " bytes free");
        Checkpoint(false);
        if (!broken_.empty()) return;
        fat::FatFile g;
        std::string longName;
        std::string name = NewName("BIG", false, longName);
        uint16_t err = v_->Create(Join("BIG", name), 0, true, g, longName);
        // Either answer is allowed, since it depends on whether BIG has a slot left. A file that
        // was made has no cluster yet and there is none to give it, so writing three bytes to it
        // must store none.
        if (!err) {  // a free slot in BIG's clusters
            tree_[Join("BIG", name)] = Node{false, "", 0, longName};
            uint32_t done = 9;
            Expect(v_->Write(g, "abc", 3, done), 0, "write on a full disk");
            if (done != 0) Fail("bytes written on a full disk");
            Expect(v_->Close(g), 0, "close");
        }
        // Not a fresh checkpoint, because that would close the big file, and its handle is still
        // needed to cut it.
        Checkpoint(false);
        // Keep about half of it.
        Handle& h = handles_[0];
        uint32_t to = static_cast<uint32_t>(tree_[path].Data.size() / 2);
        int64_t at = 0;
        v_->Seek(h.File, to, 0, at);
        h.Pos = to;
        uint32_t done = 0;
        if (Expect(v_->Write(h.File, "", 0, done), 0, "cut " + path)) tree_[path].Data.resize(to);
        CloseAll();
        Checkpoint(true);
    }

    // mtools changes the image while the engine holds it with nothing pending.
    void Outside() {
        Note("sync");
        // The tools read and write the image file directly, so whatever the engine still holds
        // back must be in it first. If not, they would work on an old state and the engine could
        // later write over their change.
        if (!Expect(v_->Sync(), 0, "sync")) return;
        if (v_->Unsynced()) {
            Fail("unsynced after a sync");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));  // past a tick of the file times
        std::vector<std::string> f = Files();
        if (Chance(50) && !f.empty()) {
            std::string p = f[Rand(static_cast<uint32_t>(f.size()))];
            if (IsOpen(p)) return;
            Note("mdel " + p);
            std::string mp = p;
            for (char& c : mp)
                if (c == '\\') c = '/';
            // The file picked may be read-only, so mattrib takes that off before mdel is asked to
            // remove it.
            ToolRun r = Sh("mattrib -r " + img_.Mt("/" + mp) + " && mdel " + img_.Mt("/" + mp));
            if (r.Status != 0) {
                Fail("mdel " + p + ": " + r.Out);
                return;
            }
            tree_.erase(p);
        } else {
            std::string dir = PickDir(true), longName;
            std::string name = NewName(dir, false, longName), path = Join(dir, name);
            // The file has fewer than 30000 bytes, and the margin leaves room for rounding up to
            // whole clusters and for a directory that has to grow.
            if (v_->FreeBytes() < 40000) return;
            std::string data = Pattern(Rand(30000), static_cast<unsigned>(rng_()));
            MakeFile(dir_ / "outside.bin", data);
            std::string mp = path;
            for (char& c : mp)
                if (c == '\\') c = '/';
            Note("mcopy " + path);
            ToolRun r = Sh("mcopy " + img_.Mtools + " " + Q(dir_ / "outside.bin") + " " + Q("::/" + mp));
            if (r.Status != 0) {
                Fail("mcopy " + path + ": " + r.Out);
                return;
            }
            // mcopy is given only the short name, so the model enters no long name. The one
            // NewName may have drawn is not used.
            tree_[path] = Node{false, data, 0, ""};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        // The comparison uses the volume that was open all along, so it fails if the engine
        // answers from what it remembered before the tools ran.
        LiveCompare();
    }

    // The tree as the engine lists and reads it, against the model.
    bool CompareVolume(fat::FatVolume& v, const char* who) {
        std::map<std::string, Node> seen;
        // Directories still to be listed, beginning with the root. Those found on the way are
        // added, so the whole tree is walked without recursion.
        std::vector<std::string> todo{""};
        while (!todo.empty()) {
            std::string d = todo.back();
            todo.pop_back();
            std::vector<fat::FatEntry> list;
            if (!Expect(v.List(d.empty() ? "\\" : d, list), 0, std::string(who) + " list " + d)) return false;
            for (const fat::FatEntry& e : list) {
                if (e.Name == "." || e.Name == ".." || (e.Attr & AttrVolume)) continue;
                std::string p = Join(d, e.Name);
                Node n;
                n.Dir = e.Attr & AttrDirectory;
                n.Attr = e.Attr & Kept;
                n.Long = e.LongName;
                if (n.Dir) todo.push_back(p);
                else {
                    if (!Expect(ReadAll(v, p, n.Data), 0, std::string(who) + " read " + p)) return false;
                    // The size in the listing comes from the directory entry and the data from
                    // following the file, so the two can differ even when the read went well.
                    if (n.Data.size() != e.Size) return Fail(std::string(who) + ": " + p + " lists another size");
                }
                // Two entries of one name would fall together in the map and go unseen, so they
                // are caught here.
                if (seen.count(p)) return Fail(std::string(who) + ": " + p + " twice");
                seen[p] = n;
            }
        }
        return SameTree(seen, who);
    }
    // Looks both ways: first that each node of the model was seen with the same kind, attributes,
    // long name and bytes, then that nothing was seen which the model lacks.
    bool SameTree(const std::map<std::string, Node>& seen, const std::string& who) {
        for (const auto& [p, n] : tree_) {
            auto it = seen.find(p);
            if (it == seen.end()) return Fail(who + ": " + p + " missing");
            const Node& s = it->second;
            if (s.Dir != n.Dir) return Fail(who + ": " + p + " is of the other kind");
            if (s.Attr != n.Attr) return Fail(who + ": " + p + " attributes " + std::to_string(s.Attr) + ", expected " + std::to_string(n.Attr));
            if (s.Long != n.Long) return Fail(who + ": " + p + " long name '" + s.Long + "', expected '" + n.Long + "'");
            if (s.Data != n.Data)
                return Fail(who + ": " + p + " holds " + std::to_string(s.Data.size()) + " bytes not the model's " +
                            std::to_string(n.Data.size()));
        }
        for (const auto& [p, n] : seen)
            if (!tree_.count(p)) return Fail(who + ": " + p + " is there and should not be");
        return true;
    }
    void LiveCompare() {
        Note("compare");
        CompareVolume(*v_, "the engine");
    }

    // What mtools reads: attributes and kinds from mattrib and mdir, bytes
    // from mcopy; by host name (the long name, else the 8.3 name).
    bool CompareMtools() {
        std::map<std::string, const Node*> byHost;
        std::map<std::string, std::string> hostOf;  // model path -> host path
        // The map is in order of path, and a parent's path is the beginning of its children's, so
        // a parent comes first and its host path is ready. For a directory "BIG\D7" with a long
        // name, the files in it are looked up under "BIG/" and that long name.
        for (const auto& [p, n] : tree_) {
            std::string parent = ParentOf(p), name = p.substr(parent.empty() ? 0 : parent.size() + 1);
            std::string h = (parent.empty() ? "" : hostOf[parent] + "/") + (n.Long.empty() ? name : n.Long);
            hostOf[p] = h;
            byHost[h] = &n;
        }
        ToolRun attrs = Sh("mattrib -/ " + img_.Mt("/"));
        ToolRun kinds = Sh("mdir -/ -a -b " + img_.Mt("/"));
        // mattrib answers 1 where no file but directories is there: its lines are read all the same.
        if (kinds.Status != 0 || (attrs.Status != 0 && Files().size() > 0)) return Fail("mtools: " + attrs.Out + kinds.Out);
        std::map<std::string, std::pair<bool, uint8_t>> seen;
        std::istringstream k(kinds.Out);
        for (std::string line; std::getline(k, line);) {
            if (line.rfind("::/", 0) != 0) continue;
            std::string p = line.substr(3);
            // In the bare listing a directory ends with a slash and a file does not. This is where
            // the kind is learned, and the attributes are filled in from the other listing.
            bool dir = !p.empty() && p.back() == '/';
            if (dir) p.pop_back();
            if (!p.empty()) seen[p] = {dir, 0};
        }
        std::istringstream a(attrs.Out);
        for (std::string line; std::getline(a, line);) {
            std::size_t at = line.find("::/");
            if (at == std::string::npos) continue;
            std::string p = line.substr(at + 3);
            auto it = seen.find(p);
            if (it == seen.end()) continue;
            // Only the part before the path is scanned, as an R, H or S in a file name would
            // otherwise be taken for an attribute. Other letters, such as the A for archive, add
            // nothing.
            for (std::size_t i = 0; i < at; ++i)
                it->second.second |= line[i] == 'R' ? AttrReadOnly : line[i] == 'H' ? AttrHidden : line[i] == 'S' ? AttrSystem : 0;
        }
        for (const auto& [h, n] : byHost) {
            auto it = seen.find(h);
            if (it == seen.end()) return Fail("mtools: " + h + " missing\n" + kinds.Out);
            if (it->second.first != n->Dir || it->second.second != n->Attr)
                return Fail("mtools: " + h + " of another kind or attributes\n" + attrs.Out);
        }
        for (const auto& [h, s] : seen)
            if (!byHost.count(h)) return Fail("mtools: " + h + " is there and should not be");
        // The bytes, all in one mcopy.
        const std::string out = dir_ / "out";
        // Emptied before each use, so that a file left from an earlier checkpoint cannot stand in
        // for one that mcopy failed to bring out.
        Sh("rm -rf " + Q(out) + " && mkdir " + Q(out));
        ToolRun r = Sh("mcopy -s -n " + img_.Mtools + " '::/*' " + Q(out + "/"));
        if (!tree_.empty() && r.Status != 0) return Fail("mcopy out: " + r.Out);
        for (const auto& [h, n] : byHost) {
            if (n->Dir) continue;
            if (FileBytes(out + "/" + h) != n->Data) return Fail("mtools: " + h + " holds other bytes");
        }
        Sh("rm -rf " + Q(out));
        return true;
    }

    void Checkpoint(bool fresh) {
        Note(fresh ? "checkpoint, fresh volume" : "checkpoint");
        ++checkpoints_;
        // The sync comes first because mtools and fsck.fat read the image file and know nothing of
        // what the engine still holds in memory.
        if (!Expect(v_->Sync(), 0, "sync")) return;
        if (!LiveCompareOk()) return;
        if (!CompareMtools()) return;
        std::string fsck = FsckProblems(img_);
        if (!fsck.empty()) {
            Fail("fsck.fat -n: " + fsck);
            return;
        }
        if (fresh) {
            // The handles belong to the volume that Fresh is about to drop, so they are closed
            // while it is still there.
            CloseAll();
            Fresh();
        }
    }
    bool LiveCompareOk() { return CompareVolume(*v_, "the engine"); }
    void Fresh() {
        // The old volume goes before the new one opens, so that only the image file can carry the
        // tree across. An early return below leaves v_ null. It comes after a Fail, and Go takes
        // no further step then.
        v_.reset();
        auto fresh = OpenOrFail(img_.Path);
        if (!fresh) {
            Fail("the image did not open again");
            return;
        }
        if (!CompareVolume(*fresh, "a fresh volume")) return;
        std::string fsck = FsckProblems(img_);
        if (!fsck.empty()) Fail("fsck.fat -n after close: " + fsck);
        v_ = std::move(fresh);
    }

    Kind kind_;
    unsigned long seed_;
    std::mt19937_64 rng_;
    // Declared before the image and the volume, and so destroyed after them: the volume is gone
    // before the directory its image lies in.
    TempDir dir_;
    Image img_;
    std::unique_ptr<fat::FatVolume> v_;
    // Keyed by the path in short names, without a leading backslash. The root has no node. It is
    // changed only once the engine has answered, or a tool for a change made from outside.
    std::map<std::string, Node> tree_;
    std::vector<Handle> handles_;
    std::vector<std::string> log_;
    std::string broken_;
    uint32_t cluster_ = 512;
    unsigned long op_ = 0, checkpoints_ = 0;
};

TEST(FatRandom, EngineAgreesWithItsModelMtoolsAndFsck) {
    SKIP_WITHOUT_FAT_TOOLS();
    const unsigned long first = EnvNumber(
        "FAT_RANDOM_SEED", static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007));
    const unsigned long seeds = EnvNumber("FAT_RANDOM_SEEDS", 1), ops = EnvNumber("FAT_RANDOM_OPS", 500);
    // Printed before the first run, so that the seed is known even if a run crashes or is stopped.
    std::printf("FAT_RANDOM_SEED=%lu FAT_RANDOM_SEEDS=%lu FAT_RANDOM_OPS=%lu\n", first, seeds, ops);
    for (unsigned long seed = first; seed < first + seeds; ++seed) {
        // Each seed runs on all three kinds of image. The operations drawn may still differ
        // between them, as sizes depend on the cluster size.
        for (Kind kind : {Kind::Floppy12, Kind::Fat16, Kind::Fat32}) {
            RandomRun run(kind, seed);
            auto t0 = std::chrono::steady_clock::now();
            std::string broken = run.Go(ops);
            if (std::getenv("FAT_RANDOM_TIMES"))
                std::printf("%s %.2f s, %lu checkpoints\n", KindName(kind),
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), run.Checkpoints());
            if (!broken.empty()) {
                ADD_FAILURE() << KindName(kind) << ", seed " << seed << ", operation " << run.At() << ": " << broken
                              << "\n(replay: FAT_RANDOM_SEED=" << seed << " FAT_RANDOM_SEEDS=1 FAT_RANDOM_OPS=" << ops
                              << ")\nlast operations:\n"
                              << run.Log();
                // Leaves only the loop over the kinds, so the seeds that follow are still run.
                break;
            }
        }
        // Flushed at once, so that a long run of many seeds shows how far it has come.
        if (std::getenv("FAT_RANDOM_TIMES")) std::printf("seed %lu done\n", seed), std::fflush(stdout);
    }
}

}  // namespace
