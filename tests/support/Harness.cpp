// Harness.cpp: temporary fixtures and the program run on its own thread
// over the headless machine.
#include "support/Harness.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <utime.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/Program.h"
#include "core/ProgramState.h"
#include "platform/Machine.h"
#include "screen/Input.h"

namespace fs = std::filesystem;

// ---- Temporary directories and fixtures ------------------------------------

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the six X's, so the pattern must be a writable string
    // and not a literal.
    std::string pattern = (fs::temp_directory_path() / "kvtestXXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (!made) std::abort();
    path_ = made;
}

// An empty path marks an object that owns no directory. A moved-from string need not be empty by
// itself, so it is cleared here, or both destructors could remove the same tree.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir::~TempDir() {
    if (path_.empty()) return;
    // Setting permissions follows symbolic links, so links are passed over below: otherwise a
    // link's target, perhaps outside this directory, would gain owner rights.
    std::error_code ec;
    // Read-only directories inside would stop the removal.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void MakeDir(const std::string& path) { fs::create_directories(path); }

void MakeFile(const std::string& path, std::string_view content) {
    // Opening an ofstream creates the file but no directory.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime work out whether daylight saving applies; the 0 left by the initialiser would
    // put summer times an hour off.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void SetFileTime(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
    const std::time_t t = LocalTime(year, month, day, hour, minute, second);
    // The first element is the access time, the second the modification time. lutimes stamps a
    // symbolic link itself and not what it points to.
    struct timeval times[2] = {{t, 0}, {t, 0}};
    lutimes(path.c_str(), times);
}

TempDir Fixture(std::initializer_list<std::string> names) {
    TempDir dir;
    for (const auto& name : names) {
        // back() is undefined on an empty string, so emptiness is tested first.
        if (!name.empty() && name.back() == '/') MakeDir(dir / name);
        else MakeFile(dir / name);
    }
    return dir;
}

PcOptions In(const TempDir& dir, std::vector<std::string> args) {
    PcOptions o;
    DriveMapping d{'D', dir.Path(), false, ""};
    // Fixed disk figures: other processes write to the host's disk while tests
    // run, and a live free-space figure would make screens differ.
    d.SizeBytes = 8589934592;  // 8 GiB
    d.FreeBytes = 4294967296;  // 4 GiB
    o.drives.push_back(d);
    o.cwd = "D:\\";
    o.args = std::move(args);
    return o;
}

// The host is installed by address and must outlive its use. No DosInit and no program thread
// here, unlike a Pc: a test that needs DOS drives sets them up itself.
void StartHeadless(Host& host) {
    ResetMachine();
    SetHost(&host);
    State = ProgramState{};
    MouseReset();
    ShowMouse();
}

namespace {
bool WriteProcText(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // The text sits in the stream's buffer until the flush, so only then does a refusal by the
    // kernel show.
    return static_cast<bool>(out.flush());
}
}  // namespace

std::string EnterPrivateMountNamespace() {
    // Both ids are read before unshare: in a new user namespace without a mapping they would read
    // as the overflow id.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + std::strerror(errno);
        // An unprivileged process may write gid_map only after setgroups has been denied.
        WriteProcText("/proc/self/setgroups", "deny");
        // Each map line reads inside id, outside id, count: for user 1000, "0 1000 1" makes that
        // one user root within the namespace.
        if (!WriteProcText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteProcText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "cannot map the user into the namespace";
    }
    // A new namespace starts with copies of the mounts and their sharing, so a tmpfs mounted here
    // could otherwise spread to the host's namespace. MS_REC covers the mounts below the root too.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making mounts private: ") + std::strerror(errno);
    return {};
}

// The child answers in two ways: its exit status tells passed (0), failed (1) or skipped (77), and
// the pipe carries the text of the reason for a skip.
void RunInChild(const std::function<std::string()>& isolate, const std::function<void()>& body) {
    constexpr int SkipStatus = 77;
    int pipeFd[2];
    ASSERT_EQ(pipe2(pipeFd, O_CLOEXEC), 0);
    // Output still buffered at the fork would be copied into the child and printed twice.
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipeFd[0]);
        const std::string why = isolate();
        if (!why.empty()) {
            ssize_t w = write(pipeFd[1], why.data(), why.size());
            (void)w;
            _exit(SkipStatus);
        }
        body();
        std::fflush(stdout);
        // Failures noted in the child's memory never reach the parent, so they become the exit
        // status. _exit leaves out the exit handlers and the stdio flush, hence the flush before
        // it.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    // With this write end left open, the read below would never see end of file when the child
    // writes nothing.
    close(pipeFd[1]);
    char why[512];
    // Returns 0 once a child that ran its body has ended; a reason longer than 512 bytes is cut.
    ssize_t n = read(pipeFd[0], why, sizeof why);
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == SkipStatus)
        GTEST_SKIP() << "the kernel refused the isolation this case needs: "
                     << std::string(why, n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the case failed in its child process (see above); status " << status;
}

// ---- The program on its own thread ----------------------------------------------

namespace {
struct PcStop {};  // thrown into the program's thread to end a run
constexpr auto RunTimeout = std::chrono::seconds(60);
}

// Shared by the test thread and the program's thread, with m guarding the flags and the exit code.
// While one thread works the other waits on cv, so the test can look at the program's globals
// between runs without a lock.
struct Pc::Impl {
    explicit Impl(bool mouse) : host(mouse) {}
    HeadlessHost host;
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    bool idle = false, exited = false, work = false, stop = false;
    int exitCode = -1;
    // Owns the text that argv points to, so it must stay unchanged while the program runs.
    std::vector<std::string> argStore;

    void WaitIdle(Pc& pc) {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, RunTimeout, [&] { return idle || exited; })) {
            ADD_FAILURE() << "the program did not come back to wait for input";
            // A stuck program never reaches the idle handler, where stop is noticed, so joining
            // its thread would hang; the whole test process ends instead.
            std::abort();
        }
        // Copied under the lock, so Exited() and ExitCode() can be read later without one.
        pc.exited_ = exited;
        pc.exitCode_ = exitCode;
    }
};

Pc::Pc(const PcOptions& options) : impl_(new Impl(options.mouse)) {
    ResetMachine();
    SetHost(&impl_->host);
    State = ProgramState{};
    std::vector<DriveMapping> drives = options.drives;
    uint16_t err = DosInit(DriveSetup{drives, options.mediaRoots},
                           drives.empty() ? std::string(".") : drives.front().HostDir, options.cwd);
    // Not ready (152) or gone (3) is the program's affair: its disk prompt.
    EXPECT_TRUE(err == DosOk || err == DosNotReady || err == DosPathNotFound)
        << "the start directory " << options.cwd << " cannot be used: DOS error " << err;
    DosSetEnvironment(options.env);

    impl_->argStore.push_back("korvanel");
    for (const auto& a : options.args) impl_->argStore.push_back(a);

    // Runs on the program's thread and must be set before that thread starts. It reports idle,
    // then sleeps until Run gives work or the destructor asks for a stop.
    impl_->host.SetIdleHandler([impl = impl_] {
        std::unique_lock<std::mutex> lock(impl->m);
        impl->idle = true;
        impl->cv.notify_all();
        impl->cv.wait(lock, [&] { return impl->work || impl->stop; });
        // Unwinds ProgramMain up to the catch in the thread's function; the exit code then stays
        // -1.
        if (impl->stop) throw PcStop{};
        impl->work = false;
        impl->idle = false;
    });
    impl_->thread = std::thread([impl = impl_] {
        std::vector<const char*> argv;
        for (const auto& a : impl->argStore) argv.push_back(a.c_str());
        int code = -1;
        try {
            code = ProgramMain(static_cast<int>(argv.size()), argv.data());
        } catch (const PcStop&) {
        }
        std::lock_guard<std::mutex> lock(impl->m);
        impl->exited = true;
        impl->exitCode = code;
        impl->cv.notify_all();
    });
    // The constructor returns only when the program first waits for input or has already ended, so
    // a test can read the start screen at once.
    impl_->WaitIdle(*this);
}

Pc::~Pc() {
    {
        // The lock must be released before the join, since the idle handler needs it to wake up.
        std::lock_guard<std::mutex> lock(impl_->m);
        impl_->stop = true;
        impl_->cv.notify_all();
    }
    impl_->thread.join();
    // Another host may have been installed since; only this Pc's own is taken out.
    if (CurrentHost() == &impl_->host) SetHost(nullptr);
    delete impl_;
}

void Pc::Run(std::string_view script) {
    if (exited_) {
        ADD_FAILURE() << "the program has ended; nothing can be typed";
        return;
    }
    std::string error;
    if (!impl_->host.Queue(script, &error)) {
        ADD_FAILURE() << error;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(impl_->m);
        // Cleared here and not left to the idle handler: WaitIdle could otherwise see the old true
        // before the program wakes, and return before the script has run.
        impl_->idle = false;
        impl_->work = true;
        impl_->cv.notify_all();
    }
    impl_->WaitIdle(*this);
    if (!exited_) {
        const char* why = "";
        EXPECT_TRUE(CheckInvariants(&why)) << why << " after " << script;
    }
}

void Pc::TypeAhead(std::string_view keys) {
    // Does not wake the program: one that is waiting reads these keys in the next Run at the
    // earliest.
    for (char c : keys) MachinePushKey(static_cast<uint8_t>(c), 0);
}

// The screen readers take no Pc: they show the one shared machine, while the clock and the tones
// come from this Pc's own host.
std::string Pc::Text(int column, int row, int length) const { return TextAt(column, row, length); }
std::string Pc::Row(int row) const { return RowText(row); }
uint8_t Pc::Attr(int column, int row) const { return AttrAt(column, row); }
std::string Pc::Screen() const { return ScreenText(); }
std::string Pc::Attrs() const { return AttrDump(); }
uint64_t Pc::Clock() const { return impl_->host.Milliseconds(); }
void Pc::OnScreen(std::function<void()> handler) { impl_->host.SetScreenHandler(std::move(handler)); }
int Pc::Tones() const { return impl_->host.Tones(); }
