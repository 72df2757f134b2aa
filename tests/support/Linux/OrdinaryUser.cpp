// Linux keeps a process's rights as capability sets, of which the effective ones are checked.
#include "tests/support/OrdinaryUser.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

using CapabilitySets = std::array<__user_cap_data_struct, 2>;
static_assert(sizeof(CapabilitySets) == sizeof(std::array<std::uint32_t, 6>));

bool Exchange(CapabilitySets& sets, long call)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(call, &header, sets.data()) == 0;
}

} // namespace

OrdinaryUser::OrdinaryUser()
{
    CapabilitySets sets{};
    if (!Exchange(sets, SYS_capget))
        throw std::system_error(errno, std::generic_category(), "reading the capabilities");
    std::memcpy(mHeld.data(), sets.data(), sizeof sets);
    sets[0].effective = sets[1].effective = 0;
    if (!Exchange(sets, SYS_capset))
        throw std::system_error(errno, std::generic_category(), "laying the capabilities aside");
}

OrdinaryUser::~OrdinaryUser()
{
    CapabilitySets sets;
    std::memcpy(sets.data(), mHeld.data(), sizeof sets);
    Exchange(sets, SYS_capset);
}
