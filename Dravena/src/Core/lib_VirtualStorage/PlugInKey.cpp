// The one place that holds the key of the plug-in packet, which is a setting of the build.
#include "Core/lib_VirtualStorage/Packets.h"
#include "PlugInKeySetting.h"

std::string_view PlugInKey()
{
    return {kPlugInKeySetting.data(), kPlugInKeySetting.size()};
}
