// Creates and removes the work files of a lend, and knows them when a walk comes across them.
#include "Core/mfapi/WorkFile.h"

#include <algorithm>

#include "Core/mfapi/HostTree.h"
#include "Support/Immortal.h"
#include "Support/Lock.h"

namespace {

constexpr int kMostSuffixes = 10000;

Immortal<Mutex> gWorkFilesMutex; // Guards gWorkFiles.
Immortal<std::vector<const WorkFile*>> gWorkFiles;

} // namespace

WorkFile::~WorkFile()
{
    if (mName.empty())
        return;
    {
        const std::lock_guard lock(*gWorkFilesMutex);
        std::erase(*gWorkFiles, this);
    }
    Close();
    Main_DeleteFile(mFolder, mName);
}

bool WorkFile::Create(const HostFolder& folder, const std::string& name)
{
    const auto ownerOnly = Main_OwnerOnly();
    if (!ownerOnly)
        return false;
    mFolder = folder;

    for (int suffix = 0; suffix < kMostSuffixes; ++suffix) {
        HostName candidate = HostText(suffix == 0 ? name : name + '.' + std::to_string(suffix));
        auto made = mFolder.MakeFile(candidate, ownerOnly);
        if (made.result == HostResult::Taken)
            continue;
        if (!made.done())
            return false;

        ImageFile::operator=(std::move(made.value));
        mName = std::move(candidate);
        mInfo = mFolder.Examine(mName).value;
        mMarked = MarkInUse();
        const std::lock_guard lock(*gWorkFilesMutex);
        gWorkFiles->push_back(this);
        return true;
    }
    return false;
}

bool WorkFile::IsOne(const HostName& name, const FileInfo& info)
{
    const std::lock_guard lock(*gWorkFilesMutex);
    return std::ranges::any_of(*gWorkFiles, [&](const WorkFile* file) {
        return file->mName == name && file->mInfo.Identity == info.Identity;
    });
}
