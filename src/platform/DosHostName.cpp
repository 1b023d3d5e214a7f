// DosHostName.cpp: the host's own name of an entry that DOS shows by its
// 8.3 name or alias. Resolved as every other call resolves a name, so it is
// always the file that the same name opens, renames or deletes.
#include "platform/Dos.h"
#include "platform/DosInternal.h"

using namespace dosimpl;

uint16_t DosGetHostName(std::string_view path, PString<255>& hostName) {
    DosCall call;
    hostName = "";
    std::string imageName;
    if (uint16_t err = 0; ImageHostName(path, imageName, err)) {
        hostName = imageName;
        return err;
    }
    Target t;
    std::string hostPath, name;
    if (uint16_t err = ResolveExisting(path, t, hostPath, name)) return err;
    hostName = name;
    return DosOk;
}
