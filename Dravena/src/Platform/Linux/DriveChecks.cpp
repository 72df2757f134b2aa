// From the list entry that the operator chose to the device node: is it there, and where.
#include "Core/lib_VirtualStorage/Log.h"
#include "Platform/Linux/DriveCalls.h"
#include "Platform/Linux/Drives.h"
#include "Platform/Linux/Mounts.h"
#include "Support/SafeC.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kLongestMediaLine = 253;

// An entry is a name, a colon and a label.
std::string CutToName(char* deviceString)
{
    deviceString[std::strcspn(deviceString, ":")] = '\0';
    return deviceString;
}

// Smart Array drives are listed without their folder.
std::string NodeOf(const std::string& name)
{
    return (name.starts_with("c0d") ? "/dev/cciss/" : "/dev/") + name;
}

int CheckNode(char* deviceString)
{
    const std::string name = CutToName(deviceString);
    return !name.empty() && Sys_Exists(NodeOf(name)) ? 1 : -1;
}

std::string FindFatMount(const std::string& table, const std::string& name)
{
    for (const std::string& line : Linux_SplitLines(table))
        if (line.find("vfat") != std::string::npos && line.find(name + " ") != std::string::npos)
            return line;
    return {};
}

} // namespace

void FillDevID(int dev, const char* name)
{
    CopyField(DeviceOf(dev).b_dev_id, NodeOf(name));
}

int Linux_PhyStorDevCheckDevType_IDEFloppy(int, char* deviceString)
{
    const std::string name = CutToName(deviceString);
    const std::string mount = FindFatMount(Sys_ReadText("/proc/self/mounts").value_or(""), name);
    _DbgVMPrint(VMLOG_TRACE, "Linux_PhyStorDevCheckDevType_IDEFloppy-1, ret=%x, buf=%s", !mount.empty(),
                mount.c_str());
    return mount.empty() ? CheckNode(deviceString) : 1;
}

int Linux_PhyStorDevCheckDevType_IDECDROM(int, char* deviceString)
{
    const std::string text = Sys_ReadText("/proc/ide/" + CutToName(deviceString) + "/media").value_or("");
    if (text.empty())
        return -1;
    const std::string media =
        text.substr(0, std::min({text.find('\n'), text.size() - 1, kLongestMediaLine - 1}));
    _DbgVMPrint(VMLOG_TRACE, "buf=%s, len of buf=%d", media.c_str(), static_cast<int>(media.size()));
    const char* match = std::strstr("cdrom", media.c_str());
    if (!match)
        return -1;
    std::printf("ret=%s\n", match);
    return 1;
}

// clang-format off
int Linux_PhyStorDevCheckDevType_USBFlash(int, char* deviceString)  { return CheckNode(deviceString); }
int Linux_PhyStorDevCheckDevType_USBFloppy(int, char* deviceString) { return CheckNode(deviceString); }
int Linux_PhyStorDevCheckDevType_USBCDROM(int, char* deviceString)  { return CheckNode(deviceString); }
int Linux_PhyStorDevCheckDevType_SCSICDROM(int, char* deviceString) { return CheckNode(deviceString); }
int Linux_PhyStorDevCheckDevType_SATACDROM(int, char* deviceString) { return CheckNode(deviceString); }
int Linux_PhyStorDevCheckDevType_USBHD(int, char* deviceString)     { return CheckNode(deviceString); }
int Linux_PhyStorDevCheckDevType_IDEHD(int, char* deviceString)     { return CheckNode(deviceString); }
int Linux_PhyStorDevCheckDevType_SCSIHD(int, char* deviceString)    { return CheckNode(deviceString); }
int Linux_PhyStorDevCheckDevType_SATAHD(int, char* deviceString)    { return CheckNode(deviceString); }
// clang-format on
