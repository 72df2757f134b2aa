// Creates and removes the work files of a lend, and knows them when a walk comes across them.
#include "Core/mfapi/WorkFile.h"

#include <algorithm>

#include "Core/lib_VirtualStorage/Log.h"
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
    // Whoever may rename in the folder could have put a file of theirs, or of the user's, under the name.
    const auto now = mFolder.Examine(mName);
    Close();
    if (now.done() && now.value.Identity == mInfo.Identity)
        Main_DeleteFile(mFolder, mName);
    else
        _DbgVMPrint(VMLOG_ERROR, "[mfapi] kept, as it is no longer the work file that this lend made: %s\n",
                    TextOf(mName).c_str());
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
        mInfo = Main_ExamineOpen(*this).value;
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
