// Makes the host folder look like the volume, in steps between which the process may be killed:
//
//   1. Stage: every changed file is copied whole, and every new folder made, under a temporary name.
//      A file that was renamed, moved or swapped is still read from its old name at this point.
//   2. Commit: each copy replaces its counterpart, or takes its name where that is free.
//   3. Delete: what the server deleted goes, now that whatever it became is in place.
//   4. Settle: the other copies take the names that have come free, or else a name beside them.
//
// What holds at every instant, should the process be killed there: every content that the server's volume
// shows is under a name that the next lend keeps and shows, or still in the user's own file; and a lend
// deletes nothing else. Until something is replaced or deleted, every old content is still in its own file,
// and a journal in the lent folder notes each item that step 1 makes, so that the next lend removes it. Any
// copy that is still staged may be the only holder of what the server moved from an item that goes, for
// whatever reason step 2 could not give it its name; so every call that replaces or deletes goes through
// Destroying, which first has the journal note, once and for good, that the copies are to stay.
//
// The first failure ends all replacing and deleting, and leaves the finished copies to step 4. Only a
// node of RootDir that is still as it was at mount is ever replaced or deleted. No server's item gets the
// name of a work file.
#include "Core/mfapi/WriteBack.h"

#include <algorithm>
#include <set>
#include <utility>

#include "Core/lib_VirtualStorage/Log.h"
#include "Core/mfapi/Leftovers.h"
#include "Core/mfapi/Survey.h"
#include "Support/Text.h"

namespace {

constexpr size_t kCopyBufferBytes = 256 * 1024;
constexpr unsigned kMostNameTries = 100000;

bool IsAsAtMount(const FileInfo& now, const FileInfo& then)
{
    // Replacing or deleting one name of a file moves the change time that its other names show. Only
    // then does the identity count, as some file systems give a closed file a new one.
    return now.Kind == HostKind::File && now.Size == then.Size && now.Written == then.Written &&
           (now.Changed == then.Changed || (then.Links > 1 && now.Identity == then.Identity));
}

bool ContinuesCharacter(HostChar unit)
{
    return sizeof unit == 1 ? (unit & 0xC0) == 0x80 : IsLowSurrogate(static_cast<char32_t>(unit));
}

// `stem` and `ending` as one name, the stem cut where the name would be too long.
HostName Joined(HostName stem, const HostName& ending)
{
    if (stem.size() + ending.size() > kLongestName) {
        size_t length = kLongestName - ending.size();
        while (length > 1 && ContinuesCharacter(stem[length]))
            --length;
        stem.resize(length);
    }
    return stem + ending;
}

// report.txt.tmp, report.txt.2.tmp and so on.
HostName TemporaryName(const VolumeItem& item, unsigned number)
{
    return Joined(item.Wanted, HostText(number == 1 ? ".tmp" : '.' + std::to_string(number) + ".tmp"));
}

// report (server).txt, report (server 2).txt and so on.
HostName NameBeside(const VolumeItem& item, unsigned number)
{
    constexpr size_t kLongestExtension = 16;
    const HostName& name = item.Wanted;
    size_t dot = name.rfind('.');
    if (item.Entry.isFolder() || dot == 0 || dot == HostName::npos || name.size() - dot > kLongestExtension)
        dot = name.size();
    const HostName mark = HostText(number == 1 ? " (server)" : " (server " + std::to_string(number) + ')');
    return Joined(name.substr(0, dot), mark + name.substr(dot));
}

class WriteBack {
public:
    WriteBack(FolderImage& image, Survey survey)
        : mImage(image), mSurvey(std::move(survey)), mItems(mSurvey.Items), mFolders(image.Root),
          mSound(mSurvey.Whole)
    {
        for (const VolumeItem& item : mItems)
            mWantedNames.emplace(item.Parent, Main_FoldCase(item.Wanted));
        for (size_t node = 0; node < image.RootDir.size(); ++node)
            if (image.RootDir[node].Entry.FstClus != 0)
                mNodeAtCluster[image.RootDir[node].Entry.FstClus] = node;
    }

    bool Run()
    {
        RunStep(&WriteBack::StageAll);
        mImage.HostFile.Close();
        if (mSound)
            RunStep(&WriteBack::CommitAll);
        if (mSound)
            RunStep(&WriteBack::DeleteAll);
        RunStep(&WriteBack::SettleAll);
        TellOfHiddenNames();
        return mSound;
    }

private:
    using Step = void (WriteBack::*)();
    using Naming = HostName (*)(const VolumeItem&, unsigned);

    // No step builds on another before that one has reached the disk.
    void RunStep(Step step)
    try {
        (this->*step)();
        SyncFolders();
    } catch (const std::exception& error) {
        mSound = false;
        _DbgVMPrint(VMLOG_ERROR, "[mfapi] write-back failed: %s\n", error.what());
    }

    void SyncFolders()
    {
        for (const size_t index : std::exchange(mUnsynced, {}))
            if (const auto folder = mFolders.Open(mItems, index); !folder.done() || !folder.value.Sync())
                Fail(WantedPathOf(mSurvey, index, ""), "the folder cannot be synced");
    }

    void Fail(const std::string& path, const char* what)
    {
        mSound = false;
        _DbgVMPrint(VMLOG_ERROR, "[mfapi] write-back failed, %s: %s\n", what, path.c_str());
    }

    std::string PathOfItem(const VolumeItem& item) const
    {
        return WantedPathOf(mSurvey, item.Parent, TextOf(item.Wanted));
    }

    // The host folder in which the item is about to be made or renamed.
    std::optional<HostFolder> FolderOf(const VolumeItem& item)
    {
        const auto folder = mFolders.Open(mItems, item.Parent);
        if (!folder.done()) {
            Fail(PathOfItem(item), "its folder cannot be opened");
            return std::nullopt;
        }
        mUnsynced.insert(item.Parent);
        return folder.value;
    }

    // Offers `take` one name after another until it finds one free, but none that a sibling wants.
    template <typename Take>
    bool TakeFreeName(VolumeItem& item, Naming naming, Take take)
    {
        // Counting on within a folder keeps a crowd of like names from trying the same ones again.
        unsigned& last = mLastNumber.try_emplace({item.Parent, naming == NameBeside}, 1).first->second;
        for (unsigned tries = 0; tries < kMostNameTries; ++tries) {
            HostName name = naming(item, tries == 0 ? 1 : ++last);
            if (mWantedNames.contains({item.Parent, Main_FoldCase(name)}))
                continue;
            const HostResult result = take(name);
            if (result == HostResult::Done)
                item.Name = std::move(name);
            if (result != HostResult::Taken)
                return result == HostResult::Done;
        }
        return false;
    }

    // Step 1.

    void StageAll()
    {
        for (VolumeItem& item : mItems) {
            if (!item.Changed || item.Entry.IsRoot)
                continue;
            if (mItems[item.Parent].Name.empty())
                Fail(PathOfItem(item), "its folder is missing");
            else if (item.NewAttributes)
                continue;
            else if (const auto folder = FolderOf(item))
                item.Entry.isFolder() ? PrepareFolder(item, *folder)
                                      : TFATFileSystemImage_MyCopyImgToDisk(item, *folder);
        }
    }

    // The node that the item was before the server renamed or moved it, as far as that can be told.
    std::optional<size_t> OriginOf(const VolumeItem& item) const
    {
        const auto found = mNodeAtCluster.find(item.Entry.FstClus);
        if (found == mNodeAtCluster.end())
            return std::nullopt;
        const DirMemBuf& built = mImage.RootDir[found->second].Entry;
        const bool same = built.isFolder() == item.Entry.isFolder() && built.CrtDate == item.Entry.CrtDate &&
                          built.CrtTime == item.Entry.CrtTime;
        return same ? std::optional(found->second) : std::nullopt;
    }

    // Those of the item that it replaces; and what was private stays so when the server moves it.
    std::optional<HostPermissions> PermissionsFor(const VolumeItem& item)
    {
        const auto model = item.Counterpart ? item.Counterpart : OriginOf(item);
        if (!model)
            return std::nullopt;
        const My_Dir& node = mImage.RootDir[*model];
        const auto folder = mImage.HostFolders.Open(mImage.RootDir, node.Parent);
        if (!folder.done() || folder.value.Examine(node.Name).value.Kind != node.Info.Kind)
            return std::nullopt;
        return folder.value.PermissionsOf(node.Name);
    }

    // A host folder that the server never saw is not entered, even if it has the right name.
    void PrepareFolder(VolumeItem& item, const HostFolder& parent)
    {
        if (item.Counterpart) {
            const HostName& name = mImage.RootDir[*item.Counterpart].Name;
            const HostResult found = parent.OpenFolder(name).result;
            if (found == HostResult::Done)
                item.Name = name;
            else if (found != HostResult::Missing)
                Fail(PathOfItem(item), "the folder cannot be opened");
            if (found != HostResult::Missing)
                return;
        }
        const auto permissions = PermissionsFor(item);
        OpenJournal();
        item.Staged = TakeFreeName(
            item, TemporaryName, [&](const HostName& name) { return parent.MakeFolder(name, permissions); });
        if (!item.Staged)
            return Fail(PathOfItem(item), "the folder cannot be made");
        NoteStaged(item, parent.Examine(item.Name));
    }

    // Before the first item is made under a temporary name.
    void OpenJournal()
    {
        if (std::exchange(mJournalTried, true))
            return;
        const std::string lent = TextOf(mImage.RootDir[kRootNode].Name);
        switch (mJournal.Open(mImage.Root, mImage.Device)) {
        case StagingJournal::Opening::Done:
            return;
        case StagingJournal::Opening::WithoutLocks:
            return _DbgVMPrint(
                VMLOG_ERROR,
                "[mfapi] the write-back keeps no journal, as the file system keeps no locks or lets "
                "others change it, so a copy that it leaves when it is cut short stays: %s\n",
                lent.c_str());
        case StagingJournal::Opening::Failed:
            return Fail(lent, "no journal of its copies can be kept");
        }
    }

    // So that the next lend can remove the item, should this process die before it has its name. A file is
    // known by its handle, as another could have been put under its name by now.
    void NoteStaged(const VolumeItem& item, const HostOutcome<FileInfo>& made)
    {
        if (!mJournal.isOpen())
            return;
        std::vector<HostName> way;
        for (size_t index = item.Parent; index != kRootNode; index = mItems[index].Parent)
            way.insert(way.begin(), mItems[index].Name);
        if (!made.done() || !mJournal.Note(way, item.Name, made.value))
            Fail(PathOfItem(item), "its temporary name cannot be noted");
    }

    void TFATFileSystemImage_MyCopyImgToDisk(VolumeItem& item, const HostFolder& folder)
    {
        if (item.Entry.FileSize / kMegabyte >= Main_CheckFreeSpace(folder))
            return Fail(PathOfItem(item), "there is no room for the file");

        const auto permissions = PermissionsFor(item);
        OpenJournal();
        ImageFile file;
        const auto make = [&](const HostName& name) {
            auto made = folder.MakeFile(name, permissions);
            file = std::move(made.value);
            return made.result;
        };
        if (!TakeFreeName(item, TemporaryName, make))
            return Fail(PathOfItem(item), "no temporary file can be made");
        const auto made = Main_ExamineOpen(file);
        NoteStaged(item, made);

        item.Staged = CopyData(item.Entry, file) && file.Sync();
        file.Close();
        if (item.Staged)
            return;
        // Whoever may rename in the folder could have put another file under the name meanwhile.
        if (const auto now = folder.Examine(item.Name);
            made.done() && now.done() && now.value.Identity == made.value.Identity)
            Main_DeleteFile(folder, item.Name);
        item.Name.clear();
        Fail(PathOfItem(item), "the file cannot be copied");
    }

    // The survey has found the chain sound and long enough.
    bool CopyData(const DirMemBuf& entry, ImageFile& file)
    {
        const FatVolume& volume = mImage.Volume;
        uint32_t cluster = entry.FstClus;
        for (uint32_t done = 0; done < entry.FileSize;) {
            // As many neighbouring clusters as the buffer holds.
            const uint32_t first = cluster;
            const size_t most = std::min<size_t>(mBuffer.size(), entry.FileSize - done);
            uint32_t count = 0;
            do
                cluster = TFATFileSystem_FATGetVal(volume, cluster);
            while (++count * volume.clusterBytes() < most && cluster == first + count);

            const size_t length = std::min<size_t>(most, count * volume.clusterBytes());
            const auto sectors = std::span(mBuffer).first((length + UnitLen - 1) / UnitLen * UnitLen);
            if (!TFATFileSystemImage_VirtualRead(mImage, sectors, TFATFileSystem_FATMapSec(volume, first)) ||
                !file.WriteAt(done, sectors.first(length)))
                return false;
            done += static_cast<uint32_t>(length);
        }
        return true;
    }

    // The one way to replace or delete a host item: see the top of this file.
    template <typename Destroy>
    HostResult Destroying(Destroy destroy)
    {
        if (!mCopiesStay && std::ranges::any_of(mItems, &VolumeItem::Staged)) {
            if (mJournal.isOpen() && !mJournal.NoteCopiesStay()) {
                Fail(TextOf(mImage.RootDir[kRootNode].Name), "the journal of its copies cannot be written");
                return HostResult::Failed;
            }
            mCopiesStay = true;
        }
        return destroy();
    }

    // Step 2. It goes from the leaves up, so that a new folder is complete when it gets its name.

    void CommitAll()
    {
        for (VolumeItem& item : Backwards(mItems))
            if ((item.Staged || item.NewAttributes) && mSound)
                if (const auto folder = FolderOf(item))
                    item.Staged ? Commit(item, *folder) : ApplyAttributes(item, *folder);
    }

    // Only the attributes that the host keeps, and only on a file that is still as it was at mount.
    void ApplyAttributes(const VolumeItem& item, const HostFolder& folder)
    {
        const My_Dir& old = mImage.RootDir[*item.Counterpart];
        const uint8_t changed = (*item.NewAttributes ^ old.Entry.Attr) & kFileAttributes;
        if ((changed & ~kKeptAttributes) != 0)
            _DbgVMPrint(VMLOG_ERROR, "[mfapi] the host cannot keep the attributes that the server gave: %s\n",
                        PathOfItem(item).c_str());
        if ((changed & kKeptAttributes) == 0)
            return;

        const auto now = folder.Examine(old.Name);
        if (now.result == HostResult::Failed)
            return Fail(PathOfItem(item), "the old file cannot be examined");
        if (!now.done() || !IsAsAtMount(now.value, old.Info))
            return _DbgVMPrint(VMLOG_ERROR, "[mfapi] kept, as it holds what the server never saw: %s\n",
                               PathOfItem(item).c_str());
        if (folder.SetAttributes(old.Name, *item.NewAttributes & kKeptAttributes) != HostResult::Done)
            Fail(PathOfItem(item), "its attributes cannot be set");
    }

    void Commit(VolumeItem& item, const HostFolder& folder)
    {
        if (item.Counterpart && !item.Entry.isFolder()) {
            const My_Dir& old = mImage.RootDir[*item.Counterpart];
            const auto now = folder.Examine(old.Name);
            if (now.result == HostResult::Failed)
                return Fail(PathOfItem(item), "the old file cannot be examined");
            if (now.done() && IsAsAtMount(now.value, old.Info)) {
                Named(item, old.Name, Destroying([&] { return folder.Replace(item.Name, old.Name); }));
                return;
            }
        }
        if (!IsRefused(item))
            Named(item, item.Wanted, folder.Rename(item.Name, item.Wanted));
    }

    // A sweep takes nothing by its name alone, but no server is to try its luck with one.
    static bool IsRefused(const VolumeItem& item)
    {
        return item.Staged && Leftovers_IsWorkFileName(item.Wanted);
    }

    // Takes note of a rename's result. A name that is taken is no failure.
    bool Named(VolumeItem& item, const HostName& name, HostResult result)
    {
        if (result == HostResult::Done) {
            item.Name = name;
            item.Staged = false;
        } else if (result != HostResult::Taken)
            Fail(PathOfItem(item), "it cannot be renamed");
        return result == HostResult::Done;
    }

    // Step 3.

    void DeleteAll()
    {
        std::vector<bool> stays(mImage.RootDir.size());
        for (const VolumeItem& item : mItems)
            if (item.Counterpart)
                stays[*item.Counterpart] = true;

        FolderFinder folders(mImage.Root);
        for (size_t index = stays.size(); index-- > 0 && mSound;) {
            if (stays[index])
                continue;
            const My_Dir& node = mImage.RootDir[index];
            const auto folder = folders.Open(mImage.RootDir, node.Parent);
            const HostResult result =
                folder.done() ? Destroying([&] { return Delete(node, folder.value); }) : folder.result;
            const auto path = [&] { return HostPathOf(mImage.RootDir, node.Parent, TextOf(node.Name)); };
            if (result == HostResult::Taken)
                _DbgVMPrint(VMLOG_ERROR, "[mfapi] kept, as it holds what the server never saw: %s\n",
                            path().c_str());
            else if (result == HostResult::Failed)
                Fail(path(), "it cannot be deleted");
        }
    }

    static HostResult Delete(const My_Dir& node, const HostFolder& folder)
    {
        if (node.Entry.isFolder())
            return Main_VMMF_DeleteFolder(folder, node.Name);
        const auto now = folder.Examine(node.Name);
        if (!now.done())
            return now.result;
        return IsAsAtMount(now.value, node.Info) ? Main_DeleteFile(folder, node.Name) : HostResult::Taken;
    }

    // Step 4. This is also where an item whose name changed only in case gets the new one.

    void SettleAll()
    {
        for (VolumeItem& item : Backwards(mItems))
            if (item.Staged || (mSound && !item.Name.empty() && item.Name != item.Wanted))
                if (const auto folder = FolderOf(item))
                    Settle(item, *folder);
    }

    void Settle(VolumeItem& item, const HostFolder& folder)
    {
        const bool changesCase = !item.Staged;
        if (IsRefused(item))
            _DbgVMPrint(VMLOG_ERROR, "[mfapi] not given the name of a work file of a lend: %s\n",
                        PathOfItem(item).c_str());
        else if (Named(item, item.Wanted, folder.Rename(item.Name, item.Wanted)) || (changesCase && !mSound))
            return;
        if (!TakeFreeName(item, NameBeside,
                          [&](const HostName& name) { return folder.Rename(item.Name, name); }))
            Fail(PathOfItem(item), "it cannot be renamed");

        // Where the host ignores case, the item may have been in its own way.
        if (changesCase && Named(item, item.Wanted, folder.Rename(item.Name, item.Wanted)))
            return;
        _DbgVMPrint(VMLOG_ERROR, "[mfapi] the server's version is stored as \"%s\" beside %s\n",
                    TextOf(item.Name).c_str(), PathOfItem(item).c_str());
    }

    // No lend shows a name that begins with a dot, and the server could not know that.
    void TellOfHiddenNames() const
    {
        for (const VolumeItem& item : mItems)
            if (!item.Entry.IsRoot && item.Name.starts_with('.'))
                _DbgVMPrint(VMLOG_ERROR, "[mfapi] stored under a name that no lend shows: %s\n",
                            HostPathOf(mItems, item.Parent, TextOf(item.Name)).c_str());
    }

    FolderImage& mImage;
    Survey mSurvey;
    std::deque<VolumeItem>& mItems;
    FolderFinder mFolders;
    bool mSound; // Nothing has failed, so host items may be replaced and deleted.

    std::set<std::pair<size_t, HostName>> mWantedNames;
    std::map<std::pair<size_t, bool>, unsigned> mLastNumber;
    std::map<uint32_t, size_t> mNodeAtCluster;
    std::set<size_t> mUnsynced;
    std::vector<uint8_t> mBuffer = std::vector<uint8_t>(kCopyBufferBytes);
    // Outlives every step, so that it is deleted only once the copies have their names or are gone.
    StagingJournal mJournal;
    bool mJournalTried = false;
    bool mCopiesStay = false; // The journal says so.
};

} // namespace

bool TFATFileSystemImage_Wrapup(FolderImage& image)
try {
    // The client may have moved or replaced what was open for the server's last read.
    image.HostFile.Close();
    image.HostFolders = FolderFinder(image.Root);

    auto survey = TFATFileSystemImage_Survey(image);
    return survey && WriteBack(image, std::move(*survey)).Run();
} catch (const std::exception& error) {
    _DbgVMPrint(VMLOG_ERROR, "[mfapi] write-back failed: %s\n", error.what());
    return false;
}
