// The KORVANEL_DRIVES parser: every drive it accepts is a letter over an
// absolute host directory with a label DOS can show, and written out again
// in the variable's own syntax it parses to the very same drives.
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Dos.h"

namespace {

std::string Spec(const std::vector<DriveMapping>& drives) {
    std::string s;
    for (const auto& d : drives) {
        if (!s.empty()) s += ";";
        s += std::string(1, d.Letter) + "=" + d.HostDir;
        // A directory ending in a blank or a CR (which the parser trims, as
        // from a drives file with CR LF lines) is written with its slash.
        if (d.HostDir.back() == ' ' || d.HostDir.back() == '\t' || d.HostDir.back() == '\r') s += "/";
        if (d.ReadOnly) s += ",ro";
        if (!d.Label.empty()) s += ",label=" + d.Label;
        if (d.SizeBytes >= 0) s += ",size=" + std::to_string(d.SizeBytes);
        if (d.FreeBytes >= 0) s += ",free=" + std::to_string(d.FreeBytes);
    }
    return s;
}

// A label cut to 11 characters may end in a blank, which the parser trims
// from what it reads again; DOS pads labels with blanks anyway.
std::string_view Trimmed(std::string_view label) {
    while (!label.empty() && (label.back() == ' ' || label.back() == '\t' || label.back() == '\r'))
        label.remove_suffix(1);
    return label;
}

bool Same(const DriveMapping& a, const DriveMapping& b) {
    return a.Letter == b.Letter && a.HostDir == b.HostDir && a.ReadOnly == b.ReadOnly &&
           Trimmed(a.Label) == Trimmed(b.Label) &&
           a.SizeBytes == b.SizeBytes && a.FreeBytes == b.FreeBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string spec(reinterpret_cast<const char*>(data), size);
    spec = spec.substr(0, spec.find('\0'));  // an environment variable ends at its NUL
    std::string errors;
    const std::vector<DriveMapping> drives = ParseDriveList(spec, &errors);
    for (const auto& d : drives) {
        Require(d.Letter >= 'A' && d.Letter <= 'Z', "a drive is a letter A to Z", spec);
        Require(!d.HostDir.empty() && d.HostDir[0] == '/', "a drive is an absolute host directory", spec);
        Require(d.HostDir == "/" || d.HostDir.back() != '/', "a drive's directory has no trailing slash", spec);
        Require(d.Label.size() <= 11, "a label has at most 11 characters", spec);
        for (char c : d.Label) Require(!(c >= 'a' && c <= 'z'), "a label is upper case", spec);
    }
    const std::string again = Spec(drives);
    std::string moreErrors;
    const std::vector<DriveMapping> reparsed = ParseDriveList(again, &moreErrors);
    Require(moreErrors.empty(), "drives written out parse without errors", again);
    Require(reparsed.size() == drives.size(), "drives written out parse to as many drives", again);
    for (std::size_t i = 0; i < drives.size(); ++i)
        Require(Same(drives[i], reparsed[i]), "drives written out parse to the same drives", again);
    return 0;
}
